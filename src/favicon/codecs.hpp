#pragma once
// Icon types, icon data URLs and the decoder of "data:" addresses. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::favicon {

// The image types the page accepts as icons, in this order.
inline constexpr std::string_view kIconMimeTypes[] = {
    "image/x-icon",  "image/vnd.microsoft.icon",
    "image/png",     "image/gif",
    "image/jpeg",    "image/webp",
    "image/svg+xml", "image/bmp",
    "image/avif",
};

// The accepted type a declared type stands for (parameters dropped, trimmed, lower-cased,
// "image/jpg" read as "image/jpeg"), or nothing.
std::optional<std::string_view> normalize_icon_mime(std::string_view declared);

// "data:{type};base64,{standard base64 of bytes}"; a type that is not accepted is "image/png".
std::string icon_data_url(std::string_view declared, std::string_view bytes);

// The bytes of a "data:" address, given the text after "data:". A header ending in
// ";base64" selects lenient base64 (blanks and "=" ignored, standard and URL-safe alphabets),
// any other header percent-decoding. Nothing when there is no comma or a base64 payload holds
// a character outside both alphabets.
std::optional<std::string> decode_data_url(std::string_view after_scheme);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

}  // namespace tidemoor::favicon
