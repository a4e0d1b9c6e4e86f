#pragma once
// The refresh of one feed: its progress event, the download, the choice between the feed and
// the sitemap path, parsing and conversion, the update of the feed's row, the store of its
// articles, its "refresh-feed-done" and, after a success, the icon step.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/convert.hpp"
#include "fetch/icon_refresher.hpp"
#include "fetch/sitemap_refresher.hpp"
#include "repo/http_cache.hpp"
#include "repo/parsed_item.hpp"
#include "repo/refresh_target.hpp"
#include "state/host.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

// Decoded bytes of one feed download; a larger body fails the feed.
inline constexpr size_t kFeedMaxBody = 32u << 20;

struct RefreshHooks {
    SitemapRefresher sitemap;
    IconRefresher icon;  // may be empty
};
RefreshHooks default_refresh_hooks();

// "skipped" (the cancel flag was set when the feed's turn came; nothing was sent), or the
// number of new articles (0 when the feed failed).
struct UnitOutcome {
    bool skipped = false;
    int64_t new_count = 0;
};

// The whole unit, start to end, on the calling thread.
UnitOutcome refresh_one_feed(AppState& state, const RefreshTarget& target, size_t k, size_t n,
                             const std::atomic<bool>& cancel, uint64_t limit,
                             const RefreshHooks& hooks);

// The unit's start: false when the cancel flag is set (the unit is skipped, nothing sent);
// otherwise emits "refresh-progress" and answers true. A run calls it in list order.
bool announce_feed(AppState& state, const RefreshTarget& target, size_t k, size_t n,
                   const std::atomic<bool>& cancel);
// The feed's part of the unit after its announcement: the path and "refresh-feed-done", sent
// once its articles are stored. Any failure, an exception included, becomes the feed's error.
// Answers the new count, or nothing when the feed failed.
std::optional<int64_t> check_feed(AppState& state, const RefreshTarget& target, uint64_t limit,
                                  const RefreshHooks& hooks) noexcept;
// The icon step that follows a feed checked without error; its failures are silent.
void run_icon_step(AppState& state, const RefreshTarget& target,
                   const RefreshHooks& hooks) noexcept;
// The rest of the unit after its announcement: check_feed, then the icon step after a
// success. Answers the new count (0 when the feed failed).
int64_t process_feed(AppState& state, const RefreshTarget& target, uint64_t limit,
                     const RefreshHooks& hooks) noexcept;

// The feed path, or the sitemap path when the target or its body is a sitemap.
FeedResult refresh_feed_path(AppState& state, const RefreshTarget& target, uint64_t limit,
                             const RefreshHooks& hooks);

// Writes the feed's own values into its row (committed on its own), then stores the articles
// and counts the feed's total, on a job connection. `validators`, when given, replace the
// feed's stored ones together with the articles.
FeedResult store_feed_result(AppState& state, int64_t feed_id, const FeedMeta& meta,
                             const std::vector<ParsedItem>& items,
                             const repo::StoredValidators* validators = nullptr);

// Whether a refresh leaves the stored title as it is whatever the document says (not blank,
// not the feed's address, no blanks around it): only then can an unchanged answer, which
// brings no title, leave the row as a whole download would.
bool title_is_kept(std::string_view stored_title, std::string_view stored_url);

// The title a refresh writes: the feed's own title when the stored one, trimmed, is empty or
// the stored address (trimmed) and the feed's own is not empty; else the stored one trimmed.
std::string title_to_store(std::string_view stored_title, std::string_view stored_url,
                           std::string_view meta_title);
// The site link without trailing "/" followed by "/favicon.ico"; empty without a link.
std::string favicon_address(std::string_view site_link);

json progress_payload(const RefreshTarget& target, size_t k, size_t n);
json feed_done_payload(int64_t feed_id, const FeedResult& result);

}  // namespace tidemoor::fetch
