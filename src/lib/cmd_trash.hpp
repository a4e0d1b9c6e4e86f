#pragma once
// Deletion with undo, and the trash commands.
#include "lib/command.hpp"

namespace tidemoor::cmd {

CmdResult delete_articles(AppState& state, const Args& args);
CmdResult restore_removed(AppState& state, const Args& args);
CmdResult restore_from_trash(AppState& state, const Args& args);
CmdResult empty_trash(AppState& state, const Args& args);
CmdResult trash_counts(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
