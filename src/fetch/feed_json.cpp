// JSON Feed 1.0 and 1.1 (https://jsonfeed.org/version/1.1).
#include <nlohmann/json.hpp>

#include "fetch/feed_date.hpp"
#include "fetch/feed_parser.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch::detail {
namespace {

using nlohmann::json;

std::optional<std::string> string_at(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void add_person(const json& p, std::vector<Person>& out) {
    if (!p.is_object()) return;
    out.push_back(Person{string_at(p, "name")});
}

Entry read_item(const json& item, const std::string& base) {
    Entry e;
    if (auto it = item.find("id"); it != item.end()) {
        // Version 1.0 feeds in the wild use numbers; the id is their text.
        if (it->is_string())
            e.id = it->get<std::string>();
        else if (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float())
            e.id = it->dump();
    }
    e.title = string_at(item, "title");
    if (auto u = string_at(item, "url"); u && !text::trim(*u).empty())
        e.links.push_back(Link{resolve_url(base, *u), std::nullopt});
    if (auto u = string_at(item, "external_url"); u && !text::trim(*u).empty())
        e.links.push_back(Link{resolve_url(base, *u), "related"});
    if (auto html = string_at(item, "content_html"))
        e.content = Content{std::move(html)};
    else if (auto txt = string_at(item, "content_text"))
        e.content = Content{std::move(txt)};
    e.summary = string_at(item, "summary");
    if (auto d = string_at(item, "date_published")) e.published = parse_feed_date(*d);
    if (auto d = string_at(item, "date_modified")) e.updated = parse_feed_date(*d);
    if (auto it = item.find("authors"); it != item.end() && it->is_array()) {
        for (const auto& a : *it) add_person(a, e.authors);
    } else if (auto one = item.find("author"); one != item.end()) {
        add_person(*one, e.authors);
    }
    if (auto it = item.find("tags"); it != item.end() && it->is_array())
        for (const auto& t : *it)
            if (t.is_string()) e.categories.push_back(Category{t.get<std::string>(), {}, {}});
    if (auto it = item.find("attachments"); it != item.end() && it->is_array()) {
        for (const auto& a : *it) {
            if (!a.is_object()) continue;
            MediaObject m;
            if (auto u = string_at(a, "url")) m.url = resolve_url(base, *u);
            e.media.push_back(std::move(m));
        }
    }
    return e;
}

bool is_jsonfeed_version(const std::optional<std::string>& version, bool has_items) {
    if (!version) return false;
    if (version->starts_with("https://jsonfeed.org/version/1") ||
        version->starts_with("http://jsonfeed.org/version/1"))
        return true;
    // Some generators write the bare number; with an items array that is still a feed.
    return has_items && (*version == "1" || *version == "1.0" || *version == "1.1");
}

}  // namespace

std::expected<Feed, std::string> parse_json_feed(std::string_view text,
                                                 const ParseOptions& options) {
    Feed feed;
    feed.format = FeedFormat::JsonFeed;
    const std::string& base = options.feed_url;
    // Each item is turned into an entry as soon as it is read and then dropped from the
    // document, so the items are never held twice, and those past the limit not at all.
    bool in_items = false;  // inside the top-level "items" array
    bool has_items = false;
    using Event = json::parse_event_t;
    const json::parser_callback_t keep = [&](int depth, Event event, json& parsed) {
        if (depth == 1 && event == Event::key) {
            in_items = false;
            if (parsed == "items") in_items = true;
            return true;
        }
        if (depth == 1 && event == Event::array_start && in_items) {
            has_items = true;
            return true;
        }
        if (depth == 1 && event == Event::array_end && in_items) {
            in_items = false;
            return true;
        }
        if (!in_items || !has_items || depth != 2) return true;
        if (event == Event::object_end) {
            ++feed.entry_count;
            if (!options.max_entries || feed.entries.size() < options.max_entries)
                feed.entries.push_back(read_item(parsed, base));
            return false;
        }
        // Anything but an object is no item, and is dropped as soon as it is read.
        return event != Event::value && event != Event::array_end;
    };
    const json doc = json::parse(text.begin(), text.end(), keep, false);
    if (doc.is_discarded()) return std::unexpected("JSON non leggibile");
    if (!doc.is_object()) return std::unexpected("il documento JSON non è un JSON Feed");
    // Only the version tells a JSON Feed from any other JSON answer.
    const auto items = doc.find("items");
    if (!is_jsonfeed_version(string_at(doc, "version"), items != doc.end() && items->is_array()))
        return std::unexpected("il documento JSON non è un JSON Feed");

    feed.title = string_at(doc, "title");
    feed.description = string_at(doc, "description");
    if (auto u = string_at(doc, "home_page_url"); u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), std::nullopt});
    if (auto u = string_at(doc, "feed_url"); u && !text::trim(*u).empty())
        feed.links.push_back(Link{resolve_url(base, *u), "self"});
    return feed;
}

}  // namespace tidemoor::fetch::detail
