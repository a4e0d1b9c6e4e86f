#include "search/sk_match.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.hpp"

namespace tidemoor::search {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0x8080808080808080ULL) == 0;
}

// Well-formed UTF-8 (no surrogates, no overlongs); bodies are mostly ASCII, hence the
// 32- and eight-bytes-at-a-time skips.
bool valid_utf8(std::string_view s) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (n - i >= 32) {
            uint64_t w[4];
            std::memcpy(w, p + i, sizeof w);
            if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) {
                i += 32;
                continue;
            }
        }
        if (n - i >= 8 && is_ascii_word(p + i)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(p[i]) < 0x80) {
            ++i;
            continue;
        }
        // Sequences are at most 4 bytes, so a 32-bit window around `i` is enough for U8_NEXT.
        const size_t len = std::min<size_t>(n - i, 4);
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(p + i), j, static_cast<int32_t>(len), c);
        if (c < 0) return false;
        i += static_cast<size_t>(j);
    }
    return true;
}

using text::append_utf8;

// The full lower-case mapping of one code point, taken on its own: no context rules apply, so
// a final capital sigma becomes U+03C3 like any other. Taken alone, the full mapping equals the
// simple one for every code point but U+0130, which becomes "i" + U+0307; the simple mapping
// is a table look-up where the full one goes through a string conversion.
void append_lower(std::string& out, char32_t c) {
    if (c == 0x0130) {
        out += "i\xCC\x87";
        return;
    }
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

struct NamedRef {
    std::string_view name;
    char32_t ch;
};

// The named character references that the search understands (matched case-sensitively).
constexpr NamedRef kNamedRefs[] = {
    {"lt", U'<'},       {"gt", U'>'},       {"amp", U'&'},      {"reg", 0x00AE},
    {"deg", 0x00B0},    {"quot", U'"'},     {"apos", U'\''},    {"nbsp", U' '},
    {"euro", 0x20AC},   {"copy", 0x00A9},   {"bull", 0x2022},   {"auml", 0x00E4},
    {"ouml", 0x00F6},   {"uuml", 0x00FC},   {"Auml", 0x00C4},   {"Ouml", 0x00D6},
    {"Uuml", 0x00DC},   {"euml", 0x00EB},   {"iuml", 0x00EF},   {"laquo", 0x00AB},
    {"raquo", 0x00BB},  {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"times", 0x00D7},
    {"szlig", 0x00DF},  {"acirc", 0x00E2},  {"ecirc", 0x00EA},  {"icirc", 0x00EE},
    {"ocirc", 0x00F4},  {"ucirc", 0x00FB},  {"aring", 0x00E5},  {"aelig", 0x00E6},
    {"hellip", 0x2026}, {"middot", 0x00B7}, {"agrave", 0x00E0}, {"aacute", 0x00E1},
    {"egrave", 0x00E8}, {"eacute", 0x00E9}, {"igrave", 0x00EC}, {"iacute", 0x00ED},
    {"ograve", 0x00F2}, {"oacute", 0x00F3}, {"ugrave", 0x00F9}, {"uacute", 0x00FA},
    {"Agrave", 0x00C0}, {"Egrave", 0x00C8}, {"Eacute", 0x00C9}, {"Igrave", 0x00CC},
    {"Ograve", 0x00D2}, {"Ugrave", 0x00D9}, {"ccedil", 0x00E7}, {"Ccedil", 0x00C7},
    {"ntilde", 0x00F1}, {"Ntilde", 0x00D1}, {"atilde", 0x00E3}, {"otilde", 0x00F5},
    {"oslash", 0x00F8},
};
static_assert(std::size(kNamedRefs) == 61);

std::optional<char32_t> named_ref(std::string_view name) {
    for (const auto& r : kNamedRefs)
        if (r.name[0] == name[0] && r.name == name) return r.ch;
    return std::nullopt;
}

// "#233", "#xE9", "#XE9": a Unicode scalar value, or nothing.
std::optional<char32_t> numeric_ref(std::string_view name) {
    std::string_view digits = name.substr(1);
    unsigned base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int d = base == 16 ? text::hex_digit(c) : (text::is_digit(c) ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        value = value * base + static_cast<unsigned>(d);
        if (value > UINT32_MAX) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// Byte tables for the ASCII fast path: plain = ASCII and not white space for the normaliser.
constexpr auto kAsciiPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x80; ++c)
        t[c] = !(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ');
    return t;
}();
constexpr auto kAsciiLower = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Tags that sit inside a line of text: they neither write nor owe a blank.
constexpr std::string_view kInlineTags[] = {
    "a",    "b",    "i",    "q",    "s",    "u",     "em",     "tt",     "big",  "sub",
    "sup",  "del",  "ins",  "kbd",  "var",  "bdi",   "bdo",    "span",   "mark", "code",
    "abbr", "font", "cite", "samp", "time", "small", "strong", "strike",
};
static_assert(std::size(kInlineTags) == 28);

// A tag name of up to 7 bytes as one number, lower-cased, so a look-up compares integers.
constexpr uint64_t tag_key(std::string_view name) {
    uint64_t key = name.size();
    for (char c : name)
        key = (key << 8) | static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key;
}

constexpr auto kInlineKeys = [] {
    std::array<uint64_t, std::size(kInlineTags)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = tag_key(kInlineTags[i]);
    return keys;
}();

bool is_inline_tag(std::string_view name) {
    if (name.size() > 6) return false;
    const uint64_t key = tag_key(name);
    for (uint64_t k : kInlineKeys)
        if (k == key) return true;
    return false;
}

// Position of the first "</" followed by `name` (ASCII case-insensitively) at or after `from`.
size_t find_closing(std::string_view body, size_t from, std::string_view name) {
    for (size_t p = body.find("</", from); p != std::string_view::npos;
         p = body.find("</", p + 1)) {
        std::string_view after = body.substr(p + 2);
        if (after.size() >= name.size() && text::iequals_ascii(after.substr(0, name.size()), name))
            return p;
    }
    return std::string_view::npos;
}

std::optional<std::string_view> text_arg(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p) return std::string_view();
    return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

void sk_match_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 4) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    bool m =
        sk_match_texts(text_arg(argv[0]), text_arg(argv[1]), text_arg(argv[2]), text_arg(argv[3]));
    sqlite3_result_int(ctx, m ? 1 : 0);
}

}  // namespace

