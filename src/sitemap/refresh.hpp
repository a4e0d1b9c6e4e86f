#pragma once
// The sitemap path of a feed's refresh: download (one level of index at most), newest pages
// first, the per-feed limit, and the store.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "repo/http_cache.hpp"
#include "repo/parsed_item.hpp"
#include "repo/refresh_target.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::sitemap {

// Decoded bytes of one sitemap download; the cap holds while the body streams in.
inline constexpr size_t kSitemapMaxBody = 64u << 20;

// Reads the target as a sitemap (following one child of an index) and stores its pages.
// Runs on the calling thread, which must be allowed to block.
repo::FeedResult refresh_sitemap_feed(AppState& state, const repo::RefreshTarget& target,
                                      uint64_t limit);

// Writes the feed's last-update stamp (committed on its own, nothing else of the feed), then
// stores the items and counts the feed's articles, on a job connection. `validators`, when
// given, replace the feed's stored ones together with the articles.
repo::FeedResult store_sitemap_result(AppState& state, int64_t feed_id, std::string_view stamp,
                                      const std::vector<repo::ParsedItem>& items,
                                      const repo::StoredValidators* validators = nullptr);

}  // namespace tidemoor::sitemap
