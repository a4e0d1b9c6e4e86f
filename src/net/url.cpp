/*
 * Parses, joins and prints addresses through libcurl's URL handles, each of which lives for one
 * call. Functions that read a URL go through parsed, which gives a null handle on failure, then
 * copy the pieces they need out with url_part. request_address works on the raw characters instead
 * and parses nothing.
 */
#include "net/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tidemoor::net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;
// Schemes libcurl cannot transfer parse too, so parse_web_url has to check the scheme itself.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;

std::optional<std::string> url_part(const Url& u, CURLUPart part) {
    char* out = nullptr;
    // A part the URL lacks, such as a port, comes back as an error code and so as nullopt. The
    // text belongs to libcurl and is copied before curl_free.
    if (curl_url_get(u.get(), part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// Parses `address` (and then `ref` relative to it, when given) into a fresh handle.
Url parsed(std::string_view address, std::optional<std::string_view> ref = std::nullopt) {
    Url u(curl_url());
    if (!u) return u;
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(address).c_str(), kUrlFlags) != CURLUE_OK)
        return nullptr;
    // Setting a URL on a handle that already holds one resolves the new text against it: base path
    // /x/y with "z" gives /x/z.
    if (ref &&
        curl_url_set(u.get(), CURLUPART_URL, std::string(*ref).c_str(), kUrlFlags) != CURLUE_OK)
        return nullptr;
    return u;
}

}  // namespace

std::optional<std::string> parse_url(std::string_view address) {
    Url u = parsed(address);
    if (!u) return std::nullopt;
    return url_part(u, CURLUPART_URL);
}

std::optional<std::string> parse_web_url(std::string_view address) {
    Url u = parsed(address);
    if (!u) return std::nullopt;
    auto scheme = url_part(u, CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    return url_part(u, CURLUPART_URL);
}

std::optional<std::string> join_url(std::string_view base, std::string_view ref) {
    Url u = parsed(base, ref);
    if (!u) return std::nullopt;
    return url_part(u, CURLUPART_URL);
}

std::string request_address(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> site_root(std::string_view address) {
    Url u = parsed(address);
    if (!u) return std::nullopt;
    auto scheme = url_part(u, CURLUPART_SCHEME);
    auto host = url_part(u, CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    // A user name or password in the address is not carried over.
    std::string root = *scheme + "://" + *host;
    // Only a port written in the address is answered here.
    if (auto port = url_part(u, CURLUPART_PORT)) {
        // A default counts only for its own scheme: https with 443 loses the port, https with 80
        // keeps ":80".
        const bool is_default =
            (*scheme == "http" && *port == "80") || (*scheme == "https" && *port == "443");
        if (!is_default) root += ":" + *port;
    }
    return root;
}

}  // namespace tidemoor::net
