#pragma once
// Moving subscriptions and whole libraries in and out: OPML files and library files.
#include "lib/command.hpp"

namespace tidemoor::cmd {

inline constexpr const char* kCategoryNotFound = "Categoria non trovata.";
inline constexpr const char* kRefreshRunning =
    "aggiornamento dei feed in corso: riprova al termine";
inline constexpr const char* kExportOntoLibrary =
    "destinazione non valida: è la libreria aperta o uno dei suoi file";

// Larger than any subscription list; a bigger file is refused unread.
inline constexpr size_t kOpmlMaxBytes = size_t{64} << 20;

CmdResult export_opml(AppState& state, const Args& args);
CmdResult import_opml(AppState& state, const Args& args);
CmdResult export_db(AppState& state, const Args& args);
CmdResult validate_db(AppState& state, const Args& args);
CmdResult import_db(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
