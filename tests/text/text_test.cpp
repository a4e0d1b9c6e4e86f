// The UTF-8 check against ICU's own decoder, over every sequence of up to three bytes and
// over longer texts where the word-at-a-time path meets a bad byte at every offset.
#include "text/text.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <regex>
#include <string>

namespace {

// U8_NEXT moves i past the sequence it read and sets c below zero when the bytes are ill-formed,
// so the loop has no step of its own and stops at the first bad sequence. An empty text never
// enters the loop and counts as valid.
bool icu_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

TEST(TextUtf8, AgreesWithIcuOnEveryShortSequence) {
    size_t disagreements = 0;
    std::string s(3, '\0');
    // The 24 bits of v are the three bytes, highest first: v = 0xC3A900 gives C3 A9 00.
    for (uint32_t v = 0; v < (1u << 24); ++v) {
        s[0] = static_cast<char>(v >> 16), s[1] = static_cast<char>(v >> 8),
        s[2] = static_cast<char>(v);
        for (size_t len : {1, 2, 3}) {
            // A shorter piece is compared only when the bytes of v beyond it are zero, so each
            // one- or two-byte text is checked once. For length 1 the mask is 0xFFFF: 0xC30000
            // passes and tests C3 alone, 0xC30001 is skipped.
            if (len < 3 && (v & ((1u << (8 * (3 - len))) - 1)) != 0) continue;
            const std::string_view piece(s.data(), len);
            // The counter rises only on a mismatch, because && stops before it otherwise. At most
            // four mismatches are printed, while the total goes on counting for the final check.
            if (tidemoor::text::is_valid_utf8(piece) != icu_valid(piece) && ++disagreements < 5)
                ADD_FAILURE() << "bytes " << std::hex << v << " length " << len;
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(TextUtf8, LongTextsAtEveryOffset) {
    // Well-formed characters stand first, up to U+10FFFF, then stray bytes, a surrogate, overlong
    // forms and values above the range. No verdict is written down, since ICU gives the expected
    // one.
    const char* inserts[] = {"\xC3\xA9",
                             "\xF0\x9F\x93\xB0",
                             "\xF4\x8F\xBF\xBF",
                             "\xEF\xBF\xBE",
                             "\xFF",
                             "\xC3",
                             "\xED\xA0\x80",
                             "\xF4\x90\x80\x80",
                             "\xC0\xAF",
                             "\xE0\x9F\xBF",
                             "\xF0\x8F\xBF\xBF",
                             "\x80",
                             "\xF5\x80\x80\x80"};
    for (const char* insert : inserts) {
        for (size_t at = 0; at < 24; ++at) {
            std::string s(24, 'a');
            s.insert(at, insert);
            EXPECT_EQ(tidemoor::text::is_valid_utf8(s), icu_valid(s)) << at;
            // Keeps the leading 'a's and just the first byte of the insert, so a multi-byte
            // character now ends the text unfinished.
            s.resize(at + 1);  // cut inside the inserted sequence
            EXPECT_EQ(tidemoor::text::is_valid_utf8(s), icu_valid(s)) << at;
        }
    }
}

}  // namespace

TEST(LocalStamp, IsMinutePrecisionWithoutZone) {
    // regex_match must cover the whole text, so seconds or a zone after the minutes would fail.
    EXPECT_TRUE(std::regex_match(tidemoor::text::local_stamp(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} (?:[01]\d|2[0-3]):[0-5]\d)")))
        << tidemoor::text::local_stamp();
}

TEST(AsciiHelpers, DigitsHexAndLowerCaseStopAtTheirRanges) {
    using namespace tidemoor::text;
    // The bytes just outside each range ('/' ':' '@' 'G' '`' 'g') and a high byte are no digit.
    for (char c : {'/', ':', '@', 'G', '`', 'g', '\xC3'}) EXPECT_EQ(hex_digit(c), -1) << c;
    EXPECT_EQ(hex_digit('0'), 0);
    EXPECT_EQ(hex_digit('9'), 9);
    EXPECT_EQ(hex_digit('a'), 10);
    EXPECT_EQ(hex_digit('F'), 15);
    EXPECT_TRUE(is_digit('0') && is_digit('9'));
    EXPECT_FALSE(is_digit('/') || is_digit(':') || is_digit('a'));
    EXPECT_EQ(lower_ascii('A'), 'a');
    EXPECT_EQ(lower_ascii('Z'), 'z');
    for (char c : {'@', '[', 'a', '1', '\xC3'}) EXPECT_EQ(lower_ascii(c), c) << c;
}

TEST(Utf8Prefix, CutsOnlyAtACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";      // three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    // The euro sign after "a" fills bytes 1 to 3, so a limit of 3 would split it and the cut goes
    // back to 1; a limit of 4 takes it whole. When the first character does not fit, the result is
    // empty.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a" + euro, 1, "a"},
        {"a" + euro, 2, "a"},
        {"a" + euro, 3, "a"},
        {"a" + euro, 4, "a" + euro},
        {clef + clef, 7, clef},
        {clef + "x", 3, ""},
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        {"abc", 0, ""},
        // A run of continuation bytes longer than any character is cut where it is asked.
        {"a\x80\x80\x80\x80\x80", 3, "a\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tidemoor::text::utf8_prefix(c.text, c.max), c.expected)
            << c.text << " at " << c.max;
    }
    // Each 'x' is one byte, so no boundary lies before the limit and the title fills it exactly.
    EXPECT_EQ(tidemoor::text::bounded_title(std::string(5000, 'x')).size(),
              tidemoor::text::kMaxTitleBytes);
}
