// The search's fast paths against a plain reference written straight from the rules: one code
// point at a time, ICU's full lower-case mapping of each code point alone, the HTML walk on
// string_views, no early stop. Random texts built from fragments that hit every branch (ASCII
// runs long enough for the block paths, mixed UTF-8, tags, comments, scripts, references whole
// and cut, invalid UTF-8, U+0130 and other lower-case mappings that change the byte length)
// must give the same normalised texts and the same sk_match answers.
#include "search/sk_match.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

using namespace tidemoor::search;

namespace {

// ---- The reference ----

struct RefText {
    std::string text;
    bool pending = false;
};

bool ref_space(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return true;
    return c > 0x7F && u_isUWhiteSpace(static_cast<UChar32>(c));
}

void ref_append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<size_t>(n));
}

void ref_push(RefText& t, char32_t c) {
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

void ref_normalize(RefText& t, std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        ref_push(t, c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
}

bool ref_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

const std::pair<std::string_view, char32_t> kRefNames[] = {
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

std::optional<char32_t> ref_reference(std::string_view name) {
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
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(v);
}

void ref_entities(RefText& t, std::string_view run) {
    for (;;) {
        const size_t amp = run.find('&');
        if (amp == std::string_view::npos) {
            ref_normalize(t, run);
            return;
        }
        ref_normalize(t, run.substr(0, amp));
        run.remove_prefix(amp + 1);
        const size_t semi = run.substr(0, 11).find(';');
        std::optional<char32_t> c;
        if (semi != std::string_view::npos && semi >= 1) c = ref_reference(run.substr(0, semi));
        if (c) {
            ref_push(t, *c);
            run.remove_prefix(semi + 1);
        } else {
            ref_push(t, '&');
        }
    }
}

bool ref_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

const std::string_view kRefInlineNames[] = {
    "a",    "b",    "i",    "q",    "s",    "u",     "em",     "tt",     "big",  "sub",
    "sup",  "del",  "ins",  "kbd",  "var",  "bdi",   "bdo",    "span",   "mark", "code",
    "abbr", "font", "cite", "samp", "time", "small", "strong", "strike",
};

void ref_visible(RefText& t, std::string_view body) {
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t lt = body.find('<', pos);
        if (lt == std::string_view::npos) {
            ref_entities(t, body.substr(pos));
            return;
        }
        ref_entities(t, body.substr(pos, lt - pos));
        if (body.substr(lt).starts_with("<!--")) {
            const size_t end = body.find("-->", lt);
            if (end == std::string_view::npos) return;
            pos = end + 3;
            continue;
        }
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
        if (name.empty()) continue;
        bool is_inline = false;
        for (auto n : kRefInlineNames) is_inline = is_inline || ref_iequals(name, n);
        if (!is_inline) t.pending = true;
    }
}

using Arg = std::optional<std::string_view>;

bool ref_sk_match(Arg title, Arg content, Arg summary, Arg query) {
    if (!query || query->empty() || !ref_valid(*query)) return true;
    auto usable = [](Arg v) { return v && ref_valid(*v) ? *v : std::string_view(); };
    RefText t;
    ref_normalize(t, usable(title));
    if (t.text.find(*query) != std::string::npos) return true;
    std::string_view body = usable(content);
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
    return b.text.find(*query) != std::string::npos;
}

// ---- The generator ----

const std::vector<std::string> kFragments = {
    // ASCII words and white space
    "Hello",
    "WORLD",
    "mixedCase",
    "z",
    "Q",
    "0123",
    "!?@[`{~",
    " ",
    "  ",
    "\t",
    "\n",
    "\r\n",
    "\f",
    "\v",
    " \v ",
    "a b",
    "x  y",
    "\x01\x1F",
    // white space above U+007F
    "\u00A0",
    "\u0085",
    "\u1680",
    "\u2000",
    "\u200A",
    "\u2028",
    "\u2029",
    "\u202F",
    "\u205F",
    "\u3000",
    "\u200B",
    // letters whose lower case changes length or is ASCII
    "\u0130",
    "\u0130stanbul",
    "\u023A",
    "\u2C62",
    "\u212A",
    "\u2126",
    "\u1E9E",
    "\u03A3",
    "\u01C5",
    "\u0041\u0301",
    // other UTF-8
    "caff\u00E8",
    "\u00C9T\u00C9",
    "\u00DCber",
    "Stra\u00DFe",
    "\u00D8rsted",
    "\u041C\u041E",
    "\u6771\u4EAC",
    "\U00010400",
    "\U0001F600",
    "\u2019",
    "\u2014",
    // invalid UTF-8
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\xED\xA0\x80",
    "\xC0\xAF",
    "\x80",
    "\xF4\x90\x80\x80",
    "\xF0\x9F\x98",
    // tags
    "<p>",
    "</p>",
    "<b>",
    "</B>",
    "<br/>",
    "<br />",
    "<span class=\"x\">",
    "</span>",
    "<div>",
    "<LI>",
    "<h1>",
    "<b2>",
    "<>",
    "</>",
    "<//br>",
    "<!DOCTYPE html>",
    "<?xml x?>",
    "<averyverylongtagname>",
    "<a href=\"&eacute;\xC3\xA9\">",
    "<img alt='\xFF'>",
    "<",
    ">",
    "< b >",
    "<STRONG>",
    "<strike>",
    "<scripts>",
    "<p\xC3\xA9>",
    // comments, scripts, styles
    "<!-- c -->",
    "<!-->",
    "<!--->",
    "<!--",
    "-->",
    "<!- x ->",
    "<script>var a = '<p>';</script>",
    "<SCRIPT>x</script>",
    "<script>if (a</b) x</SCRIPT >",
    "<style>p { }</STYLE>",
    "</style>",
    "<script>",
    "</script",
    "<style>\xFF</style>",
    "<!-- \xFF -->",
    // references, whole and cut
    "&amp;",
    "&AMP;",
    "&lt;p&gt;",
    "&nbsp;",
    "&#160;",
    "&#233;",
    "&#xE9;",
    "&#XE9;",
    "&#304;",
    "&#x130;",
    "&#x212A;",
    "&#65;",
    "&#9;",
    "&#11;",
    "&#0;",
    "&#x1F600;",
    "&#xD800;",
    "&#1114112;",
    "&#xFFFFFFFF;",
    "&#x100000000;",
    "&eacute;",
    "&Eacute;",
    "&Auml;",
    "&hellip;",
    "&mdash;",
    "&bogus;",
    "&;",
    "&abcdefghij;",
    "&abcdefghijk;",
    "&#65 ;",
    "&#-65;",
    "&",
    "&am",
    "&#x",
    "&#",
    "&amp",
    "&&amp;",
    "&\xC3\xA9;",
};

std::string long_ascii(std::mt19937& rng) {
    static const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
        "    .,;:'\"\t\n";
    std::string s(std::uniform_int_distribution<size_t>(16, 200)(rng), ' ');
    for (char& c : s)
        c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return s;
}

std::string random_text(std::mt19937& rng, size_t pieces) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) {
        if (std::uniform_int_distribution<int>(0, 5)(rng) == 0)
            s += long_ascii(rng);
        else
            s += kFragments[std::uniform_int_distribution<size_t>(0, kFragments.size() - 1)(rng)];
    }
    return s;
}

