/*
 * Pins down the favicon codecs with tables of inputs and exact results: which declared image types
 * are accepted and under what name, how icon bytes become a data URL, and how the text after
 * "data:" is decoded. The Base64 test works by round trip instead, feeding the output of
 * base64_encode to decode_data_url, so a failure there can come from either side.
 */
#include "favicon/codecs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tidemoor::favicon;
using namespace std::string_literals;

TEST(NormalizeIconMime, AcceptsTheNineImageTypesOnly) {
    struct Case {
        const char* declared;
        std::optional<std::string> expected;
    };
    // Case, outer blanks and everything from the first ";" on do not count: "  IMAGE/JPG ;
    // charset=binary" is read as image/jpg, which is reported as image/jpeg. The rest must match
    // whole, so a longer name or a blank inside the type gives nothing.
    const Case cases[] = {
        {"image/png", "image/png"},
        {"  IMAGE/JPG ; charset=binary", "image/jpeg"},
        {"image/jpeg", "image/jpeg"},
        {"Image/SVG+XML", "image/svg+xml"},
        {"image/x-icon", "image/x-icon"},
        {"image/vnd.microsoft.icon;", "image/vnd.microsoft.icon"},
        {"image/gif", "image/gif"},
        {"image/webp", "image/webp"},
        {"image/bmp", "image/bmp"},
        {"\timage/avif\n", "image/avif"},
        {"image/png;base64", "image/png"},
        {"text/html", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {";image/png", std::nullopt},  // the type is what comes before the first ";"
        {"image/pngx", std::nullopt},
        {"image/jpg2", std::nullopt},
        {"image/tiff", std::nullopt},
        {"image/ png", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = normalize_icon_mime(c.declared);
        // Brings the result to the type of the expected value, so a refusal and a wrong name are
        // caught by the same comparison.
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected)
            << '"' << c.declared << '"';
    }
}

TEST(IconDataUrl, LabelsWithTheAcceptedTypeOrPng) {
    struct Case {
        const char* declared;
        std::string bytes;
        const char* expected;
    };
    // Bytes under a refused type are still encoded, only labelled image/png. FF D8 splits into the
    // 6-bit values 63, 61 and 32, hence "/9g" and one "=". The s suffix keeps the zero bytes, at
    // which a plain literal would end.
    const Case cases[] = {
        {"image/png", "abc", "data:image/png;base64,YWJj"},
        {"IMAGE/JPG; q=1", "\xff\xd8"s, "data:image/jpeg;base64,/9g="},
        {"text/html", "x", "data:image/png;base64,eA=="},
        {"", "", "data:image/png;base64,"},
        {"image/gif", "\xfb\xff"s, "data:image/gif;base64,+/8="},
        {"image/webp", "\0\0\0\0"s, "data:image/webp;base64,AAAAAA=="},
    };
    for (const auto& c : cases) EXPECT_EQ(icon_data_url(c.declared, c.bytes), c.expected);
}

TEST(Base64, EncodesEveryByteAndLengthAndDecodesBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Lengths 0 to 256 cover each remainder of a division by 3, and so each amount of padding.
    for (size_t len = 0; len <= all.size(); ++len) {
        // Takes the last len bytes of the table: 1 gives FF alone, 256 gives all of them.
        std::string bytes = all.substr(256 - len);
        std::string encoded = base64_encode(bytes);
        // Each group of three bytes, even an incomplete one, makes four characters: 4 bytes give
        // (4 + 2) / 3 * 4 = 8.
        ASSERT_EQ(encoded.size(), (len + 2) / 3 * 4);
        auto back = decode_data_url(";base64," + encoded);
        // ASSERT ends the test here, before an empty optional could be dereferenced below.
        ASSERT_TRUE(back) << len;
        EXPECT_EQ(*back, bytes) << len;
    }
}

TEST(DecodeDataUrl, BytesOrNothing) {
    struct Case {
        const char* name;
        std::string after_scheme;
        std::optional<std::string> expected;
    };
    // A base64 character carries 6 bits, so a last group of three gives two bytes and a single one
    // gives none. "QR" is 010000 010001: the first eight bits are "A" and the other four are
    // dropped. A foreign character refuses the whole base64 payload, while a broken percent escape
    // is kept as it stands.
    const Case cases[] = {
        {"base64", "image/png;base64,SGVsbG8=", "Hello"},
        {"base64 with blanks, breaks and padding",
         "image/png;base64, SGVs\nbG8\r\n\t\f==", "Hello"},
        {"equal signs anywhere are dropped", ";base64,SG=Vs=bG8", "Hello"},
        {"standard alphabet", ";base64,+/8=", "\xfb\xff"s},
        {"URL-safe alphabet", ";base64,-_8", "\xfb\xff"s},
        {"both alphabets mixed", ";base64,+_-/", "\xfb\xff\xbf"s},
        {"character outside both alphabets", ";base64,SGVs*bG8=", std::nullopt},
        {"comma inside a base64 payload", ";base64,SGk=,SGk=", std::nullopt},
        {"vertical tab is not a blank", ";base64,SGk\v=", std::nullopt},
        {"non-ASCII in base64", ";base64,SGk\xc3\xa9", std::nullopt},
        {"last group of three gives two bytes", ";base64,QUI", "AB"},
        {"last group of two gives one byte", ";base64,QQ", "A"},
        {"last group of one gives no byte", ";base64,QUJDR", "ABC"},
        {"left-over bits ignored", ";base64,QR", "A"},
        {"percent-decoding", "text/plain,%41%62%4a%4A", "AbJJ"},
        {"%zz kept", ",a%zzb", "a%zzb"},
        {"trailing %4 kept", ",abc%4", "abc%4"},
        {"lone % kept", ",%", "%"},
        {"% then one hex digit then a non-hex", ",%4g", "%4g"},
        {"percent after a decoded one", ",%41%", "A%"},
        {"plus stays a plus", ",a+b", "a+b"},
        {"zero byte", ",a%00b", "a\0b"s},
        {"high byte", ",%FF", "\xff"s},
        {";BASE64 is not base64", "text/plain;BASE64,SGVsbG8=", "SGVsbG8="},
        {";BASE64 payload is percent-decoded", ";BASE64,%41", "A"},
        {"header must end with ;base64", "text/plain;base64;x=1,SGk=", "SGk="},
        {"base64 without its semicolon", "base64,SGk=", "SGk="},
        {"only the first comma splits", "text/plain,a,b", "a,b"},
        {"no comma", "text/plain;base64SGk=", std::nullopt},
        {"empty text", "", std::nullopt},
        {"empty base64 payload", "image/png;base64,", ""},
        {"empty payload", ",", ""},
        {"blanks only in base64", ";base64, \n=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_data_url(c.after_scheme), c.expected) << c.name;
}