bool is_search_space(char32_t c) {
    if (c < 0x80) return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

void push_search_char(SearchText& target, char32_t c) {
    if (is_search_space(c)) {
        target.pending_space = true;
        return;
    }
    if (target.pending_space) {
        if (!target.text.empty()) target.text.push_back(' ');
        target.pending_space = false;
    }
    if (c < 0x80) {
        target.text.push_back(text::lower_ascii(static_cast<char>(c)));
        return;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    append_lower(target.text, c);
}

namespace {

#if defined(__SSE2__)
// 16 bytes of ASCII lower-cased with each white-space byte made a blank, and the mask of the
// white-space bytes.
inline int lower_block(const uint8_t* p, char* out) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(c, _mm_set1_epi8('Z' + 1)));
    const __m128i lowered = _mm_add_epi8(c, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
    // Tab, line feed, form feed, carriage return and blank; not U+000B.
    const __m128i controls = _mm_andnot_si128(
        _mm_cmpeq_epi8(c, _mm_set1_epi8('\v')),
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('\t' - 1)),
                      _mm_cmplt_epi8(c, _mm_set1_epi8('\r' + 1))));
    const __m128i space = _mm_or_si128(controls, _mm_cmpeq_epi8(c, _mm_set1_epi8(' ')));
    const __m128i result = _mm_or_si128(_mm_andnot_si128(space, lowered),
                                        _mm_and_si128(space, _mm_set1_epi8(' ')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    return _mm_movemask_epi8(space);
}
#endif

// Appends a run of ASCII: lower-cased, every run of white space one owed blank. The output is
// never longer than the run, so it is written through a pointer into room made up front.
// Blocks of 16 bytes whose white space is all single blanks inside the block are copied as
// they are lower-cased; other bytes go one at a time, without branches: each stores a blank and
// its lower case at the write position and moves it on only as far as it writes.
void append_ascii_run(SearchText& target, const uint8_t* p, size_t n) {
    const size_t old = target.text.size();
    bool pending = target.pending_space;
    bool empty = old == 0;
    target.text.resize_and_overwrite(old + n + 16, [&](char* buf, size_t) {
        char* out = buf + old;
        size_t k = 0;
#if defined(__SSE2__)
        while (k + 16 <= n) {
            if (pending && !empty) *out++ = ' ';  // owed before a block that starts with text
            const int spaces = lower_block(p + k, out);
            const bool simple = (spaces & 1) == 0 && (spaces & 0x8000) == 0 &&
                                (spaces & (spaces << 1)) == 0;
            if (!simple) {
                if (pending && !empty) --out;  // the scalar loop writes it itself
                break;
            }
            out += 16;
            k += 16;
            pending = false;
            empty = false;
        }
#endif
        for (; k < n; ++k) {
            const uint8_t c = p[k];
            const bool space = !kAsciiPlain[c];
            *out = ' ';
            out += pending && !space && !empty;
            *out = kAsciiLower[c];
            out += !space;
            empty = empty && space;
            pending = space;
        }
        return static_cast<size_t>(out - buf);
    });
    target.pending_space = pending;  // the run ended in white space, or owed and wrote nothing
}

}  // namespace

void normalize_search_text(SearchText& target, std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            size_t end = i + 1;
            while (end + 8 <= n && is_ascii_word(reinterpret_cast<const char*>(p + end))) end += 8;
            while (end < n && p[end] < 0x80) ++end;
            append_ascii_run(target, p + i, end - i);
            i = end;
            continue;
        }
        const size_t len = std::min<size_t>(n - i, 4);
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(p + i, j, static_cast<int32_t>(len), c);
        push_search_char(target, c < 0 ? kReplacement : static_cast<char32_t>(c));
        i += static_cast<size_t>(j);
    }
}