std::string normalized_ref(std::string_view s) {
    RefText t;
    ref_normalize(t, s);
    return t.text;
}

std::string decoded_text(std::string_view run) {
    SearchText t;
    decode_entities_into(t, run);
    return t.text;
}

}  // namespace

// The normaliser, the reference decoder and the HTML walk, whole and appended in two pieces.
TEST(SearchDifferential, NormalisedTextsEqualTheReference) {
    std::mt19937 rng(1515);
    for (int round = 0; round < 4000; ++round) {
        const size_t pieces =
            round % 50 == 0 ? 400 : std::uniform_int_distribution<size_t>(0, 24)(rng);
        const std::string s = random_text(rng, pieces);
        const size_t cut = std::uniform_int_distribution<size_t>(0, s.size())(rng);
        const std::string_view a = std::string_view(s).substr(0, cut),
                               b = std::string_view(s).substr(cut);

        RefText ref_norm, ref_ent, ref_html;
        ref_normalize(ref_norm, a);
        ref_normalize(ref_norm, b);
        ref_entities(ref_ent, s);
        ref_visible(ref_html, s);

        EXPECT_EQ(normalized_search_text(s), normalized_ref(s)) << "round " << round;
        SearchText two;
        normalize_search_text(two, a);
        normalize_search_text(two, b);
        EXPECT_EQ(two.text, ref_norm.text) << "round " << round << ", cut " << cut;
        EXPECT_EQ(two.pending_space, ref_norm.pending) << "round " << round;

        SearchText ent;
        decode_entities_into(ent, s);
        EXPECT_EQ(ent.text, ref_ent.text) << "round " << round;
        EXPECT_EQ(ent.pending_space, ref_ent.pending) << "round " << round;

        SearchText html;
        html_visible_text_into(html, s);
        EXPECT_EQ(html.text, ref_html.text) << "round " << round;
        if (HasFailure()) {
            ADD_FAILURE() << "input: " << testing::PrintToString(s);
            return;
        }
    }
}

