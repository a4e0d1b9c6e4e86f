/*
 * Turns a link found in a feed into an absolute address by joining it to the base, handing back
 * the trimmed link whenever no join is possible.
 */
#include "fetch/url.hpp"

#include "net/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

// A letter first, then letters, digits, "+", "-" or "." up to a colon: "mailto:x" passes, while
// "/a:b" and "//host/x" fail and get joined.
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
    const std::string_view b = text::trim(base);
    if (b.empty() || !has_scheme(b)) return ref;
    return net::join_url(b, ref).value_or(ref);
}

}  // namespace tidemoor::fetch
