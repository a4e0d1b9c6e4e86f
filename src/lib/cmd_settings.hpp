#pragma once
// Start-up report, settings, library statistics and the stored feed icons.
#include "lib/command.hpp"

namespace tidemoor::cmd {

CmdResult startup_info(AppState& state, const Args& args);
CmdResult feed_icons(AppState& state, const Args& args);
CmdResult stats(AppState& state, const Args& args);
CmdResult get_setting(AppState& state, const Args& args);
CmdResult set_setting(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