// Every character of U+0080 to U+07FF and U+2000 to U+20FF, in ASCII text at every offset of a
// 16-byte block, alone and doubled, and cut after its first byte.
TEST(SearchDifferential, EveryTwoByteAndPunctuationCharacterAtEveryOffset) {
    std::vector<UChar32> chars;
    for (UChar32 c = 0x80; c < 0x800; ++c) chars.push_back(c);
    for (UChar32 c = 0x2000; c < 0x2100; ++c) chars.push_back(c);
    const std::string filler = "Ab Cd\tEf gH  iJ kL mN oP qR sT";
    int failures = 0;
    for (UChar32 c : chars) {
        std::string ch;
        ref_append_utf8(ch, c);
        for (const std::string& piece : {ch, ch + ch, ch.substr(0, 1)}) {
            for (size_t at = 0; at < 17; ++at) {
                const std::string text = filler.substr(0, at) + piece + filler;
                if (normalized_search_text(text) != normalized_ref(text) && ++failures <= 5)
                    ADD_FAILURE() << "U+" << std::hex << c << std::dec << " at " << at;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Every named reference and every inline tag name, and their near misses: the other case, one
// byte more or less.
TEST(SearchDifferential, EveryNameOfTheTablesEqualsTheReference) {
    auto flip = [](std::string s, size_t i) {
        s[i] = static_cast<char>(std::isupper(static_cast<unsigned char>(s[i])) ? s[i] + 32
                                                                                : s[i] - 32);
        return s;
    };
    for (const auto& [name, c] : kRefNames) {
        const std::string n(name);
        for (const std::string& variant :
             {n, flip(n, 0), flip(n, n.size() - 1), n + "x", n.substr(0, n.size() - 1)}) {
            const std::string run = "x&" + variant + ";y &" + variant;
            RefText ref;
            ref_entities(ref, run);
            EXPECT_EQ(decoded_text(run), ref.text) << run;
        }
    }
    for (std::string_view name : kRefInlineNames) {
        const std::string n(name);
        for (const std::string& variant : {n, flip(n, 0), n + "x", n + "1", "/" + n, n + " id=1"}) {
            const std::string body = "x<" + variant + ">y";
            RefText ref;
            ref_visible(ref, body);
            SearchText t;
            html_visible_text_into(t, body);
            EXPECT_EQ(t.text, ref.text) << body;
        }
    }
}

// sk_match on random rows: queries cut from the row's own visible text or title (so matches
// land anywhere, early or late in long bodies), queries that are almost there, and rows whose
// content is missing, blank or invalid.
TEST(SearchDifferential, SkMatchAnswersEqualTheReference) {
    std::mt19937 rng(4242);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    int answers[2] = {0, 0};
    for (int round = 0; round < 3000; ++round) {
        const std::string title = random_text(rng, pick(6));
        std::string content = random_text(rng, round % 10 == 0 ? 300 + pick(300) : pick(30));
        const std::string summary = random_text(rng, pick(8));
        switch (pick(8)) {
            case 0:
                content = " \n\t\u00A0 ";
                break;
            case 1:
                content += "\xFF";
                break;
            case 2:
                content = content.substr(0, content.size() / 2) + "\xC3" +
                          content.substr(content.size() / 2);
                break;
            default:
                break;
        }
        RefText visible_ref;
        ref_visible(visible_ref, content);
        const std::string& vis = visible_ref.text;
        const std::string title_norm = normalized_ref(title);

        std::vector<std::string> queries = {"needle", "zz", " ", "&", "\u00E9", "i\u0307"};
        for (int k = 0; k < 4 && !vis.empty(); ++k) {
            const size_t at = pick(vis.size());
            std::string q = vis.substr(at, 1 + pick(12));
            queries.push_back(q);
            if (q.size() > 1) {
                q.back() = q.back() == 'q' ? 'r' : 'q';  // almost there
                queries.push_back(q);
            }
        }
        if (!title_norm.empty()) queries.push_back(title_norm.substr(pick(title_norm.size())));

        const Arg content_arg = round % 17 == 0 ? Arg() : Arg(content);
        for (const auto& q : queries) {
            const bool want = ref_sk_match(title, content_arg, summary, q);
            ++answers[want];
            EXPECT_EQ(sk_match_texts(title, content_arg, summary, q), want)
                << "round " << round << ", query " << testing::PrintToString(q);
            if (HasFailure()) {
                ADD_FAILURE() << "title " << testing::PrintToString(title) << "\ncontent "
                              << testing::PrintToString(content) << "\nsummary "
                              << testing::PrintToString(summary);
                return;
            }
        }
    }
    // The generator reaches both answers often, so the comparison means something.
    EXPECT_GT(answers[0], 5000);
    EXPECT_GT(answers[1], 5000);
}
