#pragma once
// Ends the fuzz run when a text that must be valid UTF-8 is not.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "text/text.hpp"

inline void require_utf8(std::string_view s, const char* what) {
    if (!tidemoor::text::is_valid_utf8(s)) {
        std::fprintf(stderr, "invalid UTF-8 in %s\n", what);
        std::abort();
    }
}
