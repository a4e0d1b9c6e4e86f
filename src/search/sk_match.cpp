#include "search/sk_match.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/text.hpp"

namespace tidemoor::search {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A two-byte sequence with a lead byte that cannot be overlong.
inline bool two_byte_sequence(const uint8_t* p, size_t avail) {
    return avail >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80;
}

// Well-formed UTF-8 (no surrogates, no overlongs); bodies are mostly ASCII, hence the skips of
// whole ASCII blocks and the short way for two-byte sequences.
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const int high = _mm_movemask_epi8(c);
            if (high == 0) {
                i += 16;
                continue;
            }
            i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        }
#endif
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (two_byte_sequence(p + i, n - i)) {
            i += 2;
            continue;
        }
        // Sequences are at most 4 bytes, so a window of 4 is enough for U8_NEXT.
        const size_t len = std::min<size_t>(n - i, 4);
        int32_t j = 0;
        UChar32 c;
        U8_NEXT(p + i, j, static_cast<int32_t>(len), c);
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

// Short names (up to 7 bytes) as one number each: the bytes, and the length in the top byte.
constexpr uint64_t add_to_key(uint64_t key, char c) {
    return (key << 8) | static_cast<uint8_t>(c);
}
constexpr uint64_t with_length(uint64_t key, size_t length) {
    return key | uint64_t{length} << 56;
}
constexpr uint64_t name_key(std::string_view name) {
    uint64_t key = 0;
    for (char c : name) key = add_to_key(key, c);
    return with_length(key, name.size());
}

// A fixed set of short names as a table of one slot per name: a multiplier, searched for at
// compile time, spreads their keys over the slots without a collision, so a look-up is one
// multiplication and one comparison.
template <size_t Slots>
struct NameSlots {
    static constexpr int kShift = 64 - std::bit_width(Slots - 1);
    uint64_t multiplier = 0;
    std::array<uint64_t, Slots> keys{};  // 0 for an empty slot: a key holds its length
    std::array<uint8_t, Slots> index{};

    constexpr size_t slot(uint64_t key) const { return (key * multiplier) >> kShift; }
    // The name's position in the list the table was made from, or -1.
    constexpr int find(uint64_t key) const {
        const size_t s = slot(key);
        return keys[s] == key ? index[s] : -1;
    }
};

template <size_t Slots, size_t N>
constexpr NameSlots<Slots> make_slots(const std::array<uint64_t, N>& keys) {
    static_assert(N < Slots && N <= 256 && Slots % 64 == 0);
    NameSlots<Slots> t;
    for (uint64_t m = 0x9E3779B97F4A7C15ULL;;
         m = m * 6364136223846793005ULL + 1442695040888963407ULL) {
        t.multiplier = m | 1;
        std::array<uint64_t, Slots / 64> used{};
        size_t i = 0;
        for (; i < N; ++i) {
            const size_t s = t.slot(keys[i]);
            if (used[s / 64] >> (s % 64) & 1) break;
            used[s / 64] |= uint64_t{1} << (s % 64);
        }
        if (i < N) continue;
        for (i = 0; i < N; ++i) {
            t.keys[t.slot(keys[i])] = keys[i];
            t.index[t.slot(keys[i])] = static_cast<uint8_t>(i);
        }
        return t;
    }
}

constexpr auto kNamedRefSlots = make_slots<512>([] {
    std::array<uint64_t, std::size(kNamedRefs)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = name_key(kNamedRefs[i].name);
    return keys;
}());

