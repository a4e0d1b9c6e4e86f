#pragma once
// The front end carried inside the executable: each file of ui/ as one brotli stream.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tidemoor::assets {

struct Asset {
    const char* path;  // "/" + path below ui/, e.g. "/index.html"
    const unsigned char* data;
    size_t size;
};

std::span<const Asset> table();

// Exact, case-sensitive lookup, decompressed; nothing for a miss.
std::optional<std::string> load(std::string_view path);
// The content type for a path's extension.
std::string content_type(std::string_view path);
// The Content-Security-Policy header both hosts send with a path, or nothing. Only the page
// itself carries one: the scripts it loads are files of its own origin, never inline text.
std::optional<std::string_view> content_security_policy(std::string_view path);

}  // namespace tidemoor::assets
