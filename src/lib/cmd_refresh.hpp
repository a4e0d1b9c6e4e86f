#pragma once
// The commands that start and stop a refresh run.
#include "fetch/refresh_feed.hpp"
#include "lib/command.hpp"

namespace tidemoor::cmd {

// {scope, id?} -> true when a run was started; false for nothing to refresh or a run going.
CmdResult refresh_feeds(AppState& state, const Args& args);
// Sets the cancel flag while a run is going; answers null.
CmdResult cancel_refresh(AppState& state, const Args& args);

// refresh_feeds with the run's steps given by the caller.
CmdResult start_refresh(AppState& state, const std::string& scope, std::optional<int64_t> id,
                        fetch::RefreshHooks hooks);

}  // namespace tidemoor::cmd
