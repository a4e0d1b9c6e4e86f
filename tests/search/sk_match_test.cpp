/*
 * Checks the search text normaliser and the match decision built on it against hand-written
 * tables, a character-by-character path, ICU's lower-case mapping and a live SQLite connection.
 * Three small wrappers give the normaliser, the reference decoder and the HTML walk one shared
 * signature, so a single table runner can drive them. All of them collect into a SearchText, which
 * holds the text written so far and a flag for a blank that is owed but not yet written. The later
 * tests compare sk_match_texts with expected answers or with a plain find over the whole visible
 * text, then call the same logic through SQL.
 */
#include "search/sk_match.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

using namespace tidemoor::search;

namespace {

// Each call starts from a fresh SearchText, so no owed blank carries over between cases. A blank
// still owed at the end stays in pending_space and is absent from the returned text.
std::string visible(std::string_view body) {
    SearchText t;
    html_visible_text_into(t, body);
    return t.text;
}

// Runs the reference decoder without the HTML walk, so a `<` that comes out of a reference is
// plain output here and cannot open a tag.
std::string decoded(std::string_view run) {
    SearchText t;
    decode_entities_into(t, run);
    return t.text;
}

// The strings are built from literals and so end at the first NUL; an input with an embedded NUL
// would need an explicit length.
struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Uses EXPECT, so one failing row does not hide those after it; the row's name is what identifies
// it in the output. A function passed as fn must match the pointer type exactly, taking a
// string_view and returning a string by value.
void run_table(const std::vector<TextCase>& cases, std::string (*fn)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.name;
}

std::string normalized(std::string_view s) {
    return normalized_search_text(s);
}

}  // namespace

// Some literals are split in two because a hex escape takes in every hex digit that follows:
// "\xFF" joined to "b" would be read as one escape, \xFFb. The cut sequence E2 82 yields a single
// U+FFFD, not one per byte. Capital sigma becomes σ even at the end of a word, so ΟΔΟΣ gives οδοσ
// and a character's result does not depend on its neighbours.
TEST(SearchNormaliser, BlanksCaseAndUnicode) {
    run_table(
        {
            {"runs of blanks", "Hello  \t World", "hello world"},
            {"ends trimmed", " \r\n lead and trail \f\n", "lead and trail"},
            {"only blanks", " \t\n ", ""},
            {"empty", "", ""},
            {"no-break space U+00A0 is a blank", "a\u00A0b", "a b"},
            {"ideographic space U+3000 is a blank", "a\u3000b", "a b"},
            {"next line U+0085 is a blank", "a\u0085b", "a b"},
            {"line separator U+2028 is a blank", "a\u2028b", "a b"},
            {"narrow no-break U+202F is a blank", "a\u202Fb", "a b"},
            {"vertical tab is an ordinary character", "a\vb", "a\vb"},
            {"zero width space U+200B is not a blank", "a\u200Bb", "a\u200Bb"},
            {"other controls unchanged",
             "a\x01"
             "b\x1F",
             "a\x01"
             "b\x1F"},
            {"ASCII letters", "ABC xyz 09 !?", "abc xyz 09 !?"},
            {"Latin-1 capitals", "ÄÖÜÉ ß", "äöüé ß"},
            {"dotted capital I takes the full mapping", "İstanbul", "i\u0307stanbul"},
            {"final sigma is mapped on its own", "ΟΔΟΣ ΣΑ", "οδοσ σα"},
            {"titlecase digraph", "ǅ", "ǆ"},
            {"Cyrillic", "МОСКВА", "москва"},
            {"astral capital (Deseret)", "\U00010400", "\U00010428"},
            {"CJK unchanged", "東京", "東京"},
            {"invalid UTF-8 becomes U+FFFD",
             "a\xFF"
             "b",
             "a\uFFFD"
             "b"},
            {"truncated sequence", "a\xE2\x82", "a\uFFFD"},
        },
        normalized);
    // Normalising is stable: a normalised text normalises to itself.
    for (std::string s : {"İstanbul  ΟΔΟΣ", "a\u3000b\vc", " X\u00A0Y "})
        EXPECT_EQ(normalized(normalized(s)), normalized(s)) << s;
}

