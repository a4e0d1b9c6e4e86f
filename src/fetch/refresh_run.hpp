#pragma once
// A refresh run: the choice of the feeds, the per-feed limit, the units run with a window of
// four whose results are taken in list order, the icon steps of the feeds that succeeded in
// the download slots that no feed waits for, and "refresh-done" once all have ended.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fetch/refresh_feed.hpp"
#include "repo/refresh_target.hpp"
#include "repo/tree.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

// Units started whose results are not yet taken, at most.
inline constexpr size_t kRefreshWindow = 4;
// The per-feed limit when the setting cannot be read.
inline constexpr uint64_t kDefaultArticleLimit = 100;

// The feeds of a scope, in list order: "feed" with an id the feed with that id, "category"
// with an id the feeds of that category, anything else every feed.
std::vector<RefreshTarget> choose_targets(const std::vector<repo::Feed>& feeds,
                                          std::string_view scope, std::optional<int64_t> id);

// The setting text trimmed and read as an unsigned 64-bit decimal with an optional "+";
// anything else gives 100. 0 means no limit.
uint64_t parse_article_limit(std::string_view text);

// Starts the run's first units and returns; the run goes on by itself on the blocking pool
// and ends by clearing `refresh_running` and emitting "refresh-done".
void refresh_all(AppState& state, std::vector<RefreshTarget> targets,
                 std::shared_ptr<std::atomic<bool>> cancel, uint64_t limit, bool single,
                 RefreshHooks hooks = default_refresh_hooks());

// refresh_all as a task of its own on the worker pool; nothing waits for it.
void spawn_refresh_all(AppState& state, std::vector<RefreshTarget> targets,
                       std::shared_ptr<std::atomic<bool>> cancel, uint64_t limit, bool single,
                       RefreshHooks hooks = default_refresh_hooks());

}  // namespace tidemoor::fetch