inline std::optional<char32_t> named_ref(std::string_view name) {
    if (name.size() > 6) return std::nullopt;
    const int i = kNamedRefSlots.find(name_key(name));
    if (i < 0) return std::nullopt;
    return kNamedRefs[i].ch;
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

constexpr auto kInlineSlots = make_slots<64>([] {
    std::array<uint64_t, std::size(kInlineTags)> keys{};
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = name_key(kInlineTags[i]);
    return keys;
}());

// Takes the key of a lower-cased name.
inline bool is_inline_tag(uint64_t key, size_t length) {
    return length <= 6 && kInlineSlots.find(with_length(key, length)) >= 0;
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

constexpr auto kAsciiSpace = [] {
    std::array<bool, 128> t{};
    for (char c : {'\t', '\n', '\f', '\r', ' '}) t[static_cast<uint8_t>(c)] = true;
    return t;
}();

// The lower case of a code point as a table entry: the UTF-8 bytes and their count, 0 for
// white space. Four bytes, so one copy writes it.
struct Lower {
    char bytes[3];
    uint8_t len;
};
static_assert(sizeof(Lower) == 4);

// Tables for U+0080 to U+07FF, where most non-ASCII letters of European text lie, made from
// push_search_char, and a bit for every three-byte code point (U+0800 to U+FFFF, surrogates
// aside) that is written as it is: not white space, its own lower case. CJK, kana, Hangul and
// most punctuation are.
struct LowerTables {
    std::array<Lower, 0x800 - 0x80> two_byte;
    std::array<uint64_t, 0x10000 / 64> unchanged;

    bool is_unchanged(char32_t c) const { return unchanged[c / 64] >> (c % 64) & 1; }
};

const LowerTables* lower_tables() {
    static const LowerTables tables = [] {
        LowerTables t{};
        for (char32_t c = 0x80; c < 0x800; ++c) {
            SearchText s;
            push_search_char(s, c);
            Lower& e = t.two_byte[c - 0x80];
            e.len = s.pending_space ? 0 : static_cast<uint8_t>(s.text.size());
            std::memcpy(e.bytes, s.text.data(), std::min<size_t>(s.text.size(), 3));
        }
        // As push_search_char decides there: white space, or the simple lower-case mapping.
        for (char32_t c = 0x800; c < 0x10000; ++c) {
            const auto u = static_cast<UChar32>(c);
            if ((c < 0xD800 || c > 0xDFFF) && !u_isUWhiteSpace(u) && u_tolower(u) == u)
                t.unchanged[c / 64] |= uint64_t{1} << (c % 64);
        }
        return t;
    }();
    return &tables;
}

// The lower case of any other code point: up to four bytes of UTF-8, none for white space.
struct Wide {
    char bytes[4];
    uint8_t len;
};

[[gnu::noinline]] Wide wide_lower(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    Wide w{};
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) return w;
    // Beyond U+07FF the simple mapping is the full one (U+0130 is in the table).
    int32_t n = 0;
    U8_APPEND_UNSAFE(w.bytes, n, u_tolower(static_cast<UChar32>(c)));
    w.len = static_cast<uint8_t>(n);
    return w;
}

// The normaliser's writer: text goes through a pointer into room made up front (see
// write_into), so appending a character is a store and no capacity check.
struct Out {
    char* p;            // the end of the text
    const char* begin;  // the start of the text: a blank is never written there
    bool pending;       // a blank is owed before the next character
    const LowerTables* tables;

    void owe() {
        *p = ' ';
        p += pending && p != begin;
        pending = false;
    }
    void ascii(uint8_t c) {
        if (kAsciiSpace[c]) {
            pending = true;
            return;
        }
        owe();
        *p++ = text::lower_ascii(static_cast<char>(c));
    }
    void entry(const Lower& e) {
        if (e.len == 0) {
            pending = true;
            return;
        }
        owe();
        std::memcpy(p, &e, sizeof e);
        p += e.len;
    }
    // As push_search_char.
    void code_point(char32_t c) {
        if (c < 0x80) return ascii(static_cast<uint8_t>(c));
        if (c < 0x800) return entry(tables->two_byte[c - 0x80]);
        if (c < 0x10000 && tables->is_unchanged(c)) {
            owe();
            int32_t n = 0;
            U8_APPEND_UNSAFE(p, n, static_cast<UChar32>(c));
            p += n;
            return;
        }
        const Wide w = wide_lower(c);
        if (w.len == 0) {
            pending = true;
            return;
        }
        owe();
        std::memcpy(p, w.bytes, sizeof w.bytes);
        p += w.len;
    }
};

// The most text an input of `n` bytes can add. Valid UTF-8 grows by half at most: a lower-case
// mapping makes a character at most half as long again (U+0130 and U+023A go from two bytes to
// three), a reference is never longer than its character and every owed blank stands for input
// that wrote nothing. Where invalid UTF-8 is written as U+FFFD, one byte can become three.
// Beyond that, one blank may be owed from before and a block copy stores up to 16 bytes past
// the text.
constexpr size_t room_for(size_t n, bool strict) {
    return (strict ? n + n / 2 : 3 * n) + 32;
}

// Runs `walk` on an Out that appends to the target, with `room` bytes made for it.
template <class Walk>
void write_into(SearchText& target, size_t room, Walk&& walk) {
    const size_t old = target.text.size();
    target.text.resize_and_overwrite(old + room, [&](char* buf, size_t) {
        Out out{buf + old, buf, target.pending_space, lower_tables()};
        walk(out);
        target.pending_space = out.pending;
        return static_cast<size_t>(out.p - buf);
    });
}

// A character reference at the "&" at `p`: decoded when its name ends at a ";" within the next
// 11 bytes and is known; otherwise the "&" is literal and what follows is read as text.
// Answers the character and where the text goes on.
struct Reference {
    char32_t c;
    const uint8_t* next;
};

inline Reference reference(const uint8_t* p, const uint8_t* end) {
    const uint8_t* name = p + 1;
    const uint8_t* limit = end - name > 11 ? name + 11 : end;
    const uint8_t* semi = name;
    while (semi < limit && *semi != ';') ++semi;
    if (semi < limit && semi != name) {
        const std::string_view n(reinterpret_cast<const char*>(name),
                                 static_cast<size_t>(semi - name));
        if (auto c = n[0] == '#' ? numeric_ref(n) : named_ref(n)) return {*c, semi + 1};
    }
    return {U'&', p + 1};
}

// 16 bytes at once: the mask of the bytes that end a plain copy, the mask of white space
// (U+000B is none) and the bytes lower-cased with every white-space byte a blank. A plain copy
// ends at markup ("<" or "&" where they are markup) and at non-ASCII bytes, except for the
// two-byte sequences C3 80 to C3 BF (U+00C0 to U+00FF, the accented letters of Western
// languages): their lower case is the same sequence, or for the capitals (C3 80 to C3 9E, but
// the sign U+00D7 at C3 97) the second byte plus 0x20. A sequence is copied only with both its
// bytes in the block. Reads 17 bytes.
struct Block {
    unsigned special;
    unsigned spaces;
#if defined(__SSE2__)
    __m128i lowered;
    void store(char* out) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);
    }
