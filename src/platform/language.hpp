#pragma once
// The user's preferred interface language, from the locale environment.
#include <string>

#include "platform/env.hpp"

namespace tidemoor::platform {

// The first non-empty of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG, without
// ".codeset" and "@modifier" and with "_" written "-" ("es_ES.UTF-8" -> "es-ES"). The C and
// POSIX locales, and an environment without any of them, answer "".
std::string preferred_ui_language(const Environment& env);

}  // namespace tidemoor::platform
