#include "lib/cmd_refresh.hpp"

#include "fetch/refresh_run.hpp"
#include "repo/tree.hpp"

namespace tidemoor::cmd {

CmdResult start_refresh(AppState& state, const std::string& scope, std::optional<int64_t> id,
                        fetch::RefreshHooks hooks) {
    std::vector<repo::RefreshTarget> targets;
    bool started = false;
    uint64_t limit = fetch::kDefaultArticleLimit;
    CmdResult listed = with_db(state, [&](repo::Db& db) -> CmdResult {
        auto feeds = repo::list_feeds_with_counts(db);
        if (!feeds) return std::unexpected(cmd_error(feeds.error()));
        targets = fetch::choose_targets(*feeds, scope, id);
        if (targets.empty()) return ok();
        // Only this swap starts a run, so two calls at once cannot both start one. It happens
        // before the lock is released: a library import, which reads the flag under this
        // lock, never replaces the library under a starting run.
        if (state.refresh_running.exchange(true)) return ok();
        started = true;
        auto text = repo::get_setting_or(db, "max_articles_per_feed", "100");
        if (text) limit = fetch::parse_article_limit(*text);
        return ok();
    });
    if (!listed) return listed;
    if (!started) return ok(false);
    state.refresh_cancel->store(false);
    fetch::spawn_refresh_all(state, std::move(targets), state.refresh_cancel, limit,
                             scope == "feed", std::move(hooks));
    return ok(true);
}

CmdResult refresh_feeds(AppState& state, const Args& args) {
    TRY_ARG(scope, args.text("scope"));
    TRY_ARG(id, args.optional_integer("id"));
    return start_refresh(state, scope, id, fetch::default_refresh_hooks());
}

CmdResult cancel_refresh(AppState& state, const Args&) {
    if (state.refresh_running.load()) state.refresh_cancel->store(true);
    return ok();
}

}  // namespace tidemoor::cmd