TEST(SearchNormaliser, PendingBlankIsNeverWrittenFirstOrLast) {
    // Traced: the leading blank writes nothing, A is written as a, U+3000 and U+00A0 together
    // leave one owed blank, and b first pays it, giving "a b". The final newline is owed again but
    // not written, which is why the flag is true while the text has no trailing blank.
    SearchText t;
    push_search_char(t, U' ');
    push_search_char(t, U'A');
    push_search_char(t, 0x3000);
    push_search_char(t, 0x00A0);
    push_search_char(t, U'b');
    push_search_char(t, U'\n');
    EXPECT_EQ(t.text, "a b");
    EXPECT_TRUE(t.pending_space);
    // clear() has to drop the owed blank as well as the text, since a reused buffer would
    // otherwise carry state from the previous text into the next.
    t.clear();
    EXPECT_EQ(t.text, "");
    EXPECT_FALSE(t.pending_space);
    // Values outside Unicode scalar values are written as U+FFFD, never as broken UTF-8.
    push_search_char(t, 0xD800);
    // 0xD800 is the first surrogate and 0x110000 is one past the last code point, so the pair
    // covers both kinds of invalid value.
    push_search_char(t, 0x110000);
    EXPECT_EQ(t.text, "\uFFFD\uFFFD");
}

// A decoded character takes the same path as a typed one: &Eacute; comes out as é, and &nbsp;
// becomes an owed blank that is trimmed at the ends. A reference that fails to decode is kept as
// text and lower-cased, and the result is not decoded again, so &AMP; ends as the five characters
// &amp;. The numeric limits are tested in both bases: 57343 is 0xDFFF, the last surrogate, and
// 1114112 is 0x110000.
TEST(SearchNormaliser, CharacterReferences) {
    run_table(
        {
            {"amp", "&amp;", "&"},
            {"lt gt", "&lt;b&gt;", "<b>"},
            {"quot apos", "&quot;&apos;", "\"'"},
            {"named capital is lower-cased", "&Eacute;", "é"},
            {"Auml", "&Auml;", "ä"},
            {"decimal", "&#233;", "é"},
            {"hex lower x", "&#xE9;", "é"},
            {"hex capital X", "&#XE9;", "é"},
            {"hex digits in lower case", "&#xe9;", "é"},
            {"decimal capital letter is lower-cased", "&#65;", "a"},
            {"astral", "&#x1F600;", "\U0001F600"},
            {"nbsp between words", "a&nbsp;b", "a b"},
            {"nbsp at the ends", "&nbsp;a&nbsp;", "a"},
            {"numeric nbsp", "a&#160;b", "a b"},
            {"words around", "x &amp; y", "x & y"},
            {"known entities in a row", "&laquo;&raquo;&hellip;&euro;", "«»…€"},
            {"copy", "&copy;", "©"},
            {"entity after a literal ampersand", "&&amp;", "&&"},
            // Near misses stay literal (and are lower-cased as ordinary text).
            {"no semicolon", "&amp", "&amp"},
            {"no semicolon then text", "&amp x", "&amp x"},
            {"names are case-sensitive", "&AMP;", "&amp;"},
            {"unknown name", "&bogus;", "&bogus;"},
            {"empty name", "&;", "&;"},
            {"eleven-byte name", "&abcdefghijk;", "&abcdefghijk;"},
            {"semicolon too far for an entity", "&amp;x&eacuteeeeee;", "&x&eacuteeeeee;"},
            {"hash alone", "&#;", "&#;"},
            {"hex marker alone", "&#x;", "&#x;"},
            {"sign", "&#-65;", "&#-65;"},
            {"plus sign", "&#+65;", "&#+65;"},
            {"blank inside", "&#65 ;", "&#65 ;"},
            {"non-hex digit", "&#xG1;", "&#xg1;"},
            {"decimal with hex letters", "&#1F;", "&#1f;"},
            {"surrogate", "&#xD800;", "&#xd800;"},
            {"surrogate decimal", "&#57343;", "&#57343;"},
            {"above U+10FFFF", "&#x110000;", "&#x110000;"},
            {"decimal above U+10FFFF", "&#1114112;", "&#1114112;"},
            {"largest 32-bit value", "&#xFFFFFFFF;", "&#xffffffff;"},
            {"ampersand at the end", "a &", "a &"},
            {"blank owed before a literal ampersand", "a  &zz", "a &zz"},
        },
        decoded);
}

