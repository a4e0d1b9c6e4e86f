#pragma once
// Showing and changing the data folder (the change takes effect at the next start).
#include "lib/command.hpp"

namespace tidemoor::cmd {

CmdResult data_dir_info(AppState& state, const Args& args);
CmdResult apply_data_dir(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
