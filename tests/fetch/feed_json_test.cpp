// The JSON Feed reader keeps only what the conversion reads, as it parses. Its model must be the
// one a reading of the whole document tree gives (the reference below, written the obvious way
// on nlohmann-json's DOM), for documents of every member type, repeated members and nesting;
// and nesting past 512 levels anywhere ends the parse as an error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "fetch/convert.hpp"
#include "fetch/feed_date.hpp"
#include "fetch/feed_parser.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

using nlohmann::json;

// ---- the reference: the whole document as a tree, then the members read from it ----

std::optional<std::string> string_at(const json& o, const char* key) {
    // A missing member and one of another type give the same result, nullopt; an empty string is a
    // value and is returned.
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Links are added in a fixed order, url before external_url, whatever their order in the document.
// The reader under test must end with the same order, as the lists are compared element by
// element.
Entry reference_item(const json& item, const std::string& base) {
    Entry e;
    if (auto it = item.find("id"); it != item.end()) {
        // A numeric id becomes the text nlohmann-json prints, not the text of the source: 1.5e3
        // gives "1500.0". Booleans, null, lists and objects leave the id unset.
        if (it->is_string())
            e.id = it->get<std::string>();
        else if (it->is_number())
            e.id = it->dump();
    }
    e.title = string_at(item, "title");
    // A blank address is skipped before it is resolved; resolved against the base, it would no
    // longer look blank.
    if (auto u = string_at(item, "url"); u && !text::trim(*u).empty())
        e.links.push_back(Link{resolve_url(base, *u), std::nullopt});
    if (auto u = string_at(item, "external_url"); u && !text::trim(*u).empty())
        e.links.push_back(Link{resolve_url(base, *u), "related"});
    // HTML wins over text even when it is an empty string, because the optional then holds a
    // value. A content_html that is not a string falls through to content_text.
    if (auto html = string_at(item, "content_html"))
        e.content = Content{html};
    else if (auto txt = string_at(item, "content_text"))
        e.content = Content{txt};
    e.summary = string_at(item, "summary");
    // A date that cannot be parsed leaves the field empty, the same as no date at all.
    if (auto d = string_at(item, "date_published")) e.published = parse_feed_date(*d);
    if (auto d = string_at(item, "date_modified")) e.updated = parse_feed_date(*d);
    // An object without a usable name still adds a person, with no name; any other type adds none.
    auto person = [&](const json& p) {
        if (p.is_object()) e.authors.push_back(Person{string_at(p, "name")});
    };
    // An "authors" array hides "author" even when it is empty. Only if "authors" is missing or not
    // an array is the single author looked at.
    if (auto it = item.find("authors"); it != item.end() && it->is_array()) {
        for (const auto& a : *it) person(a);
    } else if (auto one = item.find("author"); one != item.end()) {
        person(*one);
    }
    if (auto it = item.find("tags"); it != item.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) e.categories.push_back(Category{t.get<std::string>(), {}, {}});
    if (auto it = item.find("attachments"); it != item.end() && it->is_array()) {
        // Each object adds one media entry, with or without an address, and a blank address is not
        // filtered here as it is for the item's links.
        for (const auto& a : *it) {
            if (!a.is_object()) continue;
            MediaObject m;
            if (auto u = string_at(a, "url")) m.url = resolve_url(base, *u);
            e.media.push_back(std::move(m));
        }
    }
    return e;
}

std::expected<Feed, std::string> reference_parse(const std::string& text, size_t max_entries) {
    // Must equal the feed_url the test passes in its options, or resolved links would differ.
    const std::string base = "https://feeds.example/j/";
    // The last argument turns exceptions off, so broken text comes back as a discarded value. The
    // tree holds one value for each key, so of a repeated member only the last counts.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("JSON non leggibile");
    if (!doc.is_object()) return std::unexpected("il documento JSON non è un JSON Feed");
    const auto items = doc.find("items");
    const bool has_items = items != doc.end() && items->is_array();
    const auto version = string_at(doc, "version");
    // The address form is accepted by its prefix, so version/1 and version/1.1 both pass, with or
    // without items. The bare forms need an items array beside them.
    const bool is_feed =
        version && (version->starts_with("https://jsonfeed.org/version/1") ||
                    version->starts_with("http://jsonfeed.org/version/1") ||
                    (has_items && (*version == "1" || *version == "1.0" || *version == "1.1")));
    if (!is_feed) return std::unexpected("il documento JSON non è un JSON Feed");
    Feed feed;
    feed.format = FeedFormat::JsonFeed;
    feed.title = string_at(doc, "title");
    feed.description = string_at(doc, "description");
    if (auto u = string_at(doc, "home_page_url"); u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), std::nullopt});
    if (auto u = string_at(doc, "feed_url"); u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), "self"});
    if (has_items) {
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            // Counted before the limit is applied: with a limit of 2 and five objects, entry_count
            // is 5 and two entries are kept. Elements that are no objects are skipped before the
            // count. A limit of 0 means none.
            ++feed.entry_count;
            if (!max_entries || feed.entries.size() < max_entries)
                feed.entries.push_back(reference_item(item, base));
        }
    }
    return feed;
}

