// The OPML file as written, and the outline tree as read.
#include "opml/opml.hpp"

#include <gtest/gtest.h>

#include "text/text.hpp"

#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::opml;

namespace {

// Fills just the fields these tests need; the rest of repo::Feed keeps its defaults.
repo::Feed feed(int64_t id, int64_t category, std::string title, std::string url,
                std::string site = "", std::string description = "") {
    repo::Feed f;
    f.id = id;
    f.category_id = category;
    f.title = std::move(title);
    f.url = std::move(url);
    f.site_url = std::move(site);
    f.description = std::move(description);
    return f;
}

// The outline texts of a read document, nested with brackets: "A[b c] d".
std::string shape(const OpmlDocument& doc, size_t node = 0) {
    std::string out;
    // Node 0 is the root and is not printed itself. Children are indexes into doc.nodes, not
    // nodes. The function calls itself once per level, so it suits the small documents here and
    // not the very deep one further down.
    for (size_t c : doc.nodes[node].children) {
        // The separator depends on the text so far, so an outline with empty text at the start
        // leaves no trace: an empty one followed by "c" gives "c".
        if (!out.empty()) out += ' ';
        out += doc.nodes[c].text;
        if (!doc.nodes[c].children.empty()) out += "[" + shape(doc, c) + "]";
    }
    return out;
}

// read_opml fills doc and returns an error only on failure, so an empty result means success. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
OpmlDocument read_ok(std::string_view xml) {
    OpmlDocument doc;
    auto e = read_opml(xml, doc);
    EXPECT_FALSE(e) << e->kind << ": " << e->message;
    return doc;
}

}  // namespace

TEST(OpmlExport, MatchesTheGoldenFile) {
    std::vector<repo::Category> cats{
        {1, "News & <Views>", 0, true}, {2, "Empty", 1, true}, {3, "Tech", 2, true}};
    // The two feeds of category 1 stand on either side of the feed of category 3, so the export
    // has to gather them by category_id and cannot just follow the list.
    std::vector<repo::Feed> feeds{
        feed(1, 1, "Daily \"Post\"", "https://a.example/rss?x=1&y=2", "https://a.example/",
             "Line one\nline two"),
        feed(2, 3, "It's tech", "https://t.example/sitemap.xml"),
        feed(3, 1, "Second", "https://b.example/feed"),
    };
    // The time is passed in and not read from the clock. It ends up in dateCreated, and a
    // comparison with a stored file needs it fixed.
    auto out = build_opml(cats, feeds, std::nullopt, 1798099509);  // Thu, 24 Dec 2026 08:05:09 UTC
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(out.text,
              tidemoor::testing::read_text(std::string(TIDEMOOR_FIXTURES) + "/opml/golden.opml"));
}

TEST(OpmlExport, OneCategoryAndEmptyLists) {
    std::vector<repo::Category> cats{{1, "A", 0, true}, {2, "Empty", 1, true}};
    std::vector<repo::Feed> feeds{feed(1, 1, "f", "u")};
    // With nothing to export the result is still a complete document with an empty body. Time 0
    // gives the first second of 1970.
    auto none = build_opml({}, {}, std::nullopt, 0);
    EXPECT_EQ(none.count, 0);
    EXPECT_NE(none.text.find("<title>Tidemoor \xE2\x80\x94 Feed Export</title>"),
              std::string::npos);
    EXPECT_NE(none.text.find("<dateCreated>Thu, 01 Jan 1970 00:00:00 +0000</dateCreated>"),
              std::string::npos);
    EXPECT_NE(none.text.find("  <body>\n  </body>\n</opml>\n"), std::string::npos);

    auto all = build_opml(cats, feeds, std::nullopt, 0);
    EXPECT_EQ(all.text.find("Empty"), std::string::npos);  // left out of a full export
    // Asked for by its id, the empty category is written as an outline without children, and its
    // name goes into the title. Only the full export leaves it out.
    auto empty = build_opml(cats, feeds, 2, 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_NE(empty.text.find("<title>Tidemoor \xE2\x80\x94 Empty</title>"), std::string::npos);
    EXPECT_NE(empty.text.find("  <body>\n    <outline text=\"Empty\">\n    </outline>\n  </body>"),
              std::string::npos);
    // Choosing category 1 must bring in nothing of the other category, neither its outline nor its
    // name.
    auto one = build_opml(cats, feeds, 1, 0);
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.text.find("Empty"), std::string::npos);
}

