/*
 * Checks the favicon search from page to image type: which <link> tags yield icon addresses and in
 * what order, how addresses are parsed and joined, and which MIME type a downloaded body gets.
 * Links are resolved against one base address and compared as whole lists, so an extra, missing or
 * reordered address fails. The sniffing cases build their bodies with a padding helper, because a
 * body that is too short is refused whatever it holds.
 */
#include "favicon/icons.hpp"
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tidemoor::favicon;
using tidemoor::net::join_url;
using tidemoor::net::parse_web_url;
using Urls = std::vector<std::string>;

namespace {

// The final slash matters: "x.ico" resolves to /blog/x.ico, while a base ending in "/blog" would
// give /x.ico.
constexpr const char* kBase = "https://example.com/blog/";

TEST(IconLinks, PriorityThenDocumentOrder) {
    const std::string page = R"(<html><head>
<link rel="apple-touch-icon" href="/touch.png">
<link rel="mask-icon" href="/mask.svg">
<LINK REL="Shortcut ICON" HREF="/favicon-32.png">
<link rel="apple-touch-icon-precomposed" sizes="180x180" href="touch-pre.png">
<link rel="stylesheet" href="/style.css">
<link href="/no-rel.png">
<link rel="icon" href="/favicon-32.png">
</head></html>)";
    // Both icon links come before the touch icons, although /touch.png stands first in the page.
    // The repeated favicon address is kept twice, so extraction does not remove duplicates. The
    // mask icon, the stylesheet and the link without a rel give nothing.
    EXPECT_EQ(extract_icon_links(page, kBase),
              (Urls{"https://example.com/favicon-32.png", "https://example.com/favicon-32.png",
                    "https://example.com/touch.png", "https://example.com/blog/touch-pre.png"}));
}

