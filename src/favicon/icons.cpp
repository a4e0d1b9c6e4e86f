#include "favicon/icons.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "favicon/codecs.hpp"
#include "net/url.hpp"
#include "text/text.hpp"

namespace tidemoor::favicon {

using net::join_url;
using net::parse_web_url;

namespace {

// Unicode white space, as the patterns' "\s" means it.
// Unicode white space, as the patterns' "\s" means it.
#define TIDEMOOR_SPACE_CHARS \
    R"re(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})re"

struct LinkPatterns {
    // RE2's \b is ASCII; the Unicode boundary is checked by hand around each match.
    RE2 link{R"re((?is)<link\b[^>]*>)re"};
    RE2 attr{R"re((?is)\b(rel|href|sizes)[)re" TIDEMOOR_SPACE_CHARS
             R"re(]*=[)re" TIDEMOOR_SPACE_CHARS
             R"re(]*("([^"]*)"|'([^']*)'|([^>)re" TIDEMOOR_SPACE_CHARS R"re(]+)))re"};
    // Where a match of each may start: a short literal, so finding the next one costs only
    // the distance to it.
    RE2 link_start{R"re((?i)<link)re"};
    RE2 attr_start{R"re((?i)rel|href|sizes)re"};
};

const LinkPatterns& patterns() {
    static const LinkPatterns p;
    return p;
}

// Unicode \w: alphabetic, marks, decimal digits, connector punctuation, joiners.
bool is_word_cp(UChar32 c) {
    if (c < 0) return false;
    if (u_isUAlphabetic(c) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL)) return true;
    const int8_t t = u_charType(c);
    return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
           t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

bool word_before(std::string_view s, size_t pos) {
    if (pos == 0) return false;
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
    return is_word_cp(c);
}

bool word_at(std::string_view s, size_t pos) {
    if (pos >= s.size()) return false;
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    return is_word_cp(c);
}

// Every match of `re` in `text` whose ASCII \b is also a Unicode word boundary; `boundary`
// names where, relative to the match start, the boundary lies. Candidate starts come from
// `start` and each is tried anchored, so a start that fails costs only its own attempt and
// the scan stays linear: restarting an unanchored search one byte after each refused match
// rescanned the rest of the page every time.
// `hopeless(at)` tells, after a failed attempt at `at`, that no later start can match either.
template <size_t N, class F, class H>
void for_each_match(const RE2& re, const RE2& start, std::string_view text, size_t boundary,
                    H&& hopeless, F&& f) {
    const re2::StringPiece all(text.data(), text.size());
    re2::StringPiece groups[N];
    re2::StringPiece found;
    size_t pos = 0;
    while (pos < text.size() && start.Match(all, pos, text.size(), RE2::UNANCHORED, &found, 1)) {
        const size_t at = static_cast<size_t>(found.data() - text.data());
        const size_t edge = at + boundary;
        if (word_before(text, edge) == word_at(text, edge)) {  // not a Unicode boundary
            pos = at + 1;
            continue;
        }
        if (!re.Match(all, at, text.size(), RE2::ANCHOR_START, groups, static_cast<int>(N))) {
            if (hopeless(at)) return;
            pos = at + 1;
            continue;
        }
        f(groups);
        pos = at + std::max<size_t>(groups[0].size(), 1);
    }
}

// The pieces of `s` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t start = -1;
    for (int32_t i = 0; i < n;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            out.push_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0) out.push_back(s.substr(static_cast<size_t>(start)));
    return out;
}

}  // namespace

bool is_data_url(std::string_view address) {
    return address.size() >= 5 && text::iequals_ascii(address.substr(0, 5), "data:");
}

std::vector<std::string> extract_icon_links(std::string_view page, std::string_view base) {
    const LinkPatterns& p = patterns();
    std::vector<std::string> icons, touch;
    // A link that fails with its boundary in place has no ">" after it (or, rarely, a
    // Unicode case variant of a letter that RE2's ASCII \b refuses): without a ">" no later
    // link can close either.
    size_t next_close = 0;
    auto no_close_after = [&](size_t at) {
        if (next_close != std::string_view::npos && next_close <= at)
            next_close = page.find('>', at);
        return next_close == std::string_view::npos;
    };
    for_each_match<1>(
        p.link, p.link_start, page, 5, no_close_after, [&](const re2::StringPiece* m) {
            const std::string_view tag(m[0].data(), m[0].size());
            std::optional<std::string> rel, href;
            for_each_match<6>(
                p.attr, p.attr_start, tag, 0, [](size_t) { return false; },
                [&](const re2::StringPiece* g) {
                    const std::string name =
                        text::to_lower_ascii(std::string_view(g[1].data(), g[1].size()));
                    const re2::StringPiece& v = g[3].data() ? g[3] : g[4].data() ? g[4] : g[5];
                    const std::string_view value(v.data() ? v.data() : "", v.size());
                    if (name == "href") {
                        href = std::string(text::trim(value));
                        text::replace_all(*href, "&amp;", "&");
                    } else if (name == "rel") {
                        rel = text::to_lower_ascii(value);
                    }
                });
            if (!rel || !href || href->empty()) return;
            int priority = -1;
            for (std::string_view token : split_white_space(*rel)) {
                if (token == "icon") {
                    priority = 0;
                    break;
                }
                if (token.starts_with("apple-touch-icon")) priority = 1;
            }
            if (priority < 0) return;
            std::optional<std::string> address;
            if (is_data_url(*href)) {
                // A data: address is absolute whatever the base; libcurl does not parse it.
                address = "data:" + href->substr(5);
            } else {
                address = join_url(base, *href);
                if (address) address = parse_web_url(*address);
            }
            if (!address) return;
            (priority == 0 ? icons : touch).push_back(std::move(*address));
        });
    icons.insert(icons.end(), std::make_move_iterator(touch.begin()),
                 std::make_move_iterator(touch.end()));
    return icons;
}

bool contains_url(const std::vector<std::string>& list, std::string_view address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

std::optional<std::string> sniff_icon_mime(std::string_view declared, std::string_view b) {
    if (b.size() < 16) return std::nullopt;
    auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
    using namespace std::string_view_literals;
    if (starts("\x00\x00\x01\x00"sv)) return "image/x-icon";
    if (starts("\x89PNG"sv)) return "image/png";
    if (starts("GIF8")) return "image/gif";
    if (starts("\xFF\xD8"sv)) return "image/jpeg";
    if (starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (text::to_lower_ascii(text::repair_utf8(b.substr(0, 512))).find("<svg") != std::string::npos)
        return "image/svg+xml";
    auto mime = normalize_icon_mime(declared);
    if (!mime || *mime == "image/svg+xml") return std::nullopt;
    return std::string(*mime);
}

}  // namespace tidemoor::favicon