TEST(OpmlExport, Escaping) {
    // A line break is written as &#10; because a parser turns a raw one in an attribute into a
    // blank, and "\r\n" counts as one break. Characters that XML 1.0 forbids, such as U+0001 and
    // U+FFFF, are dropped, since no reference could carry them either. U+007F is allowed and
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"a & b", "a &amp; b"},
        {"<x>", "&lt;x&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"l1\nl2", "l1&#10;l2"},
        {"cr\r\nlf", "cr&#10;lf"},
        {"a\x01"
         "b",
         "ab"},
        {"tab\there", "tab\there"},
        {"it's", "it's"},
        {"x\xEF\xBF\xBFy\xEF\xBF\xBEz", "xyz"},      // U+FFFF, U+FFFE
        {"\xEF\xBF\xBD ok", "\xEF\xBF\xBD ok"},      // U+FFFD stays
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // repaired, not copied
        {"\x7f", "\x7f"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(xml_escape(in), want) << in;
}

TEST(OpmlExport, WrittenFileReadsBackTheSameFeeds) {
    std::vector<repo::Category> cats{{1, "C & D", 0, true}};
    // Brings together what is dropped (U+0001, U+FFFF), what is escaped (<, ", >, &, the line
    // break) and what is written as it is (the apostrophe and the tab).
    std::string odd = "t\x01\xEF\xBF\xBF<\">&'\ttab\nnl";
    std::vector<repo::Feed> feeds{feed(1, 1, odd, "https://x.example/?a=1&b=2", "h", odd)};
    OpmlDocument doc = read_ok(build_opml(cats, feeds, std::nullopt, 0).text);
    // The path through the tree is root, folder, feed, and each step looks an index up in
    // doc.nodes. The sizes are asserted first because the lines below use element 0.
    ASSERT_EQ(doc.nodes[0].children.size(), 1u);
    const auto& folder = doc.nodes[doc.nodes[0].children[0]];
    EXPECT_EQ(folder.text, "C & D");
    ASSERT_EQ(folder.children.size(), 1u);
    const auto& f = doc.nodes[folder.children[0]];
    // The tab is written as it is, and attribute normalisation reads it back as a blank.
    EXPECT_EQ(f.text, "t<\">&' tab\nnl");
    EXPECT_EQ(f.xml_url, "https://x.example/?a=1&b=2");
    EXPECT_EQ(f.description, "t<\">&' tab\nnl");
}

TEST(OpmlReader, NamesCountByLocalPartInAnyCase) {
    auto doc = read_ok(
        "<OPML><Head/><BODY><Outline TEXT='Tech'><x:outline xmlns:x='urn:x' Text='A' "
        "XMLURL=' https://a/ ' HtmlUrl='h' DESCRIPTION=' d '/></Outline></BODY></OPML>");
    EXPECT_EQ(shape(doc), "Tech[A]");
    // Nodes are stored in document order: 0 is the root, 1 is "Tech" and 2 is "A".
    const auto& a = doc.nodes[2];
    // Blanks around the address are trimmed, while those around the description below are kept.
    EXPECT_EQ(a.xml_url, "https://a/");
    EXPECT_EQ(a.html_url, "h");
    EXPECT_EQ(a.description, " d ");
}

TEST(OpmlReader, AttributesAndStructure) {
    struct Case {
        const char* name;
        const char* xml;
        const char* shape;
    };
    // Worked through for the references row: &amp; and &#38; both give "&", &lt; gives "<" and
    // &#x41; gives "A", so the value reads "a&b&c<A". Where an entity stays unresolved, the whole
    // value is lost and not just the reference: "&e;x" becomes empty, "x" included, and the title
    // "t" takes its place.
    const Case cases[] = {
        {"title when text is blank", "<opml><body><outline text=' ' title='T'/></body></opml>",
         "T"},
        {"text wins over title", "<opml><body><outline title='T' text='X'/></body></opml>", "X"},
        {"neither", "<opml><body><outline xmlUrl='u'/></body></opml>", ""},
        {"entities and references",
         "<opml><body><outline text='a&amp;b&#38;c&lt;&#x41;'/></body></opml>", "a&b&c<A"},
        {"literal breaks become blanks", "<opml><body><outline text='a\tb\nc'/></body></opml>",
         "a b c"},
        {"outlines outside the body are ignored",
         "<opml><head><outline text='no'/></head><body><outline text='yes'/></body></opml>", "yes"},
        {"nested",
         "<opml><body><outline text='A'><outline text='B'><outline text='c'/></outline></outline>"
         "<outline text='d'/></body></opml>",
         "A[B[c]] d"},
        {"prefixed attribute is not ours",
         "<opml><body><outline xmlns:p='urn:p' p:text='no' text='yes'/></body></opml>", "yes"},
        {"a declared entity is never expanded... nor needed",
         "<!DOCTYPE opml [<!ENTITY e 'boom'>]><opml><body><outline text='x'/></body></opml>", "x"},
        // As tools write them: a value that cannot be resolved is the empty text, and the
        // first of a repeated attribute counts.
        {"an undefined entity empties its value",
         "<opml><body><outline text='a&nbsp;b'/><outline text='c'/></body></opml>", "c"},
        {"a value emptied so gives way to the title",
         "<opml><body><outline text='&nbsp;' title='T&amp;U'/></body></opml>", "T&U"},
        {"an entity declared in the DTD is not expanded",
         "<!DOCTYPE opml [<!ENTITY e 'boom'>]><opml><body><outline text='&e;'/>"
         "<outline text='&e;x' title='t'/></body></opml>",
         "t"},
        {"an external entity is neither fetched nor expanded",
         "<!DOCTYPE opml [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><opml><body><outline "
         "text='&e;'/></body></opml>",
         ""},
        {"entities in text content are passed over",
         "<opml><head><title>&nbsp;&e;</title></head><body><outline text='x'/></body></opml>", "x"},
        {"a repeated attribute keeps its first value",
         "<opml><body><outline text='A' text='B'/><outline title='t' text='C' title='u' "
         "text='D'/></body></opml>",
         "A C"},
        {"the first of a repeated attribute counts even when empty",
         "<opml><body><outline text='' text='B' title='T'/></body></opml>", "T"},
        {"defaults declared in the DTD are not attributes of the element",
         "<!DOCTYPE opml [<!ATTLIST outline text CDATA 'dflt'>]><opml><body><outline/>"
         "<outline text='own'/></body></opml>",
         "own"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(read_ok(c.xml)), c.shape) << c.name;
}

TEST(OpmlReader, UnresolvedAndRepeatedValuesOfEveryField) {
    // &copy; and &hellip; belong to HTML. XML predefines only amp, lt, gt, quot and apos, so here
    // they are undefined.
    auto doc = read_ok(
        "<!DOCTYPE opml [<!ATTLIST outline xmlUrl CDATA 'https://dtd/'>]><opml><body>"
        "<outline text='F' xmlUrl='https://a/?x=1&amp;y=2' xmlUrl='https://second/' "
        "htmlUrl='&copy;' description='d&hellip;'/>"
        "<outline text='G' xmlUrl='https://b/&undefined;'/>"
        "<outline text='H'/></body></opml>");
    // The root and three outlines. It is asserted because the checks below index up to 3.
    ASSERT_EQ(doc.nodes.size(), 4u);
    EXPECT_EQ(doc.nodes[1].xml_url, "https://a/?x=1&y=2");
    EXPECT_EQ(doc.nodes[1].html_url, "");
    // The "d" before the reference goes too: a value is either resolved in full or empty.
    EXPECT_EQ(doc.nodes[1].description, "");
    EXPECT_EQ(doc.nodes[2].xml_url, "");
    EXPECT_FALSE(doc.nodes[2].is_feed());
    // The DTD's default address makes no feed.
    EXPECT_EQ(doc.nodes[3].xml_url, "");
}

TEST(OpmlReader, ErrorsMapToTheirKinds) {
    struct Case {
        const char* name;
        // A std::string, because two of the rows join their text at run time.
        std::string xml;
        const char* kind;
    };
    // Two kinds are told apart. "no_body" is for input that has no body element, including input
    // with no element at all, and "parse" is for XML that is not well formed. Good outlines before
    // the fault do not soften it: the file is still an error.
    const Case cases[] = {
        {"empty file", "", "no_body"},
        {"only blanks and a comment", "  <!-- x -->\n", "no_body"},
        {"no body", "<opml version='2.0'><head/></opml>", "no_body"},
        {"self-closing root", "<opml/>", "no_body"},
        {"mismatched end tag", "<opml><body><outline text='a'></body></opml>", "parse"},
        {"malformed after good outlines",
         "<opml><body><outline text='a' xmlUrl='u'/><outline text='b' xmlUrl='v'/><outline "
         "</body></opml>",
         "parse"},
        {"unclosed at the end", "<opml><body><outline text='a'>", "parse"},
        {"an entity reference without its semicolon",
         "<opml><body><outline text='a&nbsp b'/></body></opml>", "parse"},
        {"a character outside XML", "<opml><body><outline text='a&#1;b'/></body></opml>", "parse"},
        // libxml2 quotes 50 bytes of the comment, cut inside a character.
        {"unterminated comment of three-byte characters",
         "<opml><!--" +
             [] {
                 std::string s;
                 // 40 characters of three bytes each make 120 bytes, so the quoted 50 end well
                 // inside the run.
                 for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";
                 return s;
             }(),
         "parse"},
        {"unterminated comment, shifted by one byte",
         "<opml><!--a" +
             [] {
                 std::string s;
                 // The extra "a" moves each character by one byte, so the cut falls at a different
                 // place within a character than in the row above.
                 for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";
                 return s;
             }(),
         "parse"},
    };
    for (const auto& c : cases) {
        OpmlDocument doc;
        auto e = read_opml(c.xml, doc);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind, c.kind) << c.name << ": " << e->message;
        // An error message that ends in half a character would not be valid UTF-8, so the quoted
        // part has to be repaired before it is returned.
        EXPECT_TRUE(tidemoor::text::is_valid_utf8(e->message)) << c.name << ": " << e->message;
        if (e->kind == std::string("parse")) {
            EXPECT_FALSE(e->message.empty()) << c.name;
        } else {
            // "no_body" carries no text of its own, so a caller has to go by the kind to say what
            // happened.
            EXPECT_EQ(e->message, "") << c.name;
        }
    }
    OpmlDocument doc;
    // An empty body is not an error. body_seen is what separates it from a file without a body, as
    // neither has any outlines.
    EXPECT_FALSE(read_opml("<opml><body/></opml>", doc));
    EXPECT_TRUE(doc.body_seen);
}

TEST(OpmlReader, HugeInputsFinishWithoutDeepRecursion) {
    // Deep enough that one call per level could exhaust the stack, whether in reading, in walking
    // the tree or in freeing it.
    const size_t depth = 100000;
    std::string deep = "<opml><body>";
    for (size_t i = 0; i < depth; ++i) deep += "<outline text='f'>";
    deep += "<outline text='leaf' xmlUrl='u'/>";
    for (size_t i = 0; i < depth; ++i) deep += "</outline>";
    deep += "</body></opml>";
    {
        OpmlDocument doc = read_ok(deep);
        // The root, 100000 folders and the leaf make 100002 nodes.
        ASSERT_EQ(doc.nodes.size(), depth + 2);
        // Starts at the outermost folder, so the search has to go down through all 100000 levels
        // to find the one feed.
        auto feeds = feeds_below(doc, doc.nodes[0].children[0]);
        ASSERT_EQ(feeds.size(), 1u);
        EXPECT_EQ(doc.nodes[feeds[0]].text, "leaf");
    }  // freed without recursion

    // 10 MiB is 10485760 bytes, just above the 10000000 that libxml2 accepts for one attribute
    // value unless its limits are lifted.
    std::string big_value(10 * 1024 * 1024, 'a');
    OpmlDocument big = read_ok("<opml><body><outline text='" + big_value + "'/></body></opml>");
    EXPECT_EQ(big.nodes[1].text.size(), big_value.size());

    std::string many = "<opml><body><outline text='all'>";
    // Width in place of depth: 200000 feeds directly under one folder. They have no text, which
    // does not matter, since the address is what makes a feed.
    for (int i = 0; i < 200000; ++i) many += "<outline xmlUrl='u" + std::to_string(i) + "'/>";
    many += "</outline></body></opml>";
    OpmlDocument wide = read_ok(many);
    // Node 1 is the folder "all", the first outline after the root.
    EXPECT_EQ(feeds_below(wide, 1).size(), 200000u);
}

// "a" is both a feed and a parent, so it is listed first and its child "b" straight after it.
// "inner" has no address: it is left out itself, but its feed "c" keeps its place before "d".
TEST(OpmlReader, FeedsBelowAFolderAreCollectedDepthFirst) {
    auto doc = read_ok(
        "<opml><body><outline text='top'>"
        "<outline text='a' xmlUrl='1'><outline text='b' xmlUrl='2'/></outline>"
        "<outline text='inner'><outline text='c' xmlUrl='3'/></outline>"
        "<outline text='d' xmlUrl='4'/></outline></body></opml>");
    std::string order;
    // feeds_below returns node indexes, which are turned into texts here so that the order can be
    // read off as one word.
    for (size_t n : feeds_below(doc, doc.nodes[0].children[0])) order += doc.nodes[n].text;
    EXPECT_EQ(order, "abcd");
}