// Inline tags join their neighbours, while other named tags owe one blank: a<div>b</div>c gives "a
// b c", and several such tags in a row still give one. Comments add nothing, and their closing
// dashes may overlap the opening ones, so <!--> is complete. Without a closing > or -->,
// everything from the < on is dropped. Inside a script only its own closing tag counts, so </b is
// skipped over. Tags are found before references are decoded, which keeps &lt;p&gt; as visible
// text.
TEST(SearchNormaliser, VisibleTextOfHtml) {
    run_table(
        {
            {"two paragraphs", "<p>one</p><p>two</p>", "one two"},
            {"bold runs into the next word", "<b>bold</b>word", "boldword"},
            {"br separates", "one<br>two", "one two"},
            {"self-closing br", "one<br/>two", "one two"},
            {"br with a blank and slash", "one<br />two", "one two"},
            {"inline tags add nothing", "a<span>b</span>c<em>d</em>e<STRONG>f</STRONG>g",
             "abcdefg"},
            {"every inline name",
             "<a>1</a><b>2</b><i>3</i><q>4</q><s>5</s><u>6</u><em>7</em><tt>8</tt><big>9</big>"
             "<sub>0</sub><sup>1</sup><del>2</del><ins>3</ins><kbd>4</kbd><var>5</var>"
             "<bdi>6</bdi><bdo>7</bdo><span>8</span><mark>9</mark><code>0</code><abbr>1</abbr>"
             "<font>2</font><cite>3</cite><samp>4</samp><time>5</time><small>6</small>"
             "<strong>7</strong><strike>8</strike>",
             "1234567890123456789012345678"},
            {"block tags separate", "a<div>b</div>c<li>d<td>e", "a b c d e"},
            {"attributes do not matter", "<a href=\"x\">link</a>text<div class=\"y\">z",
             "linktext z"},
            {"long unknown name separates", "a<averyverylongtagname>b", "a b"},
            {"name with a digit is not inline", "a<b2>b<h1>c", "a b c"},
            {"leading slashes are skipped", "a<//br>b", "a b"},
            {"empty tag adds nothing", "a<>b</>c", "abc"},
            {"doctype and processing instruction", "<!DOCTYPE html><?xml x?>a", "a"},
            {"comment between words", "one<!-- c -->two", "onetwo"},
            {"comment that is never closed", "one<!--never closed two", "one"},
            {"<!--> is a whole comment", "one<!-->two", "onetwo"},
            {"<!---> is a whole comment", "one<!--->two", "onetwo"},
            {"comment with dashes inside", "a<!-- x -- y -->b", "ab"},
            {"short <!- is a tag", "a<!-x->b", "ab"},
            {"comment markup in the text before", "a<!--", "a"},
            {"lone < keeps only the text before", "one < two", "one"},
            {"< at the very end", "one<", "one"},
            {"< b > is a nameless tag", "a < b > c", "a c"},
            {"script in capitals, closed in lower case", "<SCRIPT>var p = '<p>';</script>word",
             "word"},
            {"script body with other closing tags", "<script>if (a</b) x</script>ok", "ok"},
            {"script separates", "a<script>x</script>b", "a b"},
            {"style body", "x<style>p { color: red }</STYLE>after", "x after"},
            {"closing style alone owes a blank", "a</style>b", "a b"},
            {"script never closed drops the rest", "a<script>never closed", "a"},
            {"script closing without >", "a<script>x</script b", "a"},
            {"scripts is another tag", "<scripts>x</scripts>y", "x y"},
            {"entities decoded in text", "<p>caf&eacute; &amp; cr&egrave;me</p>", "café & crème"},
            {"entities in attributes are not read", "<a title=\"&eacute;\">x</a>", "x"},
            {"escaped markup is text", "x&lt;p&gt;y", "x<p>y"},
            {"blank paragraphs", "  <p>  </p> \n", ""},
            {"nbsp between tags", "<p>a</p>&nbsp;<p>b</p>", "a b"},
            {"white space in text", "<p>Hello \n\t World</p>", "hello world"},
            {"vertical tab stays", "one\vtwo", "one\vtwo"},
        },
        visible);
}

