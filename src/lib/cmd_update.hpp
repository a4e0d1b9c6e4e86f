#pragma once
// The update commands: the check, the download with its launch, and its cancel.
#include "lib/command.hpp"

namespace tidemoor::cmd {

CmdResult check_update(AppState& state, const Args& args);
CmdResult install_update(AppState& state, const Args& args);
CmdResult cancel_update_download(AppState& state, const Args& args);

// Sends "update-progress" {received, total} to the page.
void emit_update_progress(AppState& state, uint64_t received, uint64_t total);
// Ends the program 1200 ms after a launch: commands stop, running work is told to stop, the
// pools are joined and the process exits with code 0.
void exit_after_update(AppState& state);

}  // namespace tidemoor::cmd
