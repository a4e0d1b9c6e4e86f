/*
 * Decides whether a query matches an article by building the complete normalised text and then
 * searching it. The body passes through ref_visible, which drops tags, ref_entities, which
 * resolves references, and ref_normalize, which decodes UTF-8; they end in ref_push, where letters
 * are lowered and white space is folded. These stages share one RefText, so a text cut up by tags
 * or references comes out as if it had been one piece. The query is searched for as given, so
 * callers must pass it already normalised.
 */
#pragma once
// A plain reference for the search's normaliser, HTML walk and sk_match, written straight from
// the rules: one code point at a time, ICU's full lower-case mapping of each code point alone,
// the HTML walk on string_views, no early stop. The differential test and the fuzz target
// compare the fast paths with it.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace search_reference {

struct RefText {
    std::string text;
    // A space is owed but not yet written. It is paid just before the next visible character, and
    // not at all while the text is empty, so the text has no space at either end and no two in a
    // row: " A  b " becomes "a b".
    bool pending = false;
};

// Below 0x80 only these five characters count. The vertical tab, which ICU calls white space, is
// therefore an ordinary character here.
inline bool ref_space(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return true;
    return c > 0x7F && u_isUWhiteSpace(static_cast<UChar32>(c));
}

inline void ref_append_utf8(std::string& out, UChar32 c) {
    // Four bytes hold any code point in UTF-8. The macro does not check the room or the value, so
    // c must be a valid code point.
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<size_t>(n));
}

