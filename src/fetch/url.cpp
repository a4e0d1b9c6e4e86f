#include "fetch/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "lib/text.hpp"

namespace tidemoor::fetch {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool has_scheme(std::string_view s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':') return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return false;
}

}  // namespace

std::string resolve_url(std::string_view base, std::string_view ref_in) {
    const std::string ref(text::trim(ref_in));
    // Absolute addresses stay byte for byte as the feed wrote them; libcurl would normalise them.
    if (ref.empty() || has_scheme(ref)) return ref;
    const std::string b(text::trim(base));
    if (b.empty() || !has_scheme(b)) return ref;
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return ref;
    constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), kFlags) != CURLUE_OK) return ref;
    if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), kFlags) != CURLUE_OK) return ref;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return ref;
    std::string joined(out);
    curl_free(out);
    return joined;
}

}  // namespace tidemoor::fetch
