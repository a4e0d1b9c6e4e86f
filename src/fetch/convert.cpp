/*
 * Turns a downloaded feed into the records the store takes. convert_feed_entries hands the parser
 * the address, content type, entry limit and a rule for missing ids, then maps the feed's own
 * values through feed_meta and each kept entry through convert. The helpers before them tidy one
 * field at a time: links, authors, categories, and plain text made into HTML. Nothing is kept
 * between calls, and a parse failure comes back as the error value.
 */
#include "fetch/convert.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_set>

#include "fetch/feed_date.hpp"
#include "fetch/feed_parser.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

constexpr std::string_view kUntitled = "(senza titolo)";

std::string valid(std::string s) {
    if (!text::is_valid_utf8(s)) return text::repair_utf8(s);
    return s;
}

// Serves as a comparison key only; the stored text keeps its own case. Working on code points
// rather than bytes lets "CAFFÈ" and "caffè" meet.
std::string lower_unicode(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())  // the same on every machine, Turkish ones included
        .toUTF8String(out);
    return out;
}

// Runs of Unicode white space become one space; none is left at either end.
std::string collapse_white_space(std::string_view s) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    bool pending_space = false;
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // Leading white space finds `out` empty and leaves no mark; trailing white space
            // leaves a mark that no later character redeems. So "  a \t b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

// A plain-text media description as one HTML paragraph.
std::string description_html(std::string_view description) {
    std::string s(description);
    // The ampersand goes first: after the others, "<" would already be "&lt;" and end as
    // "&amp;lt;".
    text::replace_all(s, "&", "&amp;");
    text::replace_all(s, "<", "&lt;");
    text::replace_all(s, ">", "&gt;");
    s = std::string(text::trim(s));
    // Pairs go first, or the "\r" of each would be left in front of its <br>.
    text::replace_all(s, "\r\n", "\n");
    text::replace_all(s, "\n", "<br>");
    return "<p>" + s + "</p>";
}

std::string join_authors(const std::vector<Person>& authors) {
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen;  // first-seen order stays in `names`
    for (const auto& a : authors) {
        if (!a.name) continue;
        std::string_view n = text::trim(*a.name);
        while (n.starts_with('(')) n.remove_prefix(1);
        while (n.ends_with(')')) n.remove_suffix(1);
        // Trimmed again for space inside the parentheses: "( Ada )" becomes "Ada", and a later
        // plain "Ada" is then a duplicate.
        n = text::trim(n);
        if (n.empty()) continue;
        if (!seen.insert(n).second) continue;
        names.push_back(n);
    }
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

// One set covers both lists, so a name goes in once, where its first occurrence puts it: "News"
// without a scheme, then "news" with a keyword scheme, leaves "News" in `categories` and nothing
// in `tags`.
void split_categories(const std::vector<Category>& cats, std::string& categories,
                      std::string& tags) {
    std::unordered_set<std::string> seen_lower;
    for (const auto& c : cats) {
        std::string_view name = c.term;
        if (text::trim(name).empty() && c.label) name = *c.label;
        const std::string collapsed = collapse_white_space(name);
        if (collapsed.empty()) continue;
        if (!seen_lower.insert(lower_unicode(collapsed)).second) continue;
        const std::string scheme = lower_unicode(c.scheme.value_or(""));
        const bool is_tag = scheme.find("tag") != std::string::npos ||
                            scheme.find("keyword") != std::string::npos ||
                            scheme.find("itunes") != std::string::npos;
        std::string& list = is_tag ? tags : categories;
        // A line break separates the names; none can hold one, since collapse_white_space has
        // turned it into a space.
        if (!list.empty()) list += '\n';
        list += collapsed;
    }
}

}  // namespace

std::string pick_entry_link(const std::vector<Link>& links) {
    if (links.empty()) return {};
    const Link* chosen = &links.front();
    for (const auto& l : links) {
        if (!l.rel || *l.rel == "alternate") {
            chosen = &l;
            break;
        }
    }
    return std::string(text::trim(chosen->href));
}