#else
    char lowered[16];
    void store(char* out) const {
        std::memcpy(out, lowered, 16);
    }
#endif
};

template <bool Tags, bool Entities>
inline Block classify(const uint8_t* p) {
    Block b;
#if defined(__SSE2__)
    auto set = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(c, set('A' - 1)), _mm_cmplt_epi8(c, set('Z' + 1)));
    // Signed compares: 0x80 to 0xBF, the continuation bytes, are below (char)0xC0.
    const __m128i latin_first =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(c, set(0xC3)), _mm_cmplt_epi8(next, set(0xC0))),
                      _mm_srli_si128(_mm_set1_epi8(-1), 1));  // not the last byte
    const __m128i latin_second = _mm_slli_si128(latin_first, 1);
    const __m128i latin_capital = _mm_andnot_si128(
        _mm_cmpeq_epi8(c, set(0x97)), _mm_and_si128(latin_second, _mm_cmplt_epi8(c, set(0x9F))));
    const __m128i lowered =
        _mm_add_epi8(c, _mm_and_si128(_mm_or_si128(upper, latin_capital), set(0x20)));
    const __m128i controls = _mm_andnot_si128(
        _mm_cmpeq_epi8(c, set('\v')),
        _mm_and_si128(_mm_cmpgt_epi8(c, set('\t' - 1)), _mm_cmplt_epi8(c, set('\r' + 1))));
    const __m128i space = _mm_or_si128(controls, _mm_cmpeq_epi8(c, set(' ')));
    b.lowered = _mm_or_si128(_mm_andnot_si128(space, lowered), _mm_and_si128(space, set(' ')));
    b.spaces = static_cast<unsigned>(_mm_movemask_epi8(space));
    // The sign bit: non-ASCII, but for the Latin-1 letters.
    __m128i special = _mm_andnot_si128(_mm_or_si128(latin_first, latin_second), c);
    if constexpr (Tags) special = _mm_or_si128(special, _mm_cmpeq_epi8(c, set('<')));
    if constexpr (Entities) special = _mm_or_si128(special, _mm_cmpeq_epi8(c, set('&')));
    b.special = static_cast<unsigned>(_mm_movemask_epi8(special));
