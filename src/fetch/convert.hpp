#pragma once
// Conversion of a downloaded feed into the articles the library stores.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/feed.hpp"
#include "repo/parsed_item.hpp"

namespace tidemoor::fetch {

// Feed conversion fills the store's input record.
using repo::ParsedItem;

// The feed's own values, written into its row by a refresh.
struct FeedMeta {
    std::string title;        // trimmed; empty when the feed has none
    std::string site_link;    // pick_entry_link of the feed's links
    std::string description;  // unchanged; empty when the feed has none

    bool operator==(const FeedMeta&) const = default;
};

struct ConvertedFeed {
    FeedMeta meta;
    std::vector<ParsedItem> items;  // document order, at most `limit`
};

// Parses `body` and converts its first `limit` entries (all when 0); later entries are not
// kept at all. `content_type` is the response's, whose charset may decide how the body reads.
// The error is "Feed non valido: " followed by the parser's message.
std::expected<ConvertedFeed, std::string> convert_feed_entries(std::string_view body,
                                                               std::string_view feed_url,
                                                               uint64_t limit,
                                                               std::string_view content_type = {});

// The first link whose relation is absent or exactly "alternate", else the first link; its
// address trimmed. Empty for no links.
std::string pick_entry_link(const std::vector<Link>& links);

// Identifier for an entry that has none: its link, else "<feed address>#<title>" trimmed.
std::string generate_entry_id(std::string_view feed_url, const std::vector<Link>& links,
                              const std::optional<std::string>& title);

// The pieces of the conversion, for callers that already hold a parsed feed.
FeedMeta feed_meta(const Feed& feed);
ParsedItem convert_entry(const Entry& entry);

}  // namespace tidemoor::fetch