TEST(IconLinks, AttributeValuesAndAddresses) {
    struct Case {
        const char* page;
        Urls expected;
    };
    const Case cases[] = {
        {R"(<link rel="icon" href="/i.png?a=1&amp;b=2">)", {"https://example.com/i.png?a=1&b=2"}},
        {R"(<link rel='icon' href='  /single.ico  '>)", {"https://example.com/single.ico"}},
        {R"(<link rel=icon href=/bare.ico>)", {"https://example.com/bare.ico"}},
        {"<link\n  rel = \"icon\"\n  href = \"x.ico\"\n>", {"https://example.com/blog/x.ico"}},
        {R"(<link rel="icon" href="//cdn.example.net/i.png">)", {"https://cdn.example.net/i.png"}},
        {R"(<link rel="icon" href="http://other.example/i.png">)", {"http://other.example/i.png"}},
        {R"(<link rel="icon" href="data:image/png;base64,AAAA">)", {"data:image/png;base64,AAAA"}},
        {R"(<link rel="icon" href="DATA:,x">)", {"data:,x"}},
        {R"(<link rel="icon" href="/first.png" href="/second.png">)",
         {"https://example.com/second.png"}},
        {R"(<link rel="apple-touch-icon" rel="icon" href="/later-rel-wins.png">)",
         {"https://example.com/later-rel-wins.png"}},
        {R"(<link rel="icon" href="">)", {}},
        {R"x(<link rel="icon" href="javascript:alert(1)">)x", {}},
        {R"(<link rel="icon" href="ftp://example.com/i.ico">)", {}},
        {R"(<link rel="icons" href="/i.ico">)", {}},
        // Word boundaries are Unicode ones: these hold no "<link" tag and no "rel" attribute.
        {"<link\u00e9 rel=\"icon\" href=\"/a.ico\">", {}},
        {"<link data-\u00e9rel=\"icon\" href=\"/a.ico\">", {}},
        {"<link data-rel=\"icon\" href=\"/a.ico\">", {"https://example.com/a.ico"}},
        // Unicode white space ends an unquoted value.
        {"<link rel=icon href=/nb.ico\u00a0x>", {"https://example.com/nb.ico"}},
        // Rel tokens are split at any white space, Unicode included.
        {"<link rel=\"shortcut\u00a0icon\" href=\"/nb.ico\">", {"https://example.com/nb.ico"}},
        {"<link rel=\"shortcut\vicon\" href=\"/vt.ico\">", {"https://example.com/vt.ico"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_icon_links(c.page, kBase), c.expected) << c.page;
}

// Pages made to defeat the scan (a refused match once restarted it one byte later and
// rescanned the rest of the page): 512 KiB of fragments must still give the one real link.
TEST(IconLinks, HostilePagesStillGiveTheRealLinks) {
    // Adds whole units until 524288 bytes are reached, so the result may run over by part of a
    // unit but never ends inside one.
    auto repeat = [](const std::string& unit) {
        std::string s;
        while (s.size() < 512 * 1024) s += unit;
        return s;
    };
    const std::string real = R"(<link rel="icon" href="/real.ico">)";
    const Urls found = {"https://example.com/real.ico"};
    struct Case {
        const char* name;
        std::string page;
        Urls expected;
    };
    const Case cases[] = {
        {"open <link fragments, no >", repeat("<link "), {}},
        {"open <link fragments, then a link", repeat("<link ") + ">" + real, found},
        {"links refused by the Unicode boundary", repeat("<link\u00e9 ") + real, found},
        {"a link before fragments that never close", real + repeat("<link rel=icon href=/x "),
         found},
        {"attributes refused by the Unicode boundary",
         R"(<link rel="icon" )" + repeat("\u00e9rel=x ") + R"( href="/real.ico">)", found},
        {"attribute names without values",
         R"(<link rel="icon" )" + repeat("rel href ") + R"( href="/real.ico">)", found},
        {"many real links", repeat(real), Urls(512 * 1024 / real.size() + 1, found[0])},
    };
    for (const Case& c : cases) {
        const Urls got = extract_icon_links(c.page, kBase);
        EXPECT_EQ(got.size(), c.expected.size()) << c.name;
        // The lists are compared only when their sizes agree, so a wrong count is reported once,
        // without thousands of addresses after it. The names stand in for the pages in the
        // messages for the same reason.
        if (got.size() == c.expected.size()) EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(IconLinks, ContainsUrlComparesExactText) {
    const Urls list = {"https://example.com/favicon.ico"};
    EXPECT_TRUE(contains_url(list, "https://example.com/favicon.ico"));
    // No normalising happens here: a host that differs only in case counts as another address.
    EXPECT_FALSE(contains_url(list, "https://EXAMPLE.com/favicon.ico"));
    EXPECT_FALSE(contains_url({}, "x"));
}

TEST(IconUrls, ParseAndJoin) {
    // Parsing also normalises: the scheme is lower-cased and an empty path becomes "/".
    EXPECT_EQ(parse_web_url("HTTPS://example.com"), "https://example.com/");
    EXPECT_EQ(parse_web_url("ftp://example.com/"), std::nullopt);
    EXPECT_EQ(parse_web_url("example.com"), std::nullopt);
    EXPECT_EQ(parse_web_url(""), std::nullopt);
    // A target that starts with "/" replaces the whole path of the base, while the host and its
    // port stay. A base that is no URL gives nothing.
    EXPECT_EQ(join_url("https://example.com/blog/feed.xml", "/"), "https://example.com/");
    EXPECT_EQ(join_url("https://example.com:8443/a/b", "/favicon.ico"),
              "https://example.com:8443/favicon.ico");
    EXPECT_EQ(join_url("not a url", "/"), std::nullopt);
}

std::string bytes(std::string_view head, size_t size = 32) {
    std::string b(head);
    // resize also cuts: the longer <SVG case ends after "<SVG xmlns=" at 32 bytes, so its tag is
    // never closed and must be recognised from its start.
    b.resize(size, 'x');
    return b;
}

TEST(IconSniff, SignaturesThenDeclaredType) {
    using namespace std::string_view_literals;
    struct Case {
        const char* declared;
        std::string body;
        std::optional<std::string> mime;
    };
    // A signature in the body beats the declared type, and an accepted declared type is the
    // fallback when none is found. SVG is the exception: declaring it is not enough without an
    // "<svg" tag within the first 512 bytes. The two last cases fix the minimum size: 15 bytes
    // give nothing even with a matching signature and type, while 16 are enough. The sv suffix
    // keeps the zero bytes inside the signatures.
    const Case cases[] = {
        {"", bytes("\x00\x00\x01\x00"sv), "image/x-icon"},
        {"text/html", bytes("\x00\x00\x01\x00"sv), "image/x-icon"},
        {"", bytes("\x89PNG\r\n\x1a\n"sv), "image/png"},
        {"image/jpeg", bytes("GIF89a"), "image/gif"},
        {"", bytes("\xFF\xD8\xFF\xE0"sv), "image/jpeg"},
        {"", bytes("RIFF\x10\x00\x00\x00WEBPVP8 "sv), "image/webp"},
        {"", bytes("RIFF\x10\x00\x00\x00WAVEfmt "sv), std::nullopt},
        {"text/plain", bytes("<?xml version='1.0'?><SVG xmlns='http://www.w3.org/2000/svg'>"),
         "image/svg+xml"},
        {"", bytes("\xff\xfe<svg>"sv), "image/svg+xml"},  // invalid UTF-8 before the tag
        {"image/svg+xml", bytes("<?xml version='1.0'?><g></g>"), std::nullopt},
        {"image/svg+xml", std::string(512, ' ') + "<svg>", std::nullopt},  // after 512 bytes
        {"Image/JPG; charset=binary", bytes("no signature here"), "image/jpeg"},
        {"image/bmp", bytes("BM"), "image/bmp"},
        {"text/html", bytes("<html>"), std::nullopt},
        {"", bytes("plain"), std::nullopt},
        {"image/x-icon", bytes("\x00\x00\x01\x00"sv, 15), std::nullopt},  // 15 bytes
        {"image/png", bytes("\x89PNG"sv, 16), "image/png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sniff_icon_mime(c.declared, c.body), c.mime) << c.declared << " " << c.body;
}

}  // namespace
