#pragma once
// The feed parser: RSS 0.9x/1.0/2.0, Atom 1.0 and 0.3, JSON Feed 1.0/1.1, with the Media RSS,
// iTunes, Dublin Core and content extensions, into one model (fetch/feed.hpp).
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed.hpp"

namespace tidemoor::fetch {

// Gives an identifier to an entry that came without one (or with a blank one).
using IdRule = std::function<std::string(const std::vector<Link>& links,
                                         const std::optional<std::string>& title)>;

struct ParseOptions {
    std::string feed_url;  // base of relative links
    IdRule id_rule;        // optional
    // Entries kept, in document order (0: all). Later ones are only counted, so a document
    // of millions of tiny entries costs no memory per entry.
    size_t max_entries = 0;
    // The response's Content-Type, whose charset decides the reading of an XML body that has
    // no byte-order mark.
    std::string content_type;
};

// The model, or the reason the body is not a feed (an Italian message). Malformed XML is
// recovered as far as libxml2 can; texts in the model are always valid UTF-8.
std::expected<Feed, std::string> parse_feed(std::string_view body,
                                            const ParseOptions& options = {});

namespace detail {
// Entry points by format; `text` is already UTF-8.
std::expected<Feed, std::string> parse_xml_feed(std::string_view text, const ParseOptions& options);
std::expected<Feed, std::string> parse_json_feed(std::string_view text,
                                                 const ParseOptions& options);
// Whether the text is a JSON object rather than markup.
bool looks_like_json(std::string_view text);
// How many more list elements of one kind a document may keep (see kEntryListBudget).
struct ListBudget {
    size_t left = kEntryListBudget;
    bool take() {
        if (left == 0) return false;
        --left;
        return true;
    }
};
// Final pass shared by the formats: identifiers for entries without one, UTF-8 repair.
void finish_feed(Feed& feed, const ParseOptions& options);
}  // namespace detail

}  // namespace tidemoor::fetch
