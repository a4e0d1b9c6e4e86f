#pragma once
// Address parsing and joining on libcurl's URL parser (RFC 3986).
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::net {

// The address as libcurl prints it when it parses as an absolute URL (any scheme).
std::optional<std::string> parse_url(std::string_view address);
// The same, only for http and https URLs.
std::optional<std::string> parse_web_url(std::string_view address);
// `ref` joined onto the absolute `base` as libcurl prints it, or nothing.
std::optional<std::string> join_url(std::string_view base, std::string_view ref);
// The address as the client sends it: every blank, for which the URL syntax has no place but
// which addresses copied by hand or written into a description hold, as "%20".
std::string request_address(std::string_view address);
// "scheme://host" of an absolute URL, with ":port" when the address names a port other than
// its scheme's default (80 for http, 443 for https); nothing without a host.
std::optional<std::string> site_root(std::string_view address);

}  // namespace tidemoor::net