TEST(SearchNormaliser, FixtureArticleBody) {
    // TIDEMOOR_FIXTURES has to be defined by the build as the fixture directory. Binary mode hands
    // the bytes over without line-end translation.
    std::ifstream in(std::string(TIDEMOOR_FIXTURES) + "/search/article_body.html",
                     std::ios::binary);
    // Stops here if the fixture cannot be opened; otherwise an empty body would show up as a
    // misleading text mismatch.
    ASSERT_TRUE(in);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(visible(ss.str()),
              "caffè & crème: l'été à milano — a “quoted” note with a link inside. "
              "second paragraph one two after the list © 2024");
}

// The rows follow the order of the decision. A missing, empty or invalid query accepts the row;
// then the title is tried as plain text; then the content as HTML, with the summary taking its
// place when the content is missing, blank or invalid. A summary is never consulted merely because
// readable content did not match.
TEST(SkMatch, Decisions) {
    using O = std::optional<std::string_view>;
    // Stands for a value that is not text. As a query it accepts the row, and as content it hands
    // over to the summary.
    const O none;
    // The fields are views, so they must point at storage that outlives the loop; string literals
    // do.
    struct Case {
        const char* name;
        O title, content, summary, query;
        bool expected;
    };
    // Vertical tab has two roles: content made of nothing else counts as blank and falls back to
    // the summary, yet between words it is an ordinary character that does not equal a space. The
    // query is not normalised, so "Two Words" fails against a title stored as "two words", and a
    // query ending in ς misses the σ in the body.
    const Case cases[] = {
        {"no query matches every row", "t", "c", "s", none, true},
        {"empty query matches every row", "t", "c", "s", "", true},
        {"invalid UTF-8 query matches every row", "t", "c", "s", "\xFF", true},
        {"title with doubled blanks", "Two  Words", none, none, "two words", true},
        {"query in capitals never matches", "Two  Words", none, none, "Two Words", false},
        {"title is not HTML", "a <b>bold</b> &amp;", none, none, "<b>bold</b> &amp;", true},
        {"title match needs no body", "needle", "<script>", none, "needle", true},
        {"title invalid UTF-8 counts as empty", "needle\xFF", none, none, "needle", false},
        {"body match", "x", "<p>the Needle</p>", none, "the needle", true},
        {"body across inline tags", "x", "ne<b>ed</b>le", none, "needle", true},
        {"body across block tags", "x", "ne<p>edle", none, "needle", false},
        {"no match", "x", "<p>hay</p>", "needle", "needle", false},
        {"blank content falls back to summary", "x", " \n\t ", "a needle", "needle", true},
        {"VT-only content counts as blank", "x", "\v", "needle", "needle", true},
        {"blank content and empty summary", "x", " \n ", "", "needle", false},
        {"non-text content falls back to summary", "x", none, "needle", "needle", true},
        {"invalid content falls back to summary", "x", "needle\xC3", "nee<b>dle", "needle", true},
        {"summary ignored when content has text", "x", "<p>hay</p>", "needle", "needle", false},
        {"summary is not trimmed first", "x", "", "  <p>needle</p>  ", "needle", true},
        {"both empty", "x", "", "", "needle", false},
        {"VT keeps words apart from a blank", "x", "one\vtwo", none, "one two", false},
        {"VT matches itself", "x", "one\vtwo", none, "one\vtwo", true},
        {"query text compared as given", "x", "a&amp;b", none, "a&b", true},
        {"dotted I in the body", "x", "İZMİR", none, "i\u0307zmi\u0307r", true},
        {"sigma in the body", "x", "ΟΔΟΣ", none, "οδοσ", true},
        {"final sigma query does not match", "x", "ΟΔΟΣ", none, "οδος", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sk_match_texts(c.title, c.content, c.summary, c.query), c.expected) << c.name;
}

// Long ASCII texts, written in one go or in two pieces into one target, normalise as the
// character-by-character path does: capitals, every white-space byte (U+000B is none), runs of
// them, at either end and at every offset of the bulk copy.
TEST(SearchNormaliser, AsciiTextsMatchTheCharacterPath) {
    // The signs @ and [ sit directly outside A to Z, and ` and { directly outside a to z, so a
    // range test that is off by one changes one of them. The repeated blanks and b's make runs of
    // both kinds likely.
    const std::string alphabet = "aZq@[`{ \t\n\v\f\r  bbbbbbbb";
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // reported round can be reproduced.
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        std::string text(std::uniform_int_distribution<int>(0, 90)(rng), ' ');
        for (char& c : text)
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        SearchText reference;
        for (char c : text) push_search_char(reference, static_cast<unsigned char>(c));
        EXPECT_EQ(normalized_search_text(text), reference.text) << "round " << round;
        // Both bounds are included, so the cut can leave the first or the second piece empty.
        const size_t cut = std::uniform_int_distribution<size_t>(0, text.size())(rng);
        SearchText pieces;
        normalize_search_text(pieces, std::string_view(text).substr(0, cut));
        // Must append to the same target: with "a " and "b" as pieces, the blank survives between
        // the calls only in pending_space, and the result is "a b". A cut inside a run of blanks
        // must likewise still give one.
        normalize_search_text(pieces, std::string_view(text).substr(cut));
        EXPECT_EQ(pieces.text, reference.text) << "round " << round << ", cut " << cut;
        // A trailing blank does not appear in the text, so comparing the texts alone would miss a
        // difference in what is owed.
        EXPECT_EQ(pieces.pending_space, reference.pending_space) << "round " << round;
    }
}

