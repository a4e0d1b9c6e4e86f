#pragma once
// Finding a site's icon: the icon links of a page, the type of a downloaded icon and the
// address helpers of the search. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidemoor::favicon {

// The site page scanned for icon links, and one icon file, at most (bytes; equal passes).
inline constexpr size_t kPageLimit = 512 * 1024;
inline constexpr size_t kIconLimit = 256 * 1024;
// Link candidates tried at most besides the two "/favicon.ico" fall-backs.
inline constexpr size_t kMaxLinkCandidates = 10;

// Whether an address is a "data:" one (scheme compared without case).
bool is_data_url(std::string_view address);

// The absolute addresses of a page's icon links: rel "icon" links in document order, then
// "apple-touch-icon*" ones; only http, https and data addresses; duplicates kept.
std::vector<std::string> extract_icon_links(std::string_view page, std::string_view base);

// Whether the list holds exactly this text.
bool contains_url(const std::vector<std::string>& list, std::string_view address);

// The icon type of a body: by its signature, else by the declared type when that is an
// accepted image type other than SVG. Nothing for fewer than 16 bytes.
std::optional<std::string> sniff_icon_mime(std::string_view declared, std::string_view bytes);

}  // namespace tidemoor::favicon