// ---- documents of every shape ----

class Shapes {
  public:
    // The seed fixes the sequence of draws, so a failing document can be met again by running the
    // same build.
    explicit Shapes(uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out = "{";
        bool first = true;
        // Writes the comma from the second member on, and lets nlohmann-json quote the key. The
        // value must already be JSON text.
        auto member = [&](const std::string& key, const std::string& value) {
            if (!first) out += ',';
            first = false;
            out += json(key).dump() + ":" + value;
        };
        // The two addresses are accepted by themselves and "1.1" only beside an items array; "2",
        // the number 11 and null are refused.
        const char* versions[] = {"\"https://jsonfeed.org/version/1.1\"",
                                  "\"http://jsonfeed.org/version/1\"",
                                  "\"1.1\"",
                                  "\"2\"",
                                  "11",
                                  "null"};
        const bool items_given = pick(10) != 0;
        // Every member of the feed may come in any order, repeated, or of any type.
        std::vector<std::string> keys = {"version",  "title", "description", "home_page_url",
                                         "feed_url", "x",     "icon"};
        if (pick(5) != 0) member("version", versions[pick(std::size(versions))]);
        // Keys are drawn with repetition, so a version or title given earlier may be replaced by
        // another, also by one of a different type.
        for (int i = 0, n = pick(6); i < n; ++i) {
            const std::string& key = keys[pick(keys.size())];
            member(key, key == "version" ? versions[pick(std::size(versions))] : value(3));
        }
        if (items_given) member("items", pick(12) == 0 ? value(2) : items());
        // A title after the items, often the second one. If it is not a string, the reader has to
        // forget the earlier title, as the tree keeps only the later value.
        if (pick(4) == 0) member("title", value(1));
        return out + "}";
    }

  private:
    std::mt19937 rng_;

    // Returns 0 to n - 1, so n must not be 0. The plain remainder gives the same numbers with any
    // standard library, which std::uniform_int_distribution does not promise.
    int pick(size_t n) { return static_cast<int>(rng_() % n); }

    // These are JSON literals with their quotes included. Among them are an empty and a blank
    // string for the checks on addresses, a relative path, an escape and a date.
    std::string text() {
        const char* texts[] = {"\"\"",
                               "\"  \"",
                               "\"t\"",
                               "\"Title\"",
                               "\"posts/1\"",
                               "\"https://a.example/x\"",
                               "\"\\u00e9\"",
                               "\"2024-03-05T14:07:59Z\"",
                               "\"a \\\"q\\\" b\""};
        return texts[pick(std::size(texts))];
    }

