/*
 * Reduces the locale variables to one language tag: locale_name picks the raw value, then
 * preferred_ui_language cuts and rewrites it, with an empty string standing for "no preference".
 */
#include "platform/language.hpp"

#include <algorithm>
#include <string_view>

namespace tidemoor::platform {

namespace {

// LANGUAGE is a colon list in order of preference; empty entries carry no language.
std::string first_list_entry(std::string_view list) {
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view entry = list.substr(0, colon);
        if (!entry.empty()) return std::string(entry);
        if (colon == std::string_view::npos) break;
        // Drops the empty entry with its colon, so "::de:fr" yields "de" on the third round.
        list.remove_prefix(colon + 1);
    }
    return {};
}

std::string locale_name(const Environment& env) {
    if (auto v = env.get("LANGUAGE")) {
        std::string first = first_list_entry(*v);
        // A LANGUAGE made only of colons falls through to the variables below.
        if (!first.empty()) return first;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = env.get(name); v && !v->empty()) return *v;
    return {};
}

}  // namespace

std::string preferred_ui_language(const Environment& env) {
    std::string name = locale_name(env);
    // language[_territory][.codeset][@modifier]
    if (size_t cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
    // Compared after the cut, so "C.UTF-8" counts as "C" too.
    if (name == "C" || name == "POSIX") return {};
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

}  // namespace tidemoor::platform