std::string generate_entry_id(std::string_view feed_url, const std::vector<Link>& links,
                              const std::optional<std::string>& title) {
    // A link list can be non-empty and still yield an empty address, so the result is tested, not
    // the list. The "#" keeps the other form from ever being empty.
    if (std::string link = pick_entry_link(links); !link.empty()) return link;
    std::string id(feed_url);
    id += '#';
    id += title.value_or("");
    return std::string(text::trim(id));
}

FeedMeta feed_meta(const Feed& feed) {
    // Held to the lengths of outside input before the feed's row gets them.
    FeedMeta m;
    // value_or returns a temporary and trimming may give a view of it, so the copy into a string
    // has to happen in the same expression.
    m.title = valid(std::string(text::bounded_title(text::trim(feed.title.value_or("")))));
    m.site_link = valid(std::string(text::bounded_address(pick_entry_link(feed.links))));
    m.description = valid(std::string(text::bounded_description(feed.description.value_or(""))));
    return m;
}

namespace {

// `checked`: the entry comes from the parser, whose texts are valid UTF-8 already, and every
// step below keeps them so; only entries from elsewhere are checked again.
ParsedItem convert(const Entry& e, bool checked) {
    ParsedItem item;
    item.guid = std::string(text::trim(e.id));
    item.title = std::string(text::trim(e.title.value_or("")));
    if (item.title.empty()) item.title = kUntitled;
    item.url = pick_entry_link(e.links);
    item.author = join_authors(e.authors);
    // The tests are for presence, not value: an instant of 0 is a real date and becomes
    // "1970-01-01 00:00".
    if (const Instant when = e.published ? e.published : e.updated)
        item.published = format_utc_minutes(*when);

    // The summary is settled before the content, which falls back to it; a media description can
    // therefore end up in both.
    item.summary = e.summary.value_or("");
    if (text::trim(item.summary).empty()) {
        for (const auto& m : e.media) {
            if (m.description) {
                item.summary = description_html(*m.description);
                break;
            }
        }
    }
    if (e.content && e.content->body && !text::trim(*e.content->body).empty())
        item.content = *e.content->body;
    else
        item.content = item.summary;
    split_categories(e.categories, item.categories, item.tags);

    if (checked) return item;
    for (std::string* s : {&item.guid, &item.title, &item.url, &item.author, &item.summary,
                           &item.content, &item.categories, &item.tags})
        *s = valid(std::move(*s));
    return item;
}

}  // namespace

ParsedItem convert_entry(const Entry& e) {
    return convert(e, false);
}

std::expected<ConvertedFeed, std::string> convert_feed_entries(std::string_view body,
                                                               std::string_view feed_url,
                                                               uint64_t limit,
                                                               std::string_view content_type) {
    ParseOptions options;
    options.feed_url = std::string(feed_url);
    options.content_type = std::string(content_type);
    // A limit beyond size_t, possible only where size_t is narrower than 64 bits, is passed as 0;
    // the count below still applies it.
    options.max_entries = limit > SIZE_MAX ? 0 : static_cast<size_t>(limit);
    options.id_rule = [url = options.feed_url](const std::vector<Link>& links,
                                               const std::optional<std::string>& title) {
        return generate_entry_id(url, links, title);
    };
    auto feed = parse_feed(body, options);
    if (!feed) return std::unexpected("Feed non valido: " + feed.error());

    ConvertedFeed out;
    out.meta = feed_meta(*feed);
    const size_t count = limit == 0
                             ? feed->entries.size()
                             : static_cast<size_t>(std::min<uint64_t>(limit, feed->entries.size()));
    out.items.reserve(count);
    for (size_t i = 0; i < count; ++i) out.items.push_back(convert(feed->entries[i], true));
    return out;
}

}  // namespace tidemoor::fetch
