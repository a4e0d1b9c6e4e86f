#pragma once
// The application's identity and its one window, fixed at build time.
#include <cstdint>
#include <string>
#include <string_view>

#include "paths/instance.hpp"

namespace tidemoor::host {

inline constexpr const char* kProductName = "Tidemoor";
inline constexpr const char* kVersion = TIDEMOOR_VERSION;
// The icon and the desktop entry carry this name; the bus name of a running instance adds a
// suffix for a data folder other than the default one (paths::application_id).
inline constexpr const char* kApplicationId = paths::kApplicationId;
// The program's icon compiled into it, laid out as the hicolor theme (16x16/apps/ID.png ...);
// its name is the application id, as in the installed theme and the desktop entry.
inline constexpr const char* kIconResourcePath = "/eu/varnholt/Tidemoor/icons";

// The page's own origin: one scheme, one fixed host.
inline constexpr const char* kAppScheme = "tidemoor";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppOrigin = "tidemoor://app";

struct WindowEntry {
    const char* label;
    const char* page;
    int width, height;          // logical pixels
    int min_width, min_height;  // logical pixels
    // The window manager places the window: GTK 4 has no way to centre it.
    uint8_t background[3];  // opaque RGB, shown before the page draws
};

inline constexpr WindowEntry kMainWindow{"main", "index.html",      1200, 750, 760,
                                         480,    {0x26, 0x26, 0x26}};

// "Tidemoor 0.31.0", with " [Portable]" in portable mode; the page retitles it later.
inline std::string window_title(bool portable) {
    std::string t = std::string(kProductName) + " " + kVersion;
    if (portable) t += " [Portable]";
    return t;
}

// True for an address of the page's own origin.
inline bool is_app_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri), origin(kAppOrigin);
    return u.size() > origin.size() && u.substr(0, origin.size()) == origin &&
           u[origin.size()] == '/';
}

}  // namespace tidemoor::host
