// The repairs a body gets before libxml2 reads it.
#include <gtest/gtest.h>

#include <string>

#include "fetch/convert.hpp"
#include "fetch/feed_input.hpp"

namespace tidemoor::fetch {
namespace {

struct RepairCase {
    const char* input;
    const char* expected;
};

TEST(FeedInputPrepare, RepairsMarkup) {
    const RepairCase cases[] = {
        {"<a>x & y</a>", "<a>x &amp; y</a>"},
        {"<a href=\"?a=1&b=2\"/>", "<a href=\"?a=1&amp;b=2\"/>"},
        {"<a>&amp;&lt;&quot;</a>", "<a>&#38;&#60;&#34;</a>"},
        {"<a>&eacute;&nbsp;&hellip;</a>", "<a>&#233;&#160;&#8230;</a>"},
        {"<a>&bogus;x &AT&T</a>", "<a>x &amp;AT&amp;T</a>"},
        {"<a><![CDATA[a & b < c &nbsp;]]></a>", "<a><![CDATA[a & b < c &nbsp;]]></a>"},
        {"<!-- a & b --><a/>", "<!-- a & b --><a/>"},
        {"<a>&#150;&#x97;</a>", "<a>&#8211;&#8212;</a>"},
        {"<a>&#0;&#x1;&#xD800;&#x1F600;&#9;</a>", "<a>&#128512;&#9;</a>"},
        {"<a>&#;&#x;&#12</a>", "<a>&amp;#;&amp;#x;&amp;#12</a>"},
        {"  \n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "<?xml version=\"1.0\"?><a/>"},
        {"<a>1 < 2 <= 3</a>", "<a>1 &lt; 2 &lt;= 3</a>"},
        {"<a>\x01"
         "b\x0c\x1f\ttab</a>",
         "<a>b\ttab</a>"},
        {"<a>\xEF\xBF\xBEnon\xEF\xBF\xBF</a>", "<a>non</a>"},
        {"<!DOCTYPE a [<!ENTITY x \"y>\">]><a>&x;</a>", "<a></a>"},
        {"<?pi a & b?><a/>", "<?pi a & b?><a/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_xml(c.input), c.expected) << c.input;
}

TEST(FeedInputDecode, CharsetsToUtf8) {
    const RepairCase cases[] = {
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>"},
        {"<a>caf\xe9</a>", "<a>caf\xC3\xA9</a>"},  // no declaration: windows-1252 for bad bytes
        {"<?xml version='1.0' encoding='koi8-r'?><a>\xf0</a>",
         "<?xml version='1.0' encoding='koi8-r'?><a>\xD0\x9F</a>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\x80</a>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE2\x82\xAC</a>"},
        // A wide encoding declared over 8-bit bytes is a lie; the bytes win.
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xC3\xA9</a>"},
        {"<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>\xe8</a>",
         "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a>\xC3\xA8</a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_to_utf8(c.input), c.expected) << c.input;

    using namespace std::string_literals;
    EXPECT_EQ(decode_to_utf8("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>"s), "<a>\xC3\xA9</a>");
    EXPECT_EQ(decode_to_utf8("<\0a\0>\0\xE9\0<\0/\0a\0>\0"s), "<a>\xC3\xA9</a>");  // no BOM
    EXPECT_EQ(decode_to_utf8("\xFF\xFE\0\0<\0\0\0"s), "<");
}

// A byte-order mark first, then the charset of an XML response, then the declaration, then
// UTF-8; a Latin-1 label over valid UTF-8 with non-ASCII characters reads UTF-8.
TEST(FeedInputDecode, ResponseCharsetOrder) {
    const std::string cp1251 = "<a>\xCF\xF0\xE8</a>";  // "При" in windows-1251
    const std::string pri = "<a>\xD0\x9F\xD1\x80\xD0\xB8</a>";
    const std::string koi8_decl = "<?xml version=\"1.0\" encoding=\"koi8-r\"?>";
    const struct {
        std::string body, content_type, expected;
    } cases[] = {
        {cp1251, "text/xml; charset=windows-1251", pri},
        {cp1251, "application/rss+xml; charset=\"Windows-1251\"", pri},
        {cp1251, "application/xml;charset=cp1251", pri},
        // Only XML media types carry the charset to the document.
        {cp1251, "text/html; charset=windows-1251", "<a>\xC3\x8F\xC3\xB0\xC3\xA8</a>"},
        // The response outranks the declaration...
        {koi8_decl + cp1251, "text/xml; charset=windows-1251", koi8_decl + pri},
        // ...but an unknown label leaves the decision to it.
        {koi8_decl + "<a>\xF0</a>", "text/xml; charset=x-nothing", koi8_decl + "<a>\xD0\x9F</a>"},
        // A byte-order mark outranks them all.
        {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "text/xml; charset=windows-1251", "<a>\xC3\xA9</a>"},
        // Latin-1 labels over valid UTF-8: UTF-8.
        {"<a>caf\xC3\xA9</a>", "text/xml; charset=ISO-8859-1", "<a>caf\xC3\xA9</a>"},
        {"<a>caf\xC3\xA9</a>", "application/atom+xml; charset=us-ascii", "<a>caf\xC3\xA9</a>"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xC3\xA9</a>", "",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xC3\xA9</a>"},
        // ...and real Latin-1 stays Latin-1.
        {"<a>caf\xE9</a>", "text/xml; charset=iso-8859-1", "<a>caf\xC3\xA9</a>"},
        {"<a>\xC3\xA9\xE9</a>", "text/xml; charset=iso-8859-1", "<a>\xC3\x83\xC2\xA9\xC3\xA9</a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_to_utf8(c.body, c.content_type), c.expected)
            << c.body << " / " << c.content_type;
}

// The repaired text handed over in small pieces is the same text.
TEST(FeedInputPrepare, PiecesJoinToTheWholeText) {
    const std::string body =
        "  <?xml version=\"1.0\" encoding=\"x\"?><!DOCTYPE x [<!ENTITY a 'b'>]><rss a=\"&\">"
        "<![CDATA[ & < \x01 ]]><!-- & --><t>&nbsp;&bogus; & <3 \x02 \xEF\xBF\xBE</t>" +
        std::string(5000, 'x') + "</rss>";
    const std::string whole = prepare_xml(body);
    for (size_t piece : {1, 7, 64, 4096}) {
        std::string joined;
        prepare_xml(
            body, [&](std::string_view p) { joined += p; }, piece);
        EXPECT_EQ(joined, whole) << piece;
    }
}

// libxml2 keeps going after an error in recover mode; what follows must not lose characters.
TEST(FeedInputRecovery, TextAfterAnErrorKeepsReferences) {
    const char* body =
        "<rss><channel a=\"1\" a=\"2\"><title>A &amp; B &eacute;</title>"
        "<item><title>x&lt;y</title><link>http://r/?a=1&amp;b=2</link></item></channel></rss>";
    auto r = convert_feed_entries(body, "", 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->meta.title, "A & B \xC3\xA9");
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].title, "x<y");
    EXPECT_EQ(r->items[0].url, "http://r/?a=1&b=2");
}

}  // namespace
}  // namespace tidemoor::fetch
