#pragma once
// Small text helpers shared by the core (Unicode-aware where the callers need it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tidemoor::text {

// Removes Unicode white space (ICU's White_Space property) at both ends.
std::string_view trim(std::string_view s);
// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view s);
// Shortens `s` to at most `max` bytes without cutting a character of well-formed UTF-8 in two.
void cut_utf8(std::string& s, size_t max);
// ASCII digit test, ASCII lower case of one byte, and a hex digit's value (-1 for none).
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// ASCII-only case-insensitive comparison.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);
// Appends the UTF-8 form of a code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t cp);
// Every occurrence of `from` (not empty) replaced by `to`, left to right, never rescanning what
// was written.
void replace_all(std::string& s, std::string_view from, std::string_view to);
// Lines split at "\n", a "\r" before it dropped; a final line break opens no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence.
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);

// Sane lengths, in bytes, of texts taken from outside input (feeds, OPML files, other
// libraries) before they are stored: longer ones are cut at a character boundary.
inline constexpr size_t kMaxTitleBytes = 2048;         // titles, names, authors
inline constexpr size_t kMaxAddressBytes = 8192;       // feed, site and article addresses
inline constexpr size_t kMaxDescriptionBytes = 16384;  // a feed's description
inline std::string_view bounded_title(std::string_view s) {
    return utf8_prefix(s, kMaxTitleBytes);
}
inline std::string_view bounded_address(std::string_view s) {
    return utf8_prefix(s, kMaxAddressBytes);
}
inline std::string_view bounded_description(std::string_view s) {
    return utf8_prefix(s, kMaxDescriptionBytes);
}

// A size for a message: "1 GiB", "32 MiB", or "N byte" when it is not a whole number of either.
std::string size_text(uint64_t bytes);

// The index just past "<!DOCTYPE ...>" (internal subset included) that starts at `i`.
size_t skip_doctype(std::string_view s, size_t i);
// The current local time as "%Y-%m-%d %H:%M".
std::string local_stamp();

}  // namespace tidemoor::text
