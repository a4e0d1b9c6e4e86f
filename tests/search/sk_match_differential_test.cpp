// The search's fast paths against the plain reference (search_reference.hpp). Random texts built
// from fragments that hit every branch (ASCII runs long enough for the block paths, mixed UTF-8,
// tags, comments, scripts, references whole and cut, invalid UTF-8, U+0130 and other lower-case
// mappings that change the byte length) must give the same normalised texts and the same sk_match
// answers.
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

#include "search_reference.hpp"

using namespace tidemoor::search;
using namespace search_reference;

namespace {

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
    "\u20AC",
    "\u2070",
    // Latin-1 in the block copy: capitals, the signs beside them, and the lead byte alone
    "\u00D7\u00F7\u00FF",
    "\u00C0\u00DE\u00DF\u00E0",
    "\u00C3",
    "\u00C4\u00C4\u00C4\u00C4",
    // runs of two- and three-byte characters, with capitals
    "\u0391\u03B8\u0389\u03A3",
    "\u043C\u041E\u0440\u0415",
    "\u3072\u30AB\uAC00\uD7A3",
    "\u2C00\uA640\uFF21\u1E00",
    "\uFFFD\uFFFF\u0800",
    // invalid UTF-8
    "\xE0\xA0",
    "\xE0\x80\x80",
    "\xEF\xBF",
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

// Runs of two- and three-byte characters long enough to cross blocks, of one script or mixed,
// as words with single blanks between them: capitals, white space, characters that change
// length, invalid and cut sequences and stray ASCII inside them.
std::string long_script_run(std::mt19937& rng) {
    static const std::vector<std::string> alphabets[] = {
        {"\u0430", "\u044F", "\u0410", "\u042F", "\u0401", "\u0451", "\u0462", "\u0463", "\u04C0",
         "\u04CF", "\u0500"},
        {"\u03B1", "\u03C9", "\u0391", "\u03A9", "\u03AC", "\u0386", "\u03C2", "\u03A3", "\u0390",
         "\u03CF", "\u03D7", "\u1F00", "\u1F08"},
        {"\u6771", "\u4EAC", "\u3002", "\uFF0C", "\u3072", "\u30AB", "\uAC00", "\uFF21", "\u2C00",
         "\uA640", "\u2126", "\u212A", "\uFFFD", "\u0800"},
        {"\u00E9", "\u00C9", "\u05D0", "\u0627", "\u0130", "\u023A", "\u2C65", "\u1E9E"},
    };
    static const std::vector<std::string> odd = {
        " ",    "  ",           "\u00A0",       "\u0085",   "\u3000", "\u2028",     "\xFF",
        "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xE4\xB8", "\x80",   "\U0001F600", "a",
        "Z",    "\n",           "<b>",          "&amp;"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const size_t script = pick(std::size(alphabets) + 1);  // the last: all of them mixed
    std::string s;
    for (size_t n = 8 + pick(60); n > 0; --n) {
        if (pick(6) == 0) {
            s += pick(3) == 0 ? odd[pick(odd.size())] : " ";
            continue;
        }
        const auto& alphabet = alphabets[script < std::size(alphabets) ? script : pick(4)];
        s += alphabet[pick(alphabet.size())];
    }
    return s;
}

std::string random_text(std::mt19937& rng, size_t pieces) {
    std::string s;
    for (size_t i = 0; i < pieces; ++i) {
        const int kind = std::uniform_int_distribution<int>(0, 7)(rng);
        if (kind == 0)
            s += long_ascii(rng);
        else if (kind == 1)
            s += long_script_run(rng);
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

// Each invalid byte becomes U+FFFD, three bytes: texts of nothing else grow threefold, in one
// piece and appended to a text that is already there.
TEST(SearchDifferential, InvalidBytesGrowTheTextThreefold) {
    for (size_t n : {1, 15, 16, 17, 100, 1000}) {
        for (const char* byte : {"\xFF", "\x80", "\xE2\x82"}) {
            std::string text;
            for (size_t i = 0; i < n; ++i) text += byte;
            EXPECT_EQ(normalized_search_text(text), normalized_ref(text)) << n;
            RefText ref;
            ref_visible(ref, "x" + text);
            SearchText t;
            html_visible_text_into(t, "x");
            html_visible_text_into(t, text);
            EXPECT_EQ(t.text, ref.text) << n;
            t.clear();
            decode_entities_into(t, text);
            EXPECT_EQ(t.text, normalized_ref(text)) << n;
        }
    }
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
            SearchText t;
            decode_entities_into(t, run);
            EXPECT_EQ(t.text, ref.text) << run;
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
