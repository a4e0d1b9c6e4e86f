#pragma once
// The hand-off from a feed's refresh to the sitemap path. A feed goes there when its type is
// "sitemap", when its address looks like a sitemap's, or when its downloaded body does; the
// body is then dropped and the sitemap path downloads the address itself.
#include <cstdint>
#include <functional>

#include "repo/refresh_target.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

using repo::FeedCounts;
using repo::FeedResult;
using repo::RefreshTarget;

// Downloads the target as a sitemap, stores its pages as articles and answers the counts or
// the error text. Runs on the blocking pool, inside the feed's place in the run.
using SitemapRefresher =
    std::function<FeedResult(AppState& state, const RefreshTarget& target, uint64_t limit)>;

// The sitemap path used by refresh runs (see refresh_hooks.cpp).
SitemapRefresher default_sitemap_refresher();

}  // namespace tidemoor::fetch