    // Any JSON value, nested up to `depth` more levels.
    std::string value(int depth) {
        // At depth 0 only the first six cases can be drawn, all of them scalars, and this is what
        // ends the recursion. Above that, 6 and 7 give an object and 8 a list.
        switch (depth > 0 ? pick(9) : pick(6)) {
            case 0:
            case 1:
                return text();
            case 2:
                return std::to_string(static_cast<int>(rng_() % 2000) - 1000);
            case 3:
                return pick(2) ? "1.5e3" : "18446744073709551615";
            case 4:
                return pick(2) ? "true" : "null";
            case 5:
                return "-0.25";
            case 6:
            case 7: {
                std::string o = "{";
                // The bound is drawn once, in the initialiser; drawn in the condition it would
                // change on every turn. Keys may repeat within the object.
                for (int i = 0, n = pick(4); i < n; ++i) {
                    const char* keys[] = {"name", "url", "a", "id", "title"};
                    o += (i ? "," : "") + json(keys[pick(std::size(keys))]).dump() + ":" +
                         value(depth - 1);
                }
                return o + "}";
            }
            default: {
                std::string a = "[";
                for (int i = 0, n = pick(4); i < n; ++i) a += (i ? "," : "") + value(depth - 1);
                return a + "]";
            }
        }
    }

    // Calls the generator afresh for each of up to four elements, so they differ from one another.
    std::string list_of(const std::function<std::string()>& element) {
        std::string a = "[";
        for (int i = 0, n = pick(5); i < n; ++i) a += (i ? "," : "") + element();
        return a + "]";
    }

    std::string person() {
        if (pick(5) == 0) return value(1);
        std::string o = "{";
        if (pick(4) != 0) o += "\"name\":" + (pick(4) ? text() : value(1));
        // A second "name" may follow the first. The size shows whether anything was written after
        // the opening brace, and so whether a comma is due.
        if (pick(3) == 0) o += std::string(o.size() > 1 ? "," : "") + "\"name\":" + text();
        return o + "}";
    }

    std::string item() {
        // The value drawn here may itself turn out to be an object, and then it does count as an
        // item.
        if (pick(8) == 0) return value(2);  // no object: no item
        const char* keys[] = {"id",
                              "title",
                              "url",
                              "external_url",
                              "summary",
                              "content_html",
                              "content_text",
                              "date_published",
                              "date_modified",
                              "authors",
                              "author",
                              "tags",
                              "attachments",
                              "x"};
        std::string o = "{";
        // Up to eight members from the fourteen keys, repeats included, so lists such as "tags"
        // may appear twice and the later one must replace the earlier.
        for (int i = 0, n = pick(9); i < n; ++i) {
            const std::string key = keys[pick(std::size(keys))];
            std::string v;
            const bool plain = pick(5) == 0;  // a value of any type at all
            if (plain)
                v = value(3);
            else if (key == "authors")
                v = list_of([&] { return person(); });
            else if (key == "author")
                v = person();
            else if (key == "tags")
                v = list_of([&] { return pick(4) ? text() : value(1); });
            else if (key == "attachments")
                v = list_of([&] { return pick(4) ? "{\"url\":" + text() + "}" : value(1); });
            else if (key == "id")
                v = pick(2) ? text() : value(0);
            else
                v = text();
            o += (i ? "," : "") + json(key).dump() + ":" + v;
        }
        return o + "}";
    }

    std::string items() {
        std::string a = "[";
        // Up to five items, more than the limit of 2 used for a third of the documents, so the cut
        // is exercised as well.
        for (int i = 0, n = pick(6); i < n; ++i) a += (i ? "," : "") + item();
        return a + "]";
    }
};

// A fatal check in here leaves only this function, so the caller has to ask whether one failed.
// The sizes are checked that way before the loops index both sides.
void expect_same(const Feed& got, const Feed& want, const std::string& doc) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.links, want.links);
    EXPECT_EQ(got.entry_count, want.entry_count);
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t i = 0; i < got.entries.size(); ++i) {
        const Entry& g = got.entries[i];
        const Entry& w = want.entries[i];
        EXPECT_EQ(g.id, w.id) << i;
        EXPECT_EQ(g.title, w.title) << i;
        EXPECT_EQ(g.links, w.links) << i;
        EXPECT_EQ(g.content.has_value(), w.content.has_value()) << i;
        // A body present on one side only is already reported by the line above; this guard keeps
        // the comparison from dereferencing an empty optional.
        if (g.content && w.content) EXPECT_EQ(g.content->body, w.content->body) << i;
        EXPECT_EQ(g.summary, w.summary) << i;
        EXPECT_EQ(g.published, w.published) << i;
        EXPECT_EQ(g.updated, w.updated) << i;
        ASSERT_EQ(g.authors.size(), w.authors.size()) << i;
        for (size_t a = 0; a < g.authors.size(); ++a)
            EXPECT_EQ(g.authors[a].name, w.authors[a].name) << i;
        ASSERT_EQ(g.categories.size(), w.categories.size()) << i;
        for (size_t c = 0; c < g.categories.size(); ++c)
            EXPECT_EQ(g.categories[c].term, w.categories[c].term) << i;
        ASSERT_EQ(g.media.size(), w.media.size()) << i;
        for (size_t m = 0; m < g.media.size(); ++m) EXPECT_EQ(g.media[m].url, w.media[m].url) << i;
    }
}

