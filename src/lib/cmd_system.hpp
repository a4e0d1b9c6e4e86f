#pragma once
// Media saving, the system language and opening links.
#include "lib/command.hpp"

namespace tidemoor::cmd {

inline constexpr const char* kBadDataUrl = "indirizzo data: non valido";
inline constexpr const char* kUnsupportedUrl = "indirizzo non supportato: ";

CmdResult save_media(AppState& state, const Args& args);
CmdResult system_language(AppState& state, const Args& args);
CmdResult open_url(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
