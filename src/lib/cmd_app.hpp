#pragma once
// Window, version and exit commands.
#include "lib/command.hpp"

namespace tidemoor::cmd {

inline constexpr const char* kAppVersion = TIDEMOOR_VERSION;

CmdResult set_window_title(AppState& state, const Args& args);
CmdResult app_version(AppState& state, const Args& args);
CmdResult quit(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