inline void ref_push(RefText& t, char32_t c) {
    if (ref_space(c)) {
        t.pending = true;
        return;
    }
    if (t.pending) {
        if (!t.text.empty()) t.text += ' ';
        t.pending = false;
    }
    if (c < 0x80) {
        t.text += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    // Two units take a surrogate pair, and eight are ample for the lower-case form, which can be
    // longer than its source: U+0130 becomes i and U+0307, hence the loop. The empty locale is
    // ICU's root, so the machine's language has no influence. A capital sigma, seen without
    // neighbours, becomes the ordinary small one even at the end of a word.
    UChar src[2], dst[8];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
    UErrorCode err = U_ZERO_ERROR;
    const int32_t m = u_strToLower(dst, 8, src, n, "", &err);
    for (int32_t i = 0; i < m;) {
        UChar32 d;
        U16_NEXT_UNSAFE(dst, i, d);
        ref_append_utf8(t.text, d);
    }
}

inline void ref_normalize(RefText& t, std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT answers a negative value for ill-formed bytes, which then count as U+FFFD.
        ref_push(t, c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
}

// Through ICU's converter, so not the decoding loop above.
inline bool ref_valid(std::string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t needed = 0;
    // With no buffer ICU only measures, and reports an overflow for any valid text that isn't
    // empty. So success cannot be the test; only the two codes for bad input mean invalid.
    u_strFromUTF8(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), &err);
    return err != U_INVALID_CHAR_FOUND && err != U_ILLEGAL_CHAR_FOUND;
}

// Names are compared exactly: Auml and auml differ, and a name that is not listed, such as LT,
// stays plain text.
inline const std::pair<std::string_view, char32_t> kRefNames[] = {
    {"lt", '<'},       {"gt", '>'},        {"amp", '&'},      {"reg", 0xAE},     {"deg", 0xB0},
    {"quot", '"'},     {"apos", '\''},     {"nbsp", ' '},     {"euro", 0x20AC},  {"copy", 0xA9},
    {"bull", 0x2022},  {"auml", 0xE4},     {"ouml", 0xF6},    {"uuml", 0xFC},    {"Auml", 0xC4},
    {"Ouml", 0xD6},    {"Uuml", 0xDC},     {"euml", 0xEB},    {"iuml", 0xEF},    {"laquo", 0xAB},
    {"raquo", 0xBB},   {"ndash", 0x2013},  {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"times", 0xD7},   {"szlig", 0xDF},   {"acirc", 0xE2},
    {"ecirc", 0xEA},   {"icirc", 0xEE},    {"ocirc", 0xF4},   {"ucirc", 0xFB},   {"aring", 0xE5},
    {"aelig", 0xE6},   {"hellip", 0x2026}, {"middot", 0xB7},  {"agrave", 0xE0},  {"aacute", 0xE1},
    {"egrave", 0xE8},  {"eacute", 0xE9},   {"igrave", 0xEC},  {"iacute", 0xED},  {"ograve", 0xF2},
    {"oacute", 0xF3},  {"ugrave", 0xF9},   {"uacute", 0xFA},  {"Agrave", 0xC0},  {"Egrave", 0xC8},
    {"Eacute", 0xC9},  {"Igrave", 0xCC},   {"Ograve", 0xD2},  {"Ugrave", 0xD9},  {"ccedil", 0xE7},
    {"Ccedil", 0xC7},  {"ntilde", 0xF1},   {"Ntilde", 0xD1},  {"atilde", 0xE3},  {"otilde", 0xF5},
    {"oslash", 0xF8},
};

// The name is what stands between & and the semicolon and must not be empty. For #x41 the digits
// give 4, then 4 * 16 + 1 = 65, the letter A.
inline std::optional<char32_t> ref_reference(std::string_view name) {
    if (name[0] != '#') {
        for (const auto& [n, c] : kRefNames)
            if (n == name) return c;
        return std::nullopt;
    }
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    unsigned long long v = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    // Surrogates and values past the last code point are refused, so ref_push gets only what
    // UTF-16 and UTF-8 can encode. Zero is let through.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

inline void ref_entities(RefText& t, std::string_view run) {
    for (;;) {
        const size_t amp = run.find('&');
        if (amp == std::string_view::npos) {
            ref_normalize(t, run);
            return;
        }
        ref_normalize(t, run.substr(0, amp));
        run.remove_prefix(amp + 1);
        // The semicolon must be among the 11 characters after &, so a name has at most 10.
        const size_t semi = run.substr(0, 11).find(';');
        std::optional<char32_t> c;
        if (semi != std::string_view::npos && semi >= 1) c = ref_reference(run.substr(0, semi));
        if (c) {
            // The character goes straight to the output and is not scanned again: &amp;lt; yields
            // the text &lt; and not a bracket.
            ref_push(t, *c);
            run.remove_prefix(semi + 1);
        } else {
            // Not a reference, so & stands for itself and the scan resumes right behind it. In
            // &foo&lt; the second reference is still found.
            ref_push(t, '&');
        }
    }
}

inline bool ref_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

// These tags vanish without a trace, so w<b>or</b>d stays one word. Any other named tag owes a
// space: a<p>b becomes "a b".
inline const std::string_view kRefInlineNames[] = {
    "a",    "b",    "i",    "q",    "s",    "u",     "em",     "tt",     "big",  "sub",
    "sup",  "del",  "ins",  "kbd",  "var",  "bdi",   "bdo",    "span",   "mark", "code",
    "abbr", "font", "cite", "samp", "time", "small", "strong", "strike",
};

inline void ref_visible(RefText& t, std::string_view body) {
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t lt = body.find('<', pos);
        if (lt == std::string_view::npos) {
            ref_entities(t, body.substr(pos));
            return;
        }
        ref_entities(t, body.substr(pos, lt - pos));
        // A comment leaves no space behind, and one that is not closed hides the rest. The search
        // starts at the bracket itself, so <!--> is already complete.
        if (body.substr(lt).starts_with("<!--")) {
            const size_t end = body.find("-->", lt);
            if (end == std::string_view::npos) return;
            pos = end + 3;
            continue;
        }
        // The first > ends the tag, even inside a quoted attribute. Without one, the rest of the
        // body is dropped.
        const size_t gt = body.find('>', lt + 1);
        if (gt == std::string_view::npos) return;
        const std::string_view inner = body.substr(lt + 1, gt - lt - 1);
        const bool closing = inner.starts_with('/');
        size_t start = 0;
        while (start < inner.size() && inner[start] == '/') ++start;
        size_t stop = start;
        while (stop < inner.size() && std::isalnum(static_cast<unsigned char>(inner[stop])) &&
               static_cast<unsigned char>(inner[stop]) < 0x80)
            ++stop;
        const std::string_view name = inner.substr(start, stop - start);
        pos = gt + 1;
        // The content of these two is skipped up to their own closing tag, so brackets in a script
        // are not taken for tags. Only the start of the closing name is compared, so </scripting>
        // ends a script too.
        if (!closing && (ref_iequals(name, "script") || ref_iequals(name, "style"))) {
            size_t close = pos;
            for (;; ++close) {
                close = body.find("</", close);
                if (close == std::string_view::npos) return;
                if (ref_iequals(body.substr(close + 2, name.size()), name)) break;
            }
            const size_t close_gt = body.find('>', close + 2 + name.size());
            if (close_gt == std::string_view::npos) return;
            t.pending = true;
            pos = close_gt + 1;
            continue;
        }
        // Covers <> and <!DOCTYPE html>, where no letter or digit follows the bracket; they are
        // removed without owing a space.
        if (name.empty()) continue;
        bool is_inline = false;
        for (auto n : kRefInlineNames) is_inline = is_inline || ref_iequals(name, n);
        if (!is_inline) t.pending = true;
    }
}

using Arg = std::optional<std::string_view>;

inline bool ref_sk_match(Arg title, Arg content, Arg summary, Arg query) {
    // An absent, empty or ill-formed query filters nothing out: every article matches.
    if (!query || query->empty() || !ref_valid(*query)) return true;
    // An absent or ill-formed field counts as empty, so the other fields can still match.
    auto usable = [](Arg v) { return v && ref_valid(*v) ? *v : std::string_view(); };
    RefText t;
    ref_normalize(t, usable(title));
    if (t.text.find(*query) != std::string::npos) return true;
    std::string_view body = usable(content);
    // Judged on the raw content, before tags go: <p></p> is not blank and keeps the summary out of
    // play, though it shows no text. Here ICU alone decides what white space is, so a lone
    // vertical tab is blank.
    bool blank = true;
    {
        const auto* p = reinterpret_cast<const uint8_t*>(body.data());
        const auto n = static_cast<int32_t>(body.size());
        for (int32_t i = 0; i < n && blank;) {
            UChar32 c;
            U8_NEXT(p, i, n, c);
            blank = c >= 0 && u_isUWhiteSpace(c);
        }
    }
    if (blank) body = usable(summary);
    if (body.empty()) return false;
    RefText b;
    ref_visible(b, body);
    // Title and body are searched apart, so a query cannot match across the border between them.
    return b.text.find(*query) != std::string::npos;
}

}  // namespace search_reference
