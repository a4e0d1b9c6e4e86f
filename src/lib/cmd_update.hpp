#pragma once
// The update commands: the check, the download with its launch, and its cancel.
#include "lib/command.hpp"

namespace tidemoor::cmd {

// Distributions that ship their own updates build with TIDEMOOR_SELF_UPDATE=OFF: the check then
// answers that no update is offered and no download can start.
#ifndef TIDEMOOR_SELF_UPDATE
#define TIDEMOOR_SELF_UPDATE 1
#endif
inline constexpr bool kSelfUpdate = TIDEMOOR_SELF_UPDATE;
inline constexpr const char* kSelfUpdateOff =
    "aggiornamento automatico disattivato: gli aggiornamenti arrivano dal gestore dei pacchetti";

CmdResult check_update(AppState& state, const Args& args);
CmdResult install_update(AppState& state, const Args& args);
CmdResult cancel_update_download(AppState& state, const Args& args);

// Sends "update-progress" {received, total} to the page.
void emit_update_progress(AppState& state, uint64_t received, uint64_t total);
// Ends the program 1200 ms after a launch: commands stop, running work is told to stop, the
// pools are joined and the process exits with code 0.
void exit_after_update(AppState& state);

}  // namespace tidemoor::cmd
