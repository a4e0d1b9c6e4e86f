/*
 * Runs the feed dialog's two network checks and turns their results into JSON. The only command
 * error raised here is a bad argument; what a check found, good or bad, travels inside the answer.
 */
#include "lib/cmd_feed_check.hpp"

namespace tidemoor::cmd {

json feed_check_json(const fetch::FeedCheck& c) {
    json out = json::object();
    out["status"] = c.status;
    out["title"] = c.title;
    out["count"] = c.count;
    out["message"] = c.message;
    out["feedType"] = c.feed_type;
    out["resolvedUrl"] = c.resolved_url;
    return out;
}

// Starting from an array makes an empty list come out as [], not null.
json discovered_json(const std::vector<fetch::DiscoveredFeed>& feeds) {
    json out = json::array();
    for (const auto& f : feeds) {
        json one = json::object();
        one["url"] = f.url;
        one["label"] = f.label;
        one["kind"] = f.kind;
        out.push_back(std::move(one));
    }
    return out;
}

CmdResult verify_feed(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    return ok(feed_check_json(fetch::verify_feed(state, url)));
}

CmdResult discover_feeds(AppState& state, const Args& args) {
    TRY_ARG(url, args.text("url"));
    return ok(discovered_json(fetch::discover_feeds(state, url)));
}

}  // namespace tidemoor::cmd
