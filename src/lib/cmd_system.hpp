#pragma once
// Media saving, the system language and opening links.
#include "lib/command.hpp"

namespace tidemoor::cmd {

inline constexpr const char* kBadDataUrl = "indirizzo data: non valido";
inline constexpr const char* kUnsupportedUrl = "indirizzo non supportato: ";
inline constexpr const char* kMediaTooLarge = "file multimediale troppo grande: oltre ";
// The folder, in the data folder, where saves, exports and moves in progress record their
// temporary files (see platform::TempClaim), so that those of a killed process are removed
// later.
inline constexpr const char* kSavesRegistry = "staged-saves";

CmdResult save_media(AppState& state, const Args& args);
CmdResult system_language(AppState& state, const Args& args);
CmdResult open_url(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