std::string normalized_search_text(std::string_view text) {
    SearchText t;
    normalize_search_text(t, text);
    return std::move(t.text);
}

void decode_entities_into(SearchText& target, std::string_view run) {
    for (;;) {
        const size_t amp = run.find('&');
        if (amp == std::string_view::npos) {
            normalize_search_text(target, run);
            return;
        }
        normalize_search_text(target, run.substr(0, amp));
        run.remove_prefix(amp + 1);
        // The name ends at a ";" within the next 11 bytes and is 1 to 10 bytes long.
        const size_t semi = run.substr(0, 11).find(';');
        std::optional<char32_t> decoded;
        if (semi != std::string_view::npos && semi >= 1) {
            std::string_view name = run.substr(0, semi);
            decoded = name[0] == '#' ? numeric_ref(name) : named_ref(name);
        }
        if (decoded) {
            push_search_char(target, *decoded);
            run.remove_prefix(semi + 1);
        } else {
            // A literal "&": the would-be name that follows is read as ordinary text.
            push_search_char(target, U'&');
        }
    }
}

namespace {

// Looks for `needle` in the text written since `checked` (and the bytes before it that a match
// may start in). Text is only ever appended, so a match found early stays a match.
struct EarlyMatch {
    std::string_view needle;
    size_t checked = 0;

    bool found_in(const std::string& text) {
        if (needle.empty() || text.size() < checked + 256) return false;
        const size_t from = checked >= needle.size() ? checked - (needle.size() - 1) : 0;
        checked = text.size();
        return std::string_view(text).substr(from).find(needle) != std::string_view::npos;
    }
};

// The visible text of an HTML body; with a needle, it stops as soon as the text holds it and
// answers true.
bool visible_text_until(SearchText& target, std::string_view body, EarlyMatch& match) {
    size_t pos = 0;
    while (pos < body.size()) {
        if (match.found_in(target.text)) return true;
        const size_t lt = body.find('<', pos);
        if (lt == std::string_view::npos) {
            decode_entities_into(target, body.substr(pos));
            return false;
        }
        decode_entities_into(target, body.substr(pos, lt - pos));
        if (body.size() - lt >= 4 && body[lt + 1] == '!' && body[lt + 2] == '-' &&
            body[lt + 3] == '-') {
            // Searched from the "<" itself, so "<!-->" is already a whole comment.
            const size_t end = body.find("-->", lt);
            if (end == std::string_view::npos) return false;
            pos = end + 3;
            continue;
        }
        const size_t gt = body.find('>', lt + 1);
        if (gt == std::string_view::npos) return false;
        std::string_view inner = body.substr(lt + 1, gt - lt - 1);
        const bool closing = !inner.empty() && inner[0] == '/';
        size_t start = inner.find_first_not_of('/');
        if (start == std::string_view::npos) start = inner.size();
        size_t stop = start;
        while (stop < inner.size() && is_ascii_alnum(inner[stop])) ++stop;
        const std::string_view name = inner.substr(start, stop - start);
        pos = gt + 1;
        if (name.empty() || is_inline_tag(name)) continue;
        target.pending_space = true;
        if (!closing && (text::iequals_ascii(name, "script") || text::iequals_ascii(name, "style"))) {
            const size_t close = find_closing(body, pos, name);
            if (close == std::string_view::npos) return false;
            const size_t close_gt = body.find('>', close + 2 + name.size());
            if (close_gt == std::string_view::npos) return false;
            pos = close_gt + 1;
        }
    }
    return false;
}

}  // namespace

void html_visible_text_into(SearchText& target, std::string_view body) {
    EarlyMatch never;
    visible_text_until(target, body, never);
}

bool sk_match_texts(std::optional<std::string_view> title, std::optional<std::string_view> content,
                    std::optional<std::string_view> summary,
                    std::optional<std::string_view> query) {
    if (!query || query->empty() || !valid_utf8(*query)) return true;
    auto usable = [](std::optional<std::string_view> v) -> std::string_view {
        return v && valid_utf8(*v) ? *v : std::string_view();
    };
    // Both buffers belong to the thread and keep their allocation between calls.
    thread_local SearchText title_text;
    thread_local SearchText content_text;

    title_text.clear();
    normalize_search_text(title_text, usable(title));
    if (title_text.text.find(*query) != std::string::npos) return true;

    std::string_view body = usable(content);
    if (text::trim(body).empty()) body = usable(summary);
    if (body.empty()) return false;
    content_text.clear();
    EarlyMatch match{*query};
    if (visible_text_until(content_text, body, match)) return true;
    return content_text.text.find(*query) != std::string::npos;
}

int register_search_function(sqlite3* db) {
    return sqlite3_create_function_v2(db, "sk_match", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, sk_match_fn, nullptr, nullptr, nullptr);
}

}  // namespace tidemoor::search