#else
    b.special = b.spaces = 0;
    for (unsigned i = 0; i < 16; ++i) {
        const uint8_t c = p[i];
        const bool space = c < 0x80 && kAsciiSpace[c];
        const bool first = c == 0xC3 && i < 15 && (p[i + 1] & 0xC0) == 0x80;
        const bool second = i > 0 && p[i - 1] == 0xC3 && (c & 0xC0) == 0x80;
        b.spaces |= unsigned{space} << i;
        b.special |= unsigned{(c >= 0x80 && !first && !second) || (Tags && c == '<') ||
                              (Entities && c == '&')}
                     << i;
        b.lowered[i] = space    ? ' '
                       : second ? static_cast<char>(c < 0x9F && c != 0x97 ? c + 0x20 : c)
                                : text::lower_ascii(static_cast<char>(c));
    }
#endif
    return b;
}

// A run of characters of one length at `p` (16 bytes readable), from a single block: up to
// eight two-byte characters, each written from the table, or up to five three-byte characters
// that are written as they are, copied at once. A run ends at the first character of another
// length, an invalid sequence, white space or (three bytes) a character that changes. Answers
// the bytes taken: 0 when the run is empty, and the character goes the usual way.
inline size_t non_ascii_run(Out& out, const uint8_t* p) {
#if defined(__SSE2__)
    auto set = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: continuation bytes 80 to BF are below (char)C0.
    const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(c, set(0xC0))));
    if (p[0] < 0xE0) {
        // Lead bytes C2 to DF at the even offsets, continuation bytes at the odd ones.
        const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(c, set(0xC1)), _mm_cmplt_epi8(c, set(0xE0)))));
        const unsigned pairs = lead & (cont >> 1) & 0x5555u;
        const unsigned n = static_cast<unsigned>(__builtin_ctz(~pairs & 0x15555u)) / 2;
        const Lower* table = out.tables->two_byte.data();
        unsigned k = 0;
        for (; k < n; ++k) {
            const Lower& e =
                table[((uint32_t{p[2 * k]} & 0x1F) << 6 | (uint32_t{p[2 * k + 1]} & 0x3F)) - 0x80];
            if (e.len == 0) break;
            if (k == 0) out.owe();
            std::memcpy(out.p, &e, sizeof e);
            out.p += e.len;
        }
        return 2 * k;
    }
    // Lead bytes E0 to EF at offsets 0, 3, 6, 9 and 12, continuation bytes between them. An
    // overlong form or a surrogate has no bit in the table.
    const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(c, set(0xDF)), _mm_cmplt_epi8(c, set(0xF0)))));
    const unsigned triples = lead & (cont >> 1) & (cont >> 2) & 0x1249u;
    const unsigned n = static_cast<unsigned>(__builtin_ctz(~triples & 0x9249u)) / 3;
    unsigned k = 0;
    for (; k < n; ++k) {
        const uint8_t* q = p + 3 * k;
        if (!out.tables->is_unchanged((uint32_t{q[0]} & 0x0F) << 12 | (uint32_t{q[1]} & 0x3F) << 6 |
                                      (q[2] & 0x3F)))
            break;
    }
    if (k == 0) return 0;
    out.owe();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.p), c);
    out.p += 3 * k;
    return 3 * k;
