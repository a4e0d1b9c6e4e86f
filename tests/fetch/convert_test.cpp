// Conversion of parsed entries into ParsedItem, field by field.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <functional>
#include <string>

#include "fetch/convert.hpp"

namespace tidemoor::fetch {
namespace {

// Leaving rel out builds a link that has no rel at all, which is not the same as "self": the URL
// cases expect such a link to be picked just as an "alternate" one is.
Link link(std::string href, std::optional<std::string> rel = std::nullopt) {
    return Link{std::move(href), std::move(rel)};
}
// The argument has no default because a person without a name (std::nullopt) and one whose name is
// only blanks are separate inputs. The author cases expect both to be skipped.
Person person(std::optional<std::string> name) {
    return Person{std::move(name)};
}
// The scheme decides whether the term ends up in ParsedItem::categories or ParsedItem::tags, and
// the label matters only when the term is blank. Most calls therefore give just the term.
Category cat(std::string term, std::optional<std::string> scheme = {},
             std::optional<std::string> label = {}) {
    return Category{std::move(term), std::move(scheme), std::move(label)};
}
// Only the description is set, and the second member stays empty. Pass std::nullopt for an object
// without a description; a blank string counts as a description and gives another result.
MediaObject media(std::optional<std::string> description) {
    return MediaObject{std::move(description), {}};
}

// One row of the table: setup changes a default-constructed Entry, and a single field of the
// converted item is compared. A row says nothing about the other fields, so a rule that touches
// two of them needs two rows.
struct ConversionCase {
    const char* name;
    std::function<void(Entry&)> setup;
    // A pointer to member lets one test body read whichever field the row names. It can point only
    // at members of type std::string, so a field of another type needs a test of its own.
    std::string ParsedItem::*field;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ConversionCase. Without it a failing row would be printed as raw bytes, since the struct has
// no stream operator.
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertEntryTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertEntryTest, Field) {
    const ConversionCase& c = GetParam();
    Entry e;
    c.setup(e);
    // convert_entry returns a temporary, and .* reads the chosen member from it. The temporary
    // lives until the comparison has finished, so no named copy of the item is needed.
    EXPECT_EQ(convert_entry(e).*(c.field), c.expected);
}

// 14:07:59 UTC on 5 March 2024. The rows expect "2024-03-05 14:07", so the seconds are cut off:
// rounding 59 seconds would give 14:08, and converting to a local time zone could change the hour.
constexpr int64_t k20240305_140759 = 1709647679;

// Some rules show only when rows are read together. A blank or absent content body falls back to
// the finished summary, which may itself come from a media description, so ContentWithoutBody
// expects "<p>m</p>" and not "m". PublishedPreferred sets published to 0 and still expects 1970,
// so it is the presence of a value that counts, not its being non-zero. Trimming of titles also
// removes a non-breaking space. Summary and content keep their outer blanks, while guid, title and
// url lose theirs.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConvertEntryTest,
    ::testing::Values(
        ConversionCase{"GuidTrimmed", [](Entry& e) { e.id = " \tid-1\n "; }, &ParsedItem::guid,
                       "id-1"},
        ConversionCase{"BlankGuidEmpty", [](Entry& e) { e.id = "   "; }, &ParsedItem::guid, ""},
        ConversionCase{"TitleTrimmed", [](Entry& e) { e.title = "\u00a0 Hello \n"; },
                       &ParsedItem::title, "Hello"},
        ConversionCase{"BlankTitle", [](Entry& e) { e.title = "   "; }, &ParsedItem::title,
                       "(senza titolo)"},
        ConversionCase{"NoTitle", [](Entry&) {}, &ParsedItem::title, "(senza titolo)"},
        ConversionCase{
            "UrlAlternateAfterSelf",
            [](Entry& e) {
                // The self link stands first so that simply taking the first link would fail; the
                // rel has to outrank the position.
                e.links = {link("http://s/self", "self"), link("http://s/alt", "alternate")};
            },
            &ParsedItem::url, "http://s/alt"},
        ConversionCase{"UrlNoRelAfterSelf",
                       [](Entry& e) {
                           // A link without rel beats an earlier "self", as if it were marked
                           // "alternate".
                           e.links = {link("http://s/self", "self"), link("http://s/plain")};
                       },
                       &ParsedItem::url, "http://s/plain"},
        ConversionCase{
            "UrlFirstWhenNoAlternate",
            [](Entry& e) {
                // Neither link is an alternate and neither lacks a rel, so the choice falls back
                // to the first in the list, even though that is the self link.
                e.links = {link("http://s/self", "self"), link("http://s/a.mp3", "enclosure")};
            },
            &ParsedItem::url, "http://s/self"},
        ConversionCase{
            "UrlCapitalAlternateNotAlternate",
            [](Entry& e) {
                // The rel is compared with regard to case. "Alternate" counts as some other rel,
                // so the second link wins although the first one comes earlier.
                e.links = {link("http://s/1", "Alternate"), link("http://s/2", "alternate")};
            },
            &ParsedItem::url, "http://s/2"},
        ConversionCase{"UrlTrimmedAndEmptyNotRetried",
                       [](Entry& e) {
                           // The link is chosen before its address is trimmed. The blank alternate
                           // is picked, trims to an empty string, and the usable second link is
                           // not tried.
                           e.links = {link("  ", "alternate"), link("http://s/2")};
                       },
                       &ParsedItem::url, ""},
        ConversionCase{"NoLinks", [](Entry&) {}, &ParsedItem::url, ""},
        ConversionCase{"AuthorsParenthesisedDuplicateBlank",
                       [](Entry& e) {
                           // The parentheses around the first name are removed before duplicates
                           // are compared, so "(Anna)" and "Anna" are the same author. The blank
                           // third name adds neither an entry nor a trailing comma.
                           e.authors = {person("(Anna)"), person("Anna"), person("  ")};
                       },
                       &ParsedItem::author, "Anna"},
        ConversionCase{"AuthorsJoined",
                       [](Entry& e) {
                           // Names are trimmed one by one before they are joined; trimming only
                           // the joined string would leave "Anna,  Bob" with two blanks.
                           e.authors = {person("Anna"), person(" Bob ")};
                       },
                       &ParsedItem::author, "Anna, Bob"},
        ConversionCase{
            "AuthorNestedParentheses",
            [](Entry& e) {
                // Several layers of parentheses and the blanks between them are peeled off: " ((
                // Carla )) " becomes "Carla". The person without a name is passed over, and "anna"
                // keeps its lower case.
                e.authors = {person(std::nullopt), person(" (( Carla )) "), person("anna")};
            },
            &ParsedItem::author, "Carla, anna"},
        ConversionCase{"PublishedFromUpdated", [](Entry& e) { e.updated = k20240305_140759; },
                       &ParsedItem::published, "2024-03-05 14:07"},
        ConversionCase{"PublishedPreferred",
                       [](Entry& e) { e.published = 0, e.updated = k20240305_140759; },
                       &ParsedItem::published, "1970-01-01 00:00"},
        ConversionCase{"NoDates", [](Entry&) {}, &ParsedItem::published, ""},
        ConversionCase{"SummaryUnchanged", [](Entry& e) { e.summary = " <b>x</b> "; },
                       &ParsedItem::summary, " <b>x</b> "},
        ConversionCase{"SummaryFromMediaDescription",
                       [](Entry& e) {
                           // A blank summary counts as none when a media description can replace
                           // it. Without one, the blank text is returned as it is, which the row
                           // BlankSummaryWithoutMediaStays checks.
                           e.summary = "  ";
                           // The object without a description is skipped, and the first one that
                           // has a description wins, so "later" is unused. The text is trimmed and
                           // escaped, "\r\n" becomes a single <br> and not two, and the result is
                           // wrapped in one paragraph.
                           e.media = {media(std::nullopt), media(" Tips & <tricks>\r\nline two\n"),
                                      media("later")};
                       },
                       &ParsedItem::summary, "<p>Tips &amp; &lt;tricks&gt;<br>line two</p>"},
        ConversionCase{"BlankMediaDescriptionStillUsed",
                       [](Entry& e) {
                           // Being present is enough for a description to be chosen. The blank one
                           // is taken and trims to nothing inside the paragraph, giving "<p></p>",
                           // and the search does not go on to "later".
                           e.media = {media("  "), media("later")};
                       },
                       &ParsedItem::summary, "<p></p>"},
        ConversionCase{"BlankSummaryWithoutMediaStays", [](Entry& e) { e.summary = " \n"; },
                       &ParsedItem::summary, " \n"},
        ConversionCase{"SummaryWinsOverMedia",
                       [](Entry& e) { e.summary = "own", e.media = {media("desc")}; },
                       &ParsedItem::summary, "own"},
        ConversionCase{"ContentBody",
                       [](Entry& e) { e.summary = "s", e.content = Content{" <p>body</p> "}; },
                       &ParsedItem::content, " <p>body</p> "},
        ConversionCase{"BlankContentFallsBackToSummary",
                       [](Entry& e) { e.summary = "s", e.content = Content{"  \n "}; },
                       &ParsedItem::content, "s"},
        ConversionCase{"ContentWithoutBody",
                       [](Entry& e) { e.content = Content{}, e.media = {media("m")}; },
                       &ParsedItem::content, "<p>m</p>"},
        ConversionCase{"CategoriesDeduplicatedAndCollapsed",
                       [](Entry& e) {
                           // "news" is dropped as a repeat of "News", whose spelling stays because
                           // it came first. Runs of blanks and tabs inside a term shrink to one
                           // blank. "photo" is absent from the result because its scheme sends it
                           // to the tags.
                           e.categories = {cat("News"), cat("news"), cat("  Local \t  News  "),
                                           cat("photo", "http://example.org/tags")};
                       },
                       &ParsedItem::categories, "News\nLocal News"},
        ConversionCase{"TagsBySchemeWords",
                       [](Entry& e) {
                           // The scheme is searched for words without regard to case: "tags",
                           // "KEYWORDS" and "itunes" each make a tag. The last scheme holds none
                           // of them, so "plain" becomes a category and is absent here.
                           e.categories = {cat("photo", "http://example.org/tags"),
                                           cat("k", "urn:KEYWORDS"),
                                           cat("pod", "http://www.itunes.com/dtds/podcast-1.0.dtd"),
                                           cat("plain", "http://example.org/categories")};
                       },
                       &ParsedItem::tags, "photo\nk\npod"},
        ConversionCase{"LabelWhenTermBlank",
                       [](Entry& e) {
                           // A blank term gives way to the label, which is collapsed like a term.
                           // The second category has neither and is left out, without an empty
                           // line in the result.
                           e.categories = {cat("  ", {}, "Label  one"), cat("", {}, std::nullopt)};
                       },
                       &ParsedItem::categories, "Label one"},
        ConversionCase{"DuplicateAcrossListsUnicodeCase",
                       [](Entry& e) {
                           // The first term goes to the tags, and the second, equal to it apart
                           // from case, is then dropped although it belongs to the other list. An
                           // ASCII-only comparison would miss the match, because É and é lie
                           // outside ASCII.
                           e.categories = {cat("ÉTÉ", "tag"), cat("été"), cat("Other")};
                       },
                       &ParsedItem::categories, "Other"},
        ConversionCase{"InvalidUtf8Repaired", [](Entry& e) { e.title = "bad \xff byte"; },
                       &ParsedItem::title, "bad \xEF\xBF\xBD byte"}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) {
        // This name becomes part of the test's name, so every row needs a unique one made of
        // letters, digits or underscores; GoogleTest rejects blanks and repeats.
        return std::string(info.param.name);
    });

// Turkish lower-cases "I" to a dotless "ı". With locale-dependent rules "INDIA" would no longer
// match "india", and "ITUNES" in the scheme would not be recognised as "itunes".
TEST(ConvertEntry, CaseRulesDoNotFollowTheMachineLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    Entry e;
    e.categories = {cat("INDIA"), cat("india"), cat("pod", "http://www.ITUNES.com/dtds")};
    const ParsedItem item = convert_entry(e);
    // The default locale belongs to the whole process, so it is put back before the checks, and a
    // failed one cannot leave Turkish rules to later tests. ICU calls do nothing when handed a
    // failed status, which is why status was asserted first.
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(item.categories, "INDIA");
    EXPECT_EQ(item.tags, "pod");
}

struct IdCase {
    const char* feed_url;
    std::vector<Link> links;
    std::optional<std::string> title;
    const char* expected;
};

TEST(GenerateEntryId, LinkElseFeedAddressAndTitle) {
    const IdCase cases[] = {
        {"http://f/feed", {link(" http://f/1 ")}, "T", "http://f/1"},
        {"http://f/feed",
         {link("http://f/self", "self"), link("http://f/alt", "alternate")},
         "T",
         "http://f/alt"},
        {"http://f/feed", {}, "Title", "http://f/feed#Title"},
        {"http://f/feed", {}, std::nullopt, "http://f/feed#"},
        {"http://f/feed", {link("  ")}, " T  ", "http://f/feed# T"},
        {"  ", {}, " T ", "# T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generate_entry_id(c.feed_url, c.links, c.title), c.expected) << c.expected;
}

// Numbering starts at 1, so the item at index i carries the guid "g" followed by i + 1. The limit
// test relies on this to tell which items were kept and in which order.
std::string rss_with_items(int n) {
    std::string s = "<rss version=\"2.0\"><channel><title>T</title>";
    for (int i = 1; i <= n; ++i)
        s += "<item><title>Item " + std::to_string(i) + "</title><guid>g" + std::to_string(i) +
             "</guid></item>";
    return s + "</channel></rss>";
}

TEST(ConvertFeedEntries, LimitKeepsFirstEntriesInDocumentOrder) {
    const std::string body = rss_with_items(10);
    // A limit of 0 means no limit, so all ten items are expected, and a limit above the number of
    // items is no error.
    const struct {
        uint64_t limit;
        size_t count;
    } cases[] = {{3, 3}, {0, 10}, {50, 10}, {1, 1}};
    for (const auto& c : cases) {
        auto r = convert_feed_entries(body, "http://f/feed", c.limit);
        ASSERT_TRUE(r) << r.error();
        // This has to be an ASSERT: with fewer items than expected, the loop below would index
        // past the end of the vector.
        ASSERT_EQ(r->items.size(), c.count) << "limit " << c.limit;
        for (size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(r->items[i].guid, "g" + std::to_string(i + 1));
    }
}

TEST(ConvertFeedEntries, GeneratedIdsBoundToFeedAddress) {
    // The three items cover the ways to an id: a link, no guid at all, and a guid holding only a
    // blank, which counts as none. The second id keeps the blank before "B", so the title enters
    // it untrimmed.
    const std::string body =
        "<rss><channel><item><title> A </title><link>http://x/1</link></item>"
        "<item><title> B </title></item><item><title>C</title><guid> "
        "</guid></item></channel></rss>";
    auto r = convert_feed_entries(body, "http://x/feed", 0);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_EQ(r->items[0].guid, "http://x/1");
    EXPECT_EQ(r->items[1].guid, "http://x/feed# B");
    EXPECT_EQ(r->items[2].guid, "http://x/feed#C");
}

TEST(ConvertFeedEntries, FeedMeta) {
    // The self link stands before the plain link so that taking the first link would give the
    // feed's own address. Title and link are trimmed, while the description keeps its blanks.
    const std::string body =
        "<rss><channel><title>  Site  </title><atom:link "
        "xmlns:atom=\"http://www.w3.org/2005/Atom\" "
        "rel=\"self\" href=\"http://x/feed\"/><link> http://x/ </link><description> d "
        "</description>"
        "</channel></rss>";
    auto r = convert_feed_entries(body, "http://x/feed", 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->meta, (FeedMeta{"Site", "http://x/", " d "}));
    // An empty channel is still a valid feed, with default meta and no items, unlike the bodies in
    // NotAFeedIsAnError.
    auto bare = convert_feed_entries("<rss><channel/></rss>", "http://x/feed", 0);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->meta, FeedMeta{});
    EXPECT_TRUE(bare->items.empty());
}

TEST(ConvertFeedEntries, NotAFeedIsAnError) {
    const char* bodies[] = {
        "<!DOCTYPE html><html><head><title>x</title></head><body><p>page</body></html>",
        "",
        "   \n",
        "just some text",
        "{\"status\": \"ok\", \"items\": []}",
        "{\"version\": \"https://example.com/version/1\", \"items\": []}",
        "{ broken json",
        "<?xml version=\"1.0\"?><opml version=\"2.0\"><body/></opml>",
        // A bare version number makes a feed only together with an items array.
        "{\"version\": \"1\", \"title\": \"t\"}",
        "{\"version\": \"2\", \"items\": []}",
        "{\"version\": \"1.1\", \"items\": {}}",
        "[{\"version\": \"1\", \"items\": []}]",
        // A feed's root in a namespace we do not know, yielding nothing.
        "<feed xmlns=\"http://example.com/not-atom\"><foo/></feed>",
        "<rss xmlns=\"urn:x-unknown\"><channel><title>t</title></channel></rss>",
        // Cut before a title or an entry was read.
        "<rss><channel><tit",
        "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><entr",
    };
    for (const char* b : bodies) {
        auto r = convert_feed_entries(b, "http://x/feed", 0);
        ASSERT_FALSE(r) << b;
        EXPECT_TRUE(r.error().starts_with("Feed non valido: ")) << r.error();
        // The fixed prefix alone is not enough; some cause has to follow it.
        EXPECT_GT(r.error().size(), std::string_view("Feed non valido: ").size()) << b;
    }
}

// Feeds as they are found in the wild, read by the parser's own choices.
TEST(ConvertFeedEntries, FeedsAsFoundInTheWild) {
    constexpr auto kTitle = &ParsedItem::title;
    constexpr auto kUrl = &ParsedItem::url;
    constexpr auto kContent = &ParsedItem::content;
    // Both prefixes stop inside an open entry or item, so each row has to close the elements
    // itself. The Atom feed's own title "F" differs from the expected entry titles, so a mix-up of
    // the two would show.
    const std::string atom = "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title><entry>";
    const std::string rss = "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><item>";
    // An empty content_type means that the response named none. Markup in an html title is escaped
    // for XML as well, so it is decoded twice: "&amp;amp;" is "&amp;" after XML parsing and "&"
    // after HTML decoding. Tags are then removed from titles but kept in content. In the last row
    // the document declares no encoding, so only the charset of the response can tell how its
    // bytes are read.
    const struct {
        const char* name;
        std::string body;
        std::string content_type;
        std::string ParsedItem::*field;
        std::string expected;
    } cases[] = {
        {"JSON Feed version 1", R"({"version":"1","items":[{"id":"1","title":"A"}]})", "", kTitle,
         "A"},
        {"JSON Feed version 1.0", R"({"version":"1.0","items":[{"id":"1","title":"B"}]})", "",
         kTitle, "B"},
        {"JSON Feed version 1.1", R"({"items":[{"id":"1","title":"C"}],"version":"1.1"})", "",
         kTitle, "C"},
        {"Atom html title",
         atom + R"(<title type="html">&lt;i&gt;x&lt;/i&gt; &amp;amp; y</title>)"
                "<content type=\"html\">&lt;i&gt;x&lt;/i&gt;</content></entry></feed>",
         "", kTitle, "x & y"},
        {"Atom html content stays html",
         atom + R"(<title type="html">t</title><content type="html">&lt;i&gt;x&lt;/i&gt;</content>)"
                "</entry></feed>",
         "", kContent, "<i>x</i>"},
        {"Atom xhtml title",
         atom + R"(<title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">A <b>b</b> )"
                R"(&amp; &lt;c&gt;</div></title></entry></feed>)",
         "", kTitle, "A b & <c>"},
        // A ">" inside a quoted attribute value does not end the tag.
        {"Atom html title with a quoted >",
         atom + R"(<title type="html">&lt;b title="a&gt;b"&gt;Bold&lt;/b&gt; text</title>)"
                "</entry></feed>",
         "", kTitle, "Bold text"},
        {"Atom html title with a single-quoted > and a blank before the value",
         atom + R"(<title type="html">&lt;a href = 'x&gt;y' class=z&gt;link&lt;/a&gt; end</title>)"
                "</entry></feed>",
         "", kTitle, "link end"},
        {"Atom html title whose quote is part of a name, not a value",
         atom + R"(<title type="html">&lt;b x"y&gt;z&lt;/b&gt;</title></entry></feed>)", "", kTitle,
         "z"},
        {"Atom html title with script and style dropped",
         atom + R"(<title type="html">a &lt;script&gt;if (x &lt; 1) y("&lt;/b&gt;")&lt;/SCRIPT&gt;)"
                R"(b&lt;style&gt;p &gt; i {}&lt;/style&gt; c</title></entry></feed>)",
         "", kTitle, "a b c"},
        {"Atom html title with a comment holding >",
         atom + R"(<title type="html">a&lt;!-- x &gt; y --&gt;b</title></entry></feed>)", "",
         kTitle, "ab"},
        {"Atom html title cut inside a quoted value shows what came before",
         atom + R"(<title type="html">kept &lt;b title="a&gt;b</title></entry></feed>)", "", kTitle,
         "kept"},
        {"RSS title of type html with a quoted >",
         rss + R"(<title type="html">&lt;b title="a&gt;b"&gt;Bold&lt;/b&gt; text</title>)"
               "</item></channel></rss>",
         "", kTitle, "Bold text"},
        {"Atom text title keeps its characters",
         atom + R"(<title>a &lt;b&gt; c</title></entry></feed>)", "", kTitle, "a <b> c"},
        {"RSS item with an alternate atom:link",
         rss +
             R"(<title>t</title><atom:link rel="alternate" href="http://x/a"/></item></channel></rss>)",
         "", kUrl, "http://x/a"},
        {"RSS item with an atom:link without rel",
         rss + R"(<title>t</title><atom:link href="http://x/b"/></item></channel></rss>)", "", kUrl,
         "http://x/b"},
        {"RSS item with only a self atom:link",
         rss +
             R"(<title>t</title><atom:link rel="self" href="http://x/s"/></item></channel></rss>)",
         "", kUrl, ""},
        {"RSS link before an atom:link",
         rss + R"(<atom:link href="http://x/b"/><link>http://x/l</link></item></channel></rss>)",
         "", kUrl, "http://x/l"},
        {"unknown namespace that yields entries",
         R"(<feed xmlns="urn:x-draft"><title>T</title><entry><title>E</title></entry></feed>)", "",
         kTitle, "E"},
        {"truncated after an entry", "<rss><channel><item><title>kept</title></item><item><ti", "",
         kTitle, "kept"},
        {"charset of the response",
         "<rss><channel><item><title>\xCF\xF0\xE8\xE2\xE5\xF2</title>"
         "</item></channel></rss>",
         "application/rss+xml; charset=windows-1251", kTitle,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    };
    for (const auto& c : cases) {
        auto r = convert_feed_entries(c.body, "http://x/feed", 0, c.content_type);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Reading items[0] of an empty vector would be undefined, so an empty result has to end
        // the test here.
        ASSERT_FALSE(r->items.empty()) << c.name;
        EXPECT_EQ(r->items[0].*c.field, c.expected) << c.name;
    }
    // The feed's own title of type html goes the same way.
    auto r =
        convert_feed_entries(R"(<feed xmlns="http://www.w3.org/2005/Atom">)"
                             R"(<title type="html">&lt;i a="&gt;"&gt;F&lt;/i&gt;</title></feed>)",
                             "http://x/feed", 0);
    ASSERT_TRUE(r) << r.error();
    // The feed has no entries and is accepted all the same, since its title was read.
    EXPECT_EQ(r->meta.title, "F");
}

}  // namespace
}  // namespace tidemoor::fetch
