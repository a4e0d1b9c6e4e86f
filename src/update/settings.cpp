/*
 * Assembles the updater's settings from two values fixed at compile time: the host becomes an
 * https base address, and the key list is split into strings.
 */
#include "update/settings.hpp"

#include <string_view>

#ifndef TIDEMOOR_UPDATE_HOST
#define TIDEMOOR_UPDATE_HOST ""
#endif
#ifndef TIDEMOOR_UPDATE_PUBLIC_KEYS
#define TIDEMOOR_UPDATE_PUBLIC_KEYS ""
#endif

namespace tidemoor::update {

UpdateSettings built_in_update_settings() {
    UpdateSettings s;
    s.base = std::string("https://") + TIDEMOOR_UPDATE_HOST;
    // Comma-separated in the build setting.
    std::string_view keys = TIDEMOOR_UPDATE_PUBLIC_KEYS;
    while (!keys.empty()) {
        size_t comma = keys.find(',');
        std::string_view one = keys.substr(0, comma);
        // Empty items are dropped, so "a,,b," gives just "a" and "b"; blanks around an item are
        // kept.
        if (!one.empty()) s.public_keys.emplace_back(one);
        if (comma == std::string_view::npos) break;
        keys.remove_prefix(comma + 1);
    }
    return s;
}

}  // namespace tidemoor::update