#else
    (void)out;
    (void)p;
    return 0;
#endif
}

// Normalises text from `p` up to the first "<" (with Tags) or the end, decoding references
// (with Entities), and answers where it stopped. Invalid UTF-8 is written as U+FFFD, or with
// Strict sets `invalid` and stops there. Text goes 16 bytes at a time: a block is copied
// lower-cased up to the first byte it cannot copy (see Block) or the second of two white-space
// bytes, each white-space byte as the blank it owes; white space at the start of the text and
// runs of it at the start of a block are skipped, owing one blank.
template <bool Tags, bool Entities, bool Strict>
const uint8_t* scan_text(Out& o, const uint8_t* p, const uint8_t* end, bool& invalid) {
    Out out = o;  // a local copy, so its fields can stay in registers across the stores
    while (p < end) {
        const size_t avail = static_cast<size_t>(end - p);
        Block b;
        if (avail > 16) {
            b = classify<Tags, Entities>(p);
        } else {
            alignas(16) uint8_t tail[17];
            std::memset(tail, 0xFF, sizeof tail);  // never valid: stops the copy at the end
            std::memcpy(tail, p, avail);
            b = classify<Tags, Entities>(tail);
        }
        const unsigned plain = static_cast<unsigned>(__builtin_ctz(b.special | 0x10000u));
        if (plain > 0) {
            if (b.spaces & 1) {
                if ((b.spaces & 2) || out.p == out.begin) {
                    p += __builtin_ctz(~b.spaces);
                    out.pending = true;
                    continue;
                }
                out.pending = false;  // the first byte is written as the blank
            } else {
                out.owe();
            }
            const unsigned spaces = b.spaces & ((1u << plain) - 1);
            const unsigned doubled = spaces & (spaces >> 1);
            const unsigned take =
                doubled ? static_cast<unsigned>(__builtin_ctz(doubled)) + 1 : plain;
            const unsigned last_space = (spaces >> (take - 1)) & 1;
            b.store(out.p);
            out.p += take - last_space;
            out.pending = last_space;
            p += take;
            continue;
        }
        const uint8_t c = *p;
        if (Tags && c == '<') break;
        if (Entities && c == '&') {
            const Reference r = reference(p, end);
            out.code_point(r.c);
            p = r.next;
            continue;
        }
        // Non-ASCII: character by character up to the next ASCII byte, runs of two- or
        // three-byte characters a block at a time; a single blank between two such runs (the
        // words of most scripts) stays on this path.
        bool stop = false;
        do {
            const size_t left = static_cast<size_t>(end - p);
            const uint8_t lead = *p;
            if (lead == ' ') {
                out.pending = true;
                ++p;
                continue;
            }
            if (left >= 16) {
                if (const size_t took = non_ascii_run(out, p)) {
                    p += took;
                    continue;
                }
            }
            if (two_byte_sequence(p, left)) {
                out.entry(
                    out.tables->two_byte[((uint32_t{lead} & 0x1F) << 6 | (uint32_t{p[1]} & 0x3F)) -
                                         0x80]);
                p += 2;
                continue;
            }
            if ((lead & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 &&
                (p[2] & 0xC0) == 0x80 &&
                out.tables->is_unchanged((uint32_t{lead} & 0x0F) << 12 |
                                         (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F))) {
                // (An overlong form or a surrogate has no bit.)
                out.owe();
                std::memcpy(out.p, p, 3);
                out.p += 3;
                p += 3;
                continue;
            }
            int32_t j = 0;
            UChar32 cp;
            U8_NEXT(p, j, static_cast<int32_t>(std::min<size_t>(left, 4)), cp);
            if (cp < 0) {
                if constexpr (Strict) {
                    invalid = true;
                    stop = true;
                    break;
                }
                cp = static_cast<UChar32>(kReplacement);
            }
            out.code_point(static_cast<char32_t>(cp));
            p += j;
        } while (p < end && (*p >= 0x80 || (*p == ' ' && end - p > 1 && p[1] >= 0x80)));
        if (stop) break;
    }
    o = out;
    return p;
}

// Looks for the needle in the text written since the last look (and the bytes before it that
// a match may start in). Text is only ever appended, so a match found early stays a match.
struct EarlyMatch {
    std::string_view needle;
    size_t checked = 0;

    // Looks when at least `step` bytes are new.
    bool found(const Out& out, size_t step) {
        const auto size = static_cast<size_t>(out.p - out.begin);
        if (needle.empty() || size < checked + step) return false;
        const size_t from = checked >= needle.size() ? checked - (needle.size() - 1) : 0;
        checked = size;
        return std::string_view(out.begin, size).substr(from).find(needle) !=
               std::string_view::npos;
    }
};

enum class Walk { done, matched, invalid };

// The first ">" at or after `from` (npos for none), and whether a non-ASCII byte comes before it.
struct TagEnd {
    size_t pos;
    bool non_ascii;
};

inline TagEnd find_tag_end(std::string_view body, size_t from) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    const size_t n = body.size();
    unsigned high = 0;
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto gt =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('>'))));
        const auto non_ascii = static_cast<unsigned>(_mm_movemask_epi8(c));
        if (gt) {
            const auto k = static_cast<unsigned>(__builtin_ctz(gt));
            return {i + k, (high | (non_ascii & ((1u << k) - 1))) != 0};
        }
        high |= non_ascii;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '>') return {i, high != 0};
        high |= p[i] & 0x80u;
    }
    return {std::string_view::npos, high != 0};
}