// Every scalar value is lower-cased as ICU's full mapping of it alone would.
TEST(SearchNormaliser, LowerCaseOfEveryCodePointIsTheFullMapping) {
    int mismatches = 0;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and have no valid UTF-8 form to feed in.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // Search blanks are left out because, alone, they normalise to an empty text rather than
        // to a lower-case mapping.
        if (is_search_space(static_cast<char32_t>(c))) continue;
        UChar src[2], dst[8];
        // Two units hold any code point, as those above U+FFFF take a surrogate pair.
        int32_t n = 0;
        U16_APPEND_UNSAFE(src, n, c);
        // Has to be reset for each character: ICU functions return at once when handed a code that
        // already signals failure.
        UErrorCode err = U_ZERO_ERROR;
        const int32_t m = u_strToLower(dst, 8, src, n, "", &err);
        ASSERT_TRUE(U_SUCCESS(err));
        // Large enough for a full dst: eight UTF-16 units become at most 24 bytes, three per unit.
        // A mapping longer than dst would set an error code and stop at the assertion above.
        char want[32];
        int32_t w = 0;
        // U16_NEXT_UNSAFE advances i itself, by two for a pair. For U+0130 the mapping is i and
        // U+0307, so m is 2 and w ends at 3 bytes.
        for (int32_t i = 0; i < m;) {
            UChar32 d;
            U16_NEXT_UNSAFE(dst, i, d);
            U8_APPEND_UNSAFE(want, w, d);
        }
        char in[4];
        int32_t k = 0;
        U8_APPEND_UNSAFE(in, k, c);
        // The counter is raised only when the texts differ, because && stops early; the first five
        // are reported one by one and the total is checked after the loop.
        if (normalized_search_text(std::string_view(in, static_cast<size_t>(k))) !=
                std::string_view(want, static_cast<size_t>(w)) &&
            ++mismatches <= 5)
            ADD_FAILURE() << "U+" << std::hex << c;
    }
    EXPECT_EQ(mismatches, 0);
}

// A match found part-way through a long body answers as the whole visible text would: at every
// offset, across an inline tag, an entity or a block boundary, and past the end.
TEST(SkMatch, LongBodiesAnswerAsTheirWholeVisibleText) {
    // Each paragraph is 24 bytes, so the filler is 2880 bytes long.
    std::string filler;
    for (int i = 0; i < 120; ++i) filler += "<p>lorem ipsum dolor</p>";
    const std::string needle = "zephyr wind";
    // The first four inserts spell the needle in visible text when placed between paragraphs:
    // &#32; is a space and &#x79; is y. The fifth gets its blank from the block tag, and the last
    // two do not contain the whole needle.
    const std::vector<std::string> inserts = {
        "<p>Zephyr wind</p>",
        "zeph<b>yr</b> wind",
        "zephyr&#32;wind",
        "zeph&#x79;r   wind",
        "zephyr<p>wind",
        "zephyr",
        "",
    };
    // 97 is four paragraphs and one byte, so each step moves the insert one byte further within a
    // paragraph and the offsets reach all 24 positions, including those inside a tag. Offset 97,
    // for example, falls between < and p.
    for (size_t at = 0; at <= filler.size(); at += 97) {
        for (const auto& ins : inserts) {
            std::string body = filler.substr(0, at) + ins + filler.substr(at);
            // Computed from the full visible text rather than written down, since an insert that
            // splits a tag can change what is visible around it.
            const bool whole = visible(body).find(needle) != std::string::npos;
            // The title "x" cannot contain the needle and there is no summary, so the answer comes
            // from the body alone.
            EXPECT_EQ(sk_match_texts("x", body, std::nullopt, needle), whole)
                << "at " << at << ": " << ins;
        }
    }
}

