#pragma once
// The feed dialog's checks: verifying one address and discovering a site's feeds. Both only
// read the network; neither takes a lock of AppState nor writes anything.
#include "fetch/discover.hpp"
#include "fetch/verify.hpp"
#include "lib/command.hpp"

namespace tidemoor::cmd {

// {url} -> FeedCheck {status, title, count, message, feedType, resolvedUrl}.
CmdResult verify_feed(AppState& state, const Args& args);
// {url} -> [DiscoveredFeed {url, label, kind}, ...].
CmdResult discover_feeds(AppState& state, const Args& args);

json feed_check_json(const fetch::FeedCheck& check);
json discovered_json(const std::vector<fetch::DiscoveredFeed>& feeds);

}  // namespace tidemoor::cmd
