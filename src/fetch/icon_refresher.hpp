#pragma once
// The site-icon step of a feed's refresh: called after a successful feed, after its
// "refresh-feed-done". A run queues it once the feed's place among the four in flight is
// free again, and ends only when every icon step has ended. It reports nothing back; failures
// are its own and stay silent.
#include <cstdint>
#include <functional>
#include <string>

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

using IconRefresher =
    std::function<void(AppState& state, int64_t feed_id, const std::string& feed_url)>;

// The icon step used by refresh runs (see refresh_hooks.cpp); empty: no icon step.
IconRefresher default_icon_refresher();

}  // namespace tidemoor::fetch