TEST(JsonFeedReader, ReadsWhatTheWholeTreeGivesForDocumentsOfEveryShape) {
    Shapes shapes(20240305);
    int feeds = 0;
    for (int n = 0; n < 4000; ++n) {
        const std::string doc = shapes.document();
        // Documents 0, 3, 6 and so on are read with a limit of two entries, the others without
        // one.
        const size_t limit = n % 3 == 0 ? 2 : 0;
        ParseOptions options;
        options.feed_url = "https://feeds.example/j/";
        options.max_entries = limit;
        // Called directly and not through parse_feed, so that the reader alone decides what
        // becomes of each document.
        auto got = detail::parse_json_feed(doc, options);
        auto want = reference_parse(doc, limit);
        // Both must agree on whether this is a feed before either value or error is taken out; the
        // error texts must match too.
        ASSERT_EQ(got.has_value(), want.has_value()) << doc;
        if (!want) {
            EXPECT_EQ(got.error(), want.error()) << doc;
            continue;
        }
        ++feeds;
        expect_same(*got, *want, doc);
        // Stops at the first document with a fatal mismatch instead of going on through the rest
        // of the 4,000.
        if (HasFatalFailure()) return;
    }
    // The shapes are no feed at all often, but not mostly.
    EXPECT_GT(feeds, 1500);
}

// Objects and lists alternate, and the closing run goes backwards to match: nested(3, "1") is
// {"a":[{"a":1}]}. The test i-- > 0 compares before it decrements, so the unsigned counter ends
// the loop properly at zero.
std::string nested(size_t levels, const std::string& inner) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += i % 2 ? "[" : "{\"a\":";
    s += inner;
    for (size_t i = levels; i-- > 0;) s += i % 2 ? "]" : "}";
    return s;
}

TEST(JsonFeedReader, NestingPast512LevelsAnywhereIsAParseError) {
    // An open object ending in a comma; each case adds its members and the closing brace.
    const std::string head = R"({"version":"https://jsonfeed.org/version/1.1","title":"t",)";
    struct Case {
        const char* where;
        std::string body;
    };
    // 512 levels in all are read; one more anywhere (the document's own object counts) is not.
    auto cases_at = [&](size_t levels) {
        // The subtraction leaves room for the levels already open. A member of the document has
        // one around it, so 1 + 511 makes 512. A member of an item has three: document, items
        // array and item. In the last case there are two, and the inner {} is the third, so 2 +
        // 509 + 1 is again 512.
        return std::vector<Case>{
            {"an extra member", head + R"("x":)" + nested(levels - 1, "1") + R"(,"items":[]})"},
            {"a member of an item",
             head + R"("items":[{"id":"1","x":)" + nested(levels - 3, "1") + "}]}"},
            {"a member read as text",
             head + R"("description":)" + nested(levels - 1, "1") + R"(,"items":[]})"},
            {"the items array", head + R"("items":[)" + nested(levels - 3, "{}") + "]}"},
        };
    };
    for (const auto& c : cases_at(512)) {
        auto feed = parse_feed(c.body);
        EXPECT_TRUE(feed) << c.where << ": " << feed.error();
        if (feed) EXPECT_EQ(feed->title, "t") << c.where;
    }
    // 513 is the first depth refused, which pins the limit from above; 100,000 shows that far
    // deeper input ends in the same error.
    for (size_t levels : {size_t{513}, size_t{100000}}) {
        for (const auto& c : cases_at(levels)) {
            auto feed = parse_feed(c.body);
            ASSERT_FALSE(feed) << c.where << " at " << levels;
            EXPECT_EQ(feed.error(), "JSON annidato oltre 512 livelli") << c.where;
            // The refresh reports it as a feed it cannot read.
            auto converted = convert_feed_entries(c.body, "https://feeds.example/j", 100);
            ASSERT_FALSE(converted);
            EXPECT_EQ(converted.error(), "Feed non valido: JSON annidato oltre 512 livelli");
        }
    }
}

