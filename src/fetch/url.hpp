#pragma once
// Resolution of the relative addresses found in feeds.
#include <string>
#include <string_view>

namespace tidemoor::fetch {

// `ref` trimmed and joined to `base` (RFC 3986, through libcurl). An absolute `ref` comes back
// as written; when it cannot be joined (no usable base, malformed input) the trimmed `ref`.
std::string resolve_url(std::string_view base, std::string_view ref);

}  // namespace tidemoor::fetch