// The visible text of an HTML body; with a match to look for, it stops as soon as the text
// holds it. With Strict, invalid UTF-8 anywhere in the body (markup that is skipped included)
// answers `invalid` instead of being written as U+FFFD.
template <bool Strict>
Walk visible_text(Out& out, std::string_view body, EarlyMatch* match) {
    const auto* base = reinterpret_cast<const uint8_t*>(body.data());
    const size_t n = body.size();
    // Skipped bytes are never decoded, so a strict walk checks them on the way.
    auto skipped_valid = [&](size_t from, size_t to) {
        return !Strict || valid_utf8(body.substr(from, to - from));
    };
    auto rest_dropped = [&](size_t from) {
        return skipped_valid(from, n) ? Walk::done : Walk::invalid;
    };
    bool invalid = false;
    size_t pos = 0;
    while (pos < n) {
        if (match && match->found(out, 256))
            return rest_dropped(pos) == Walk::done ? Walk::matched : Walk::invalid;
        const auto lt = static_cast<size_t>(
            scan_text<true, true, Strict>(out, base + pos, base + n, invalid) - base);
        if (invalid) return Walk::invalid;
        if (lt == n) return Walk::done;
        if (n - lt >= 4 && body[lt + 1] == '!' && body[lt + 2] == '-' && body[lt + 3] == '-') {
            // Searched from the "<" itself, so "<!-->" is already a whole comment.
            const size_t end = body.find("-->", lt);
            if (end == std::string_view::npos) return rest_dropped(lt);
            if (!skipped_valid(lt, end)) return Walk::invalid;
            pos = end + 3;
            continue;
        }
        const TagEnd gt = find_tag_end(body, lt + 1);
        if (gt.pos == std::string_view::npos) return rest_dropped(lt);
        if (gt.non_ascii && !skipped_valid(lt + 1, gt.pos)) return Walk::invalid;
        // The name: after the leading "/", up to the first byte that is not a letter or digit.
        const bool closing = body[lt + 1] == '/';
        size_t start = lt + 1;
        while (start < gt.pos && body[start] == '/') ++start;
        size_t stop = start;
        uint64_t key = 0;  // of the name lower-cased, for the first 7 bytes
        for (; stop < gt.pos && is_ascii_alnum(body[stop]); ++stop)
            key = add_to_key(key, text::lower_ascii(body[stop]));
        const std::string_view name = body.substr(start, stop - start);
        pos = gt.pos + 1;
        if (name.empty() || is_inline_tag(key, name.size())) continue;
        out.pending = true;
        if (!closing && (name.size() == 6 || name.size() == 5) &&
            (text::iequals_ascii(name, "script") || text::iequals_ascii(name, "style"))) {
            const size_t close = find_closing(body, pos, name);
            if (close == std::string_view::npos) return rest_dropped(pos);
            const size_t close_gt = body.find('>', close + 2 + name.size());
            if (close_gt == std::string_view::npos) return rest_dropped(pos);
            if (!skipped_valid(pos, close_gt)) return Walk::invalid;
            pos = close_gt + 1;
        }
    }
    return Walk::done;
}

