/*
 * Turns a downloaded body into a feed model: the bytes are decoded to UTF-8, a first non-blank "{"
 * sends the text to the JSON reader, and anything else goes to the XML one. A successful result
 * then gets a last pass that repairs invalid UTF-8 in the model's strings and asks the caller's
 * rule for missing identifiers. An error from either reader goes back unchanged.
 */
#include "fetch/feed_parser.hpp"

#include "fetch/feed_input.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace detail {

bool looks_like_json(std::string_view text) {
    const std::string_view t = text::trim(text);
    return !t.empty() && t.front() == '{';
}

namespace {
void repair(std::string& s) {
    if (!text::is_valid_utf8(s)) s = text::repair_utf8(s);
}
void repair(std::optional<std::string>& s) {
    if (s) repair(*s);
}
}  // namespace

void finish_feed(Feed& feed, const ParseOptions& options) {
    repair(feed.title);
    repair(feed.description);
    for (auto& l : feed.links) repair(l.href), repair(l.rel);
    for (auto& e : feed.entries) {
        // Repairs run before the identifier rule, so the rule works on links and a title that are
        // already valid.
        repair(e.id);
        repair(e.title);
        for (auto& l : e.links) repair(l.href), repair(l.rel);
        for (auto& a : e.authors) repair(a.name);
        repair(e.summary);
        if (e.content) repair(e.content->body);
        for (auto& c : e.categories) repair(c.term), repair(c.scheme), repair(c.label);
        for (auto& m : e.media) repair(m.description), repair(m.url);
        // A blank identifier identifies nothing; the entry gets the generated one.
        if (text::trim(e.id).empty() && options.id_rule)
            e.id = text::repair_utf8(options.id_rule(e.links, e.title));
    }
}

}  // namespace detail

std::expected<Feed, std::string> parse_feed(std::string_view body, const ParseOptions& options) {
    // The decoded text may view this string, so it has to live until parsing has ended.
    std::string storage;
    const std::string_view text = decode_to_utf8(body, options.content_type, storage);
    if (text::trim(text).empty()) return std::unexpected("documento vuoto");
    auto feed = detail::looks_like_json(text) ? detail::parse_json_feed(text, options)
                                              : detail::parse_xml_feed(text, options);
    if (feed) detail::finish_feed(*feed, options);
    return feed;
}

}  // namespace tidemoor::fetch
