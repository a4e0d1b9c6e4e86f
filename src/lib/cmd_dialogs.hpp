#pragma once
// The system's file and folder dialogs, shown by the host.
#include <functional>
#include <optional>
#include <string>

#include "lib/command.hpp"

namespace tidemoor::cmd {

CmdResult pick_open_file(AppState& state, const Args& args);
CmdResult pick_save_file(AppState& state, const Args& args);
CmdResult pick_folder(AppState& state, const Args& args);

// Waits for one dialog's answer (the caller runs on the blocking pool) and turns it into the
// command's answer: the path as text, or null for a cancel, a failure, or a path that is not
// valid UTF-8 (a repaired form would name another file when the page sends it back).
CmdResult run_file_dialog(const std::function<std::optional<std::string>()>& show);

}  // namespace tidemoor::cmd
