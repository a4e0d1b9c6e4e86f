#pragma once
// The names a download takes in the download folder.
#include <string>
#include <string_view>

namespace tidemoor::update {

inline constexpr std::string_view kFallbackName = "tidemoor-update";

// The last segment of the address's path as written (escapes kept), every character other
// than ASCII letters, digits, "-", "." and "_" made one "_", leading dots dropped; the
// fallback name when nothing is left or the address does not parse.
std::string download_file_name(std::string_view url);

// The partial file's name: the extension replaced by "part" (added when there is none); a
// name that would not change ("x.part") gets ".part" appended.
std::string partial_file_name(std::string_view name);

// The extension (after the last dot) in ASCII lower case; empty when there is none.
std::string lower_extension(std::string_view name);

}  // namespace tidemoor::update