const uint8_t* bytes(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::optional<std::string_view> text_arg(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p) return std::string_view();
    return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

// A blob where text belongs (a foreign or crafted library) is read as the lists read it: its
// bytes repaired into UTF-8, kept in `buffer`.
std::optional<std::string_view> text_or_blob_arg(sqlite3_value* v, std::string& buffer) {
    if (sqlite3_value_type(v) != SQLITE_BLOB) return text_arg(v);
    const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
    buffer = text::repair_utf8(
        std::string_view(p ? p : "", p ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0));
    return std::string_view(buffer);
}

void sk_match_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 4) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    std::string title, content, summary;
    bool m = sk_match_texts(text_or_blob_arg(argv[0], title), text_or_blob_arg(argv[1], content),
                            text_or_blob_arg(argv[2], summary), text_arg(argv[3]));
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

void normalize_search_text(SearchText& target, std::string_view text) {
    write_into(target, room_for(text.size(), false), [&](Out& out) {
        bool invalid = false;
        scan_text<false, false, false>(out, bytes(text), bytes(text) + text.size(), invalid);
    });
}

std::string normalized_search_text(std::string_view text) {
    SearchText t;
    normalize_search_text(t, text);
    return std::move(t.text);
}

void decode_entities_into(SearchText& target, std::string_view run) {
    write_into(target, room_for(run.size(), false), [&](Out& out) {
        bool invalid = false;
        scan_text<false, true, false>(out, bytes(run), bytes(run) + run.size(), invalid);
    });
}

void html_visible_text_into(SearchText& target, std::string_view body) {
    write_into(target, room_for(body.size(), false),
               [&](Out& out) { visible_text<false>(out, body, nullptr); });
}

bool sk_match_texts(std::optional<std::string_view> title, std::optional<std::string_view> content,
                    std::optional<std::string_view> summary,
                    std::optional<std::string_view> query) {
    if (!query || query->empty() || !valid_utf8(*query)) return true;
    // Both buffers belong to the thread and keep their allocation between calls.
    thread_local SearchText title_text;
    thread_local SearchText content_text;

    // A title that is not valid UTF-8 counts as empty, which holds no query.
    if (title) {
        title_text.clear();
        bool invalid = false;
        write_into(title_text, room_for(title->size(), true), [&](Out& out) {
            scan_text<false, false, true>(out, bytes(*title), bytes(*title) + title->size(),
                                          invalid);
        });
        if (!invalid && title_text.text.find(*query) != std::string::npos) return true;
    }

    // The body is checked for valid UTF-8 as it is walked: one that is not counts as empty.
    auto body_matches = [&](std::string_view body) {
        content_text.clear();
        EarlyMatch match{*query};
        Walk walk = Walk::done;
        write_into(content_text, room_for(body.size(), true), [&](Out& out) {
            walk = visible_text<true>(out, body, &match);
            if (walk == Walk::done && match.found(out, 0)) walk = Walk::matched;
        });
        return walk;
    };
    // The content, unless it is blank; then (or when it is not valid UTF-8) the summary.
    if (content && !text::trim(*content).empty()) {
        const Walk walk = body_matches(*content);
        if (walk != Walk::invalid) return walk == Walk::matched;
    }
    return summary && !summary->empty() && body_matches(*summary) == Walk::matched;
}

int register_search_function(sqlite3* db) {
    return sqlite3_create_function_v2(db, "sk_match", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                      nullptr, sk_match_fn, nullptr, nullptr, nullptr);
}

}  // namespace tidemoor::search