TEST(JsonFeedReader, MembersNotReadCostNothingAndHideNothing) {
    // A member of 200,000 keys, another of a long array of objects, and a huge string, before
    // and after the items: the feed reads as if they were not there.
    std::string keys = "{";
    // Gives {"k0":[1],"k1":[1],...}, every key different and every value a list, so skipping has
    // to follow the nesting.
    for (int k = 0; k < 200000; ++k) keys += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":[1]";
    keys += "}";
    std::string objects = "[";
    for (int k = 0; k < 100000; ++k) objects += k ? ",{\"a\":{}}" : "{\"a\":{}}";
    objects += "]";
    // The version comes after the huge first member and the title after a string of 1 MiB; inside
    // the item, the tags follow the junk. Each is found only if skipping ends at exactly the right
    // place.
    const std::string body =
        R"({"x":)" + keys + R"(,"version":"https://jsonfeed.org/version/1.1",)" +
        R"("items":[{"id":"1","title":"a","junk":)" + objects + R"(,"tags":["t"]}],"y":")" +
        std::string(1 << 20, 'y') + R"(","title":"Feed"})";
    auto feed = parse_feed(body);
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->title, "Feed");
    ASSERT_EQ(feed->entries.size(), 1u);
    EXPECT_EQ(feed->entries[0].title, "a");
    ASSERT_EQ(feed->entries[0].categories.size(), 1u);
    EXPECT_EQ(feed->entries[0].categories[0].term, "t");
}

TEST(JsonFeedReader, ListsOfTheEntriesStopAtTheDocumentsBudget) {
    // Tags, authors and attachments past the budget are dropped, each kind counted on its own
    // across the whole document; the rest of the document is still read.
    const size_t n = kEntryListBudget + 5;
    std::string tags, authors, media;
    for (size_t i = 0; i < n; ++i) {
        // Numbering starts at 0 here, so the separator is left out for the first element only.
        const std::string sep = i ? "," : "";
        tags += sep + "\"t" + std::to_string(i) + "\"";
        authors += sep + "{\"name\":\"a" + std::to_string(i) + "\"}";
        media += sep + "{\"url\":\"m" + std::to_string(i) + "\"}";
    }
    const std::string body = R"({"version":"https://jsonfeed.org/version/1.1","items":[)"
                             R"({"id":"1","tags":[)" +
                             tags + R"(],"authors":[)" + authors + R"(],"attachments":[)" + media +
                             R"(]},)"
                             R"({"id":"2","title":"second","tags":["late"]}],"title":"t"})";
    auto feed = parse_feed(body);
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->entries.size(), 2u);
    const Entry& first = feed->entries[0];
    ASSERT_EQ(first.categories.size(), kEntryListBudget);
    // The last of the kept tags is one below the budget because of that count from 0; the final
    // five are gone.
    EXPECT_EQ(first.categories.back().term, "t" + std::to_string(kEntryListBudget - 1));
    EXPECT_EQ(first.authors.size(), kEntryListBudget);
    EXPECT_EQ(first.media.size(), kEntryListBudget);
    EXPECT_EQ(feed->entries[1].title, "second");
    // The tag "late" is dropped although it is the only one of its entry, since the budget was
    // spent on the entry before.
    EXPECT_TRUE(feed->entries[1].categories.empty());
    EXPECT_EQ(feed->title, "t");
}

}  // namespace
}  // namespace tidemoor::fetch