TEST(SkMatch, RegisteredAsSqlFunction) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(register_search_function(db), SQLITE_OK);
    ASSERT_EQ(register_search_function(db), SQLITE_OK);  // a second registration replaces the first
    struct Case {
        const char* sql;
        int expected;
    };
    // Numbers are not converted to text: 42 as a title does not match '42', 42 as a query accepts
    // the row as NULL does, and 12345 as content falls back to the summary. In x'61ff62' the
    // middle byte is repaired to U+FFFD, which is char(65533).
    const Case cases[] = {
        {"SELECT sk_match('Hello World', NULL, NULL, 'hello')", 1},
        {"SELECT sk_match('x', '<p>a</p><p>b</p>', NULL, 'a b')", 1},
        {"SELECT sk_match('x', NULL, 'summary text', 'summary')", 1},
        {"SELECT sk_match('x', 'body', NULL, 'nope')", 0},
        {"SELECT sk_match('x', 'body', NULL, NULL)", 1},
        {"SELECT sk_match('x', 'body', NULL, 42)", 1},
        {"SELECT sk_match('x', 'body', NULL, '')", 1},
        {"SELECT sk_match(42, 'body', NULL, '42')", 0},
        // A blob is read as its bytes repaired into UTF-8, as the lists read it.
        {"SELECT sk_match(x'6e6565646c65', NULL, NULL, 'needle')", 1},
        {"SELECT sk_match(x'4e45454444', NULL, NULL, 'needd')", 1},
        {"SELECT sk_match(x'61ff62', NULL, NULL, 'a' || char(65533) || 'b')", 1},
        {"SELECT sk_match('x', x'3c703e6e6565646c653c2f703e', NULL, 'needle')", 1},
        {"SELECT sk_match('x', x'2020', x'6e6565646c65', 'needle')", 1},
        {"SELECT sk_match(NULL, 12345, 'needle', 'needle')", 1},
        {"SELECT sk_match(NULL, NULL, NULL, 'a')", 0},
    };
    for (const auto& c : cases) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, c.sql, -1, &st, nullptr), SQLITE_OK) << c.sql;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << c.sql;
        // The type is checked first because sqlite3_column_int converts: a NULL result would read
        // as 0 and the text '1' as 1.
        EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_INTEGER) << c.sql;
        EXPECT_EQ(sqlite3_column_int(st, 0), c.expected) << c.sql;
        // Needed before the connection closes, as sqlite3_close refuses with SQLITE_BUSY while
        // statements are outstanding.
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    // Three arguments must fail at prepare time, which shows that the function is not registered
    // for that count.
    EXPECT_NE(sqlite3_prepare_v2(db, "SELECT sk_match('a', 'b', 'c')", -1, &st, nullptr),
              SQLITE_OK);
    // A failed prepare leaves st null, and finalizing a null statement does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(SkMatch, ReusedBufferStartsCleanOnEveryCall) {
    // The thread's content buffer is reused: a long body must not leak into the next call.
    std::string long_body(10000, 'x');
    // Placed last, so a match requires reading past all 10000 filler bytes.
    long_body += " needle";
    EXPECT_TRUE(sk_match_texts("", long_body, std::nullopt, "needle"));
    EXPECT_FALSE(sk_match_texts("", "short", std::nullopt, "needle"));
    // "xx" occurs in the long body but not in "short", so a match here could only come from
    // leftover content.
    EXPECT_FALSE(sk_match_texts("", "short", std::nullopt, "xx"));
}
