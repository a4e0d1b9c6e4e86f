/*
 * Tests the sitemap reader without network or database. parse_sitemap turns a body into an urlset,
 * an index or an error, and most tests compare entries or error texts for small inline documents.
 * The later tests take the helpers behind it one at a time: date normalising, titles made from the
 * address, the choice of an index's child, and the sorting and limiting that turn entries into
 * items to store. The Italian error texts are compared exactly, or by prefix where the parser adds
 * its own words.
 */
#include "sitemap/sitemap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "text/text.hpp"

using namespace tidemoor::sitemap;
using tidemoor::testing::read_text;

namespace {

std::string fixture(const std::string& name) {
    return read_text(std::string(TIDEMOOR_FIXTURES) + "/sitemap/" + name);
}

// An error is recorded as a non-fatal failure and gives an empty list, so callers assert the size
// before they index. The entries are copied out because the document is local.
std::vector<SitemapEntry> urlset_of(std::string_view body) {
    SitemapDocument doc = parse_sitemap(body);
    if (auto* e = std::get_if<SitemapError>(&doc)) ADD_FAILURE() << e->message;
    auto* u = std::get_if<SitemapUrlset>(&doc);
    return u ? u->entries : std::vector<SitemapEntry>{};
}

// The "(no error)" text makes an unexpected success fail with a readable difference.
std::string error_of(std::string_view body) {
    SitemapDocument doc = parse_sitemap(body);
    auto* e = std::get_if<SitemapError>(&doc);
    return e ? e->message : "(no error)";
}

TEST(SitemapParse, UrlsetEntriesInDocumentOrder) {
    const auto entries = urlset_of(fixture("urlset.xml"));
    ASSERT_EQ(entries.size(), 4u);  // the entry with a blank loc is left out
    EXPECT_EQ(entries[0], (SitemapEntry{"https://example.com/blog/2024-05-01-older-post/",
                                        "Older Post", "2024-05-01 00:00"}));
    // loc trimmed; an image's own loc (one level deeper) is not the page's address.
    EXPECT_EQ(entries[1],
              (SitemapEntry{"https://example.com/blog/undated_page.html", "Undated Page", ""}));
    // News title (CDATA and text joined) and publication date win over lastmod; &amp; decoded.
    EXPECT_EQ(entries[2], (SitemapEntry{"https://example.com/news/merger?a=1&b=2",
                                        "Companies A & B in talks", "2024-05-06 07:08"}));
    EXPECT_EQ(entries[3],
              (SitemapEntry{"https://example.com/blog/newest", "Newest", "2024-06-01 10:20"}));
}

// Names are matched without their prefix, and each loc is trimmed. The blank loc is dropped, and a
// url element inside an index is not taken for a child.
TEST(SitemapParse, IndexChildren) {
    const std::string body = R"(<?xml version="1.0"?>
<sm:sitemapindex xmlns:sm="http://www.sitemaps.org/schemas/sitemap/0.9">
  <sm:sitemap><sm:loc>  https://example.com/a.xml </sm:loc></sm:sitemap>
  <sm:sitemap><sm:loc> </sm:loc></sm:sitemap>
  <sm:sitemap><sm:loc>https://example.com/b.xml</sm:loc></sm:sitemap>
  <url><loc>https://example.com/page</loc></url>
</sm:sitemapindex>)";
    SitemapDocument doc = parse_sitemap(body);
    auto* index = std::get_if<SitemapIndex>(&doc);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->children,
              (std::vector<std::string>{"https://example.com/a.xml", "https://example.com/b.xml"}));
}

// Separates a document with no usable root from one whose root is fine but holds nothing.
// <urlset/> is an error, while <urlset></urlset> is a valid urlset with no entries. Root names are
// case-sensitive and are reported without their prefix.
TEST(SitemapParse, EmptyAndUnknownDocuments) {
    struct Case {
        const char* body;
        const char* error;  // nullptr: an urlset without entries
    };
    const Case cases[] = {
        {"", "Sitemap vuota"},
        {"  \n ", "Sitemap vuota"},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->", "Sitemap vuota"},
        {"hello <urlset/>", "Sitemap vuota"},  // text before any element
        {"<urlset/>", "Sitemap vuota"},        // a self-closing root is no root
        {"<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"/>",
         "Sitemap vuota"},
        {"<urlset></urlset>", nullptr},
        {"<urlset><url/><url><lastmod>2024-01-01</lastmod></url></urlset>", nullptr},
        {"<rss version=\"2.0\"><channel/></rss>", "Formato sitemap sconosciuto: root tag 'rss'"},
        {"<x:feed xmlns:x=\"urn:x\"></x:feed>", "Formato sitemap sconosciuto: root tag 'feed'"},
        {"<URLSET></URLSET>", "Formato sitemap sconosciuto: root tag 'URLSET'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SitemapDocument doc = parse_sitemap(c.body);
        if (c.error) {
            EXPECT_EQ(error_of(c.body), c.error);
        } else {
            auto* u = std::get_if<SitemapUrlset>(&doc);
            ASSERT_NE(u, nullptr);
            EXPECT_TRUE(u->entries.empty());
        }
    }
}

TEST(SitemapParse, MalformedXmlIsAnError) {
    const char* bodies[] = {
        "<urlset><url><loc>https://example.com/a</url></urlset>",
        "<urlset><url><changefreq>always<</changefreq></url></urlset>",
        "<urlset><url><loc>https://example.com/a</loc></url>",  // never closed
        "<urlset></urlset><urlset></urlset>",
        // A raw control character is no reference: still malformed.
        "<urlset><url><loc>https://e.com/\x01</loc></url></urlset>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const std::string e = error_of(body);
        EXPECT_TRUE(e.starts_with("Sitemap XML non valido: ")) << e;
        // Some text must follow the prefix, so that the parser's reason is not lost.
        EXPECT_GT(e.size(), std::string("Sitemap XML non valido: ").size());
    }
}

// libxml2 quotes up to 50 bytes of an unterminated comment or PI, cut inside a character
// whatever the alignment; the error text is UTF-8 all the same.
TEST(SitemapParse, ErrorTextsAreUtf8) {
    std::string euros;
    // Forty three-byte characters make 120 bytes, well past the 50 that can be quoted.
    for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";
    for (const char* opening : {"<!--", "<?pi "}) {
        // Padding of 0, 1 and 2 bytes covers each alignment of a three-byte character. A cut at a
        // fixed byte can fall between characters for only one of them, so the other two split a
        // character.
        for (const char* pad : {"", "a", "ab"}) {
            const std::string body = std::string("<urlset>") + opening + pad + euros;
            SCOPED_TRACE(body);
            const std::string e = error_of(body);
            EXPECT_TRUE(e.starts_with("Sitemap XML non valido: ")) << e;
            EXPECT_TRUE(tidemoor::text::is_valid_utf8(e)) << e;
        }
    }
}

// libxml2 passes an overlong sequence inside CDATA through as it is; the entry's texts are
// UTF-8 all the same.
TEST(SitemapParse, EntryTextsAreUtf8) {
    // E0 89 9A spells U+025A in three bytes where two are enough, and C0 AF spells "/" in two
    // where one is enough; both are overlong and so not valid UTF-8. The first tests the title and
    // the second the address.
    const auto entries = urlset_of(
        "<urlset><url><loc>https://e.com/2</loc><news:news><news:title>"
        "<![CDATA[a\xE0\x89\x9A]]></news:title></news:news></url>"
        "<url><loc><![CDATA[https://e.com/\xC0\xAF]]></loc></url></urlset>");
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_TRUE(tidemoor::text::is_valid_utf8(e.loc)) << e.loc;
        EXPECT_TRUE(tidemoor::text::is_valid_utf8(e.title)) << e.title;
    }
    // The repair must keep the good text before the bad bytes, not empty the whole title.
    EXPECT_TRUE(entries[0].title.starts_with("a")) << entries[0].title;
}

TEST(SitemapParse, EntityReferences) {
    const auto entries = urlset_of(
        "<urlset><url><loc>https://e.com/?a=1&amp;b=&lt;&gt;&quot;&apos;&#233;&#x1F600;"
        "&nbsp;&unknown;/x</loc></url></urlset>");
    ASSERT_EQ(entries.size(), 1u);
    // The five predefined entities and the numeric references are decoded, while &nbsp; and
    // &unknown;, which XML does not define by itself, add nothing.
    EXPECT_EQ(entries[0].loc, "https://e.com/?a=1&b=<>\"'\u00e9\U0001F600/x");

    // References to a surrogate or past U+10FFFF add nothing, and the document still reads.
    const auto dropped = urlset_of(
        "<urlset><url><loc>https://e.com/a&#xD800;b&#x110000;c&#99999999999;d</loc>"
        "<lastmod>2024-01-02&#xDFFF;</lastmod></url>"
        "<url><loc>https://e.com/second</loc></url></urlset>");
    ASSERT_EQ(dropped.size(), 2u);
    // D800 is a surrogate, 110000 is one past the last code point, and 99999999999 does not fit in
    // 32 bits, so it must not wrap round to some other character. Only the letters between them
    // remain.
    EXPECT_EQ(dropped[0].loc, "https://e.com/abcd");
    // The dropped reference leaves "2024-01-02", which is then read as a plain date.
    EXPECT_EQ(dropped[0].date, "2024-01-02 00:00");
    EXPECT_EQ(dropped[1].loc, "https://e.com/second");
}

TEST(SitemapParse, DtdEntitiesExpandToNothing) {
    // Internal and external entities alike: nothing is expanded, read or fetched.
    const auto entries = urlset_of(R"(<?xml version="1.0"?>
<!DOCTYPE urlset [
  <!ENTITY inner "https://evil.example/">
  <!ENTITY outer SYSTEM "file:///etc/passwd">
  <!ENTITY remote SYSTEM "http://127.0.0.1:1/x.dtd">
]>
<urlset><url><loc>https://e.com/&inner;&outer;&remote;page</loc></url></urlset>)");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].loc, "https://e.com/page");
}

// Every DOCTYPE before the root goes, however many; one after a broken start stops the parse.
TEST(SitemapParse, PrologDoctypesAreDroppedBeforeParsing) {
    // XML allows a single DOCTYPE, so two of them parse only because they are removed first. With
    // its declaration gone, &x; is an unknown entity and adds nothing.
    const auto entries = urlset_of(
        "<!DOCTYPE a>\n<!-- c --><!DOCTYPE b [<!ENTITY x \"y\">]>"
        "<urlset><url><loc>https://e.com/&x;p</loc></url></urlset>");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].loc, "https://e.com/p");
    // Once the DOCTYPE is dropped nothing is left, so this is an empty sitemap and not a malformed
    // one.
    EXPECT_EQ(error_of("<!DOCTYPE only [<!ENTITY x \"y\">]>"), "Sitemap vuota");
    EXPECT_EQ(error_of("<?xml version</urlset><!DOCTYPE r [<!ENTITY a \"&b;&b;\">]>")
                  .rfind("Sitemap XML non valido: ", 0),
              0u);
}

TEST(SitemapParse, NewsFieldsAtAnyDepthLastmodOnlyAtEntryLevel) {
    const auto entries = urlset_of(R"(<urlset xmlns:n="urn:news">
  <url><loc>https://e.com/a</loc><lastmod>2024-01-02</lastmod>
    <n:news><n:wrap><n:title> Deep  title </n:title></n:wrap></n:news>
    <extra><lastmod>2099-01-01</lastmod></extra>
  </url>
  <url><loc>https://e.com/b</loc><title>Not news</title>
    <n:news><n:publication_date>  </n:publication_date></n:news>
    <lastmod>2023-03-04T05:06:07Z</lastmod>
  </url>
</urlset>)");
    ASSERT_EQ(entries.size(), 2u);
    // The title is found inside the extra wrap element and trimmed only at its ends, so its inner
    // double space stays. The 2099 lastmod sits one level too deep and is ignored.
    EXPECT_EQ(entries[0], (SitemapEntry{"https://e.com/a", "Deep  title", "2024-01-02 00:00"}));
    // A title outside the news block is not used, so the title comes from the address: "b" gives
    // "B". A blank publication date counts as missing, and lastmod is used even though it comes
    // later.
    EXPECT_EQ(entries[1], (SitemapEntry{"https://e.com/b", "B", "2023-03-04 05:06"}));
}

TEST(SitemapParse, EncodingDeclarationIsHonoured) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><urlset><url><loc>https://e.com/caf\xe9"
        "</loc></url></urlset>";
    const auto entries = urlset_of(body);
    ASSERT_EQ(entries.size(), 1u);
    // A lone E9 byte is not valid UTF-8, so this passes only if the declared encoding is applied.
    EXPECT_EQ(entries[0].loc, "https://e.com/caf\u00e9");
}

// A plain date gains 00:00, and a date with "T" and a full time becomes "date hh:mm". Other texts
// are cut to 16 characters: "6 May 2024 07:08:09 GMT" keeps "6 May 2024 07:08". The cut counts
// characters there, since the French row keeps 17 bytes and the last row 16 of its 17 characters.
// In the "T" form the time is held to five bytes, so an accented letter that starts on the fifth
// is dropped whole.
TEST(SitemapDate, Normalisation) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-06", "2024-05-06 00:00"},
        {"2024-05-06T07:08:09+02:00", "2024-05-06 07:08"},  // no zone conversion
        {"2024-05-06T07:08:09.123Z", "2024-05-06 07:08"},
        {"2024-05-06T07:08", "2024-05-06 07:08"},
        {"2024-05-06T07", "2024-05-06T07"},
        {"2024-05-06 07:08:09", "2024-05-06 07:08"},
        {"6 May 2024 07:08:09 GMT", "6 May 2024 07:08"},
        {"2024/05/06 07:08:09", "2024/05/06 07:08"},
        {"abcd-05-06", "abcd-05-06"},
        {"", ""},
        {"short", "short"},
        // Cuts never split a character.
        {"6 f\u00e9vr. 2024 07:08:09", "6 f\u00e9vr. 2024 07:"},
        {"2024-05-06T07:0\u00e9Z", "2024-05-06 07:0"},
        {"\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5"
         "\u65e5\u65e5\u65e5",
         "\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5"
         "\u65e5\u65e5"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_sitemap_date(in), out) << in;
}

// The last path segment loses its extension and leading date, then hyphens and underscores become
// spaces and words are capitalised: 2024-05-06-my-first_post.html gives "My First Post". When
// nothing is left, as for .html or a bare date, the whole address is the title. A letter after any
// non-letter is capitalised and the others are lowered, hence "2Nd" and "All Caps", and each
// separator gives its own space. The upper-case mapping may lengthen the text: the single "fi"
// ligature becomes "FI".
TEST(SitemapSlugTitle, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://e.com/blog/2024-05-06-my-first_post.html/", "My First Post"},
        {"https://e.com/index.php", "Index"},
        {"https://e.com/.html", "https://e.com/.html"},
        {"https://e.com/2024-05-06/", "https://e.com/2024-05-06/"},
        {"https://e.com/my-post-2nd-try", "My Post 2Nd Try"},
        {"https://e.com/ALL_CAPS--words", "All Caps  Words"},
        {"https://e.com/archive.tar.gz", "Archive.Tar"},  // only the last extension
        {"https://e.com/v1.x", "V1.X"},                   // one character is no extension
        {"https://e.com/page.abcdef", "Page.Abcdef"},     // six are too many
        {"https://e.com/2024/05/06/slug", "Slug"},
        {"plain-words", "Plain Words"},
        // Unicode letters, full case mapping, Unicode word characters and digits.
        {"https://e.com/notizie/perch\u00e9-l'\u00e9conomie", "Perch\u00e9 L'\u00c9conomie"},
        {"https://e.com/\ufb01le-stra\u00dfe", "FIle Stra\u00dfe"},
        {"https://e.com/rapport.\u00fcb\u00e9r", "Rapport"},
        {"https://e.com/\u0662\u0660\u0662\u0664-\u0660\u0665-\u0660\u0666-hello", "Hello"},
        {"https://e.com/\u043d\u043e\u0432\u043e\u0441\u0442\u0438_\u0434\u043d\u044f",
         "\u041d\u043e\u0432\u043e\u0441\u0442\u0438 \u0414\u043d\u044f"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(slug_title(in), out) << in;
}

// The words are matched without regard to case, and the earliest child that holds one wins:
// NEWS.xml comes before posts.xml and is chosen. With no match the first child is taken. Accented
// letters before the word must not disturb the search.
TEST(SitemapIndexChoice, PreferredWordsElseFirst) {
    struct Case {
        std::vector<std::string> children;
        const char* chosen;
    };
    const Case cases[] = {
        {{"https://e.com/page-sitemap.xml", "https://e.com/post-sitemap.xml"},
         "https://e.com/post-sitemap.xml"},
        {{"https://e.com/a.xml", "https://e.com/b.xml"}, "https://e.com/a.xml"},
        {{"https://e.com/tags.xml", "https://e.com/NEWS.xml", "https://e.com/posts.xml"},
         "https://e.com/NEWS.xml"},
        {{"https://e.com/x.xml", "https://e.com/Article-1.xml"}, "https://e.com/Article-1.xml"},
        {{"https://e.com/x.xml", "https://e.com/weblog/BLOG.xml"}, "https://e.com/weblog/BLOG.xml"},
        {{"https://e.com/\u00e9t\u00e9.xml", "https://e.com/\u00c9T\u00c9-Posts.xml"},
         "https://e.com/\u00c9T\u00c9-Posts.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_index_child(c.children), c.chosen);
}

TEST(SitemapItems, NewestFirstUndatedLastThenLimit) {
    const std::vector<SitemapEntry> entries = {
        {"https://e.com/a", "A", "2024-05-01 00:00"},
        {"https://e.com/u1", "U1", ""},
        {"https://e.com/b", "B", "2024-05-03 00:00"},
        {"https://e.com/c", "C", "2024-05-01 00:00"},
        {"https://e.com/u2", "U2", ""},
        {"https://e.com/d", "D", "2024-05-01"},
    };
    // Reduces the items to their titles, so that the order can be compared at a glance.
    auto order = [](const std::vector<tidemoor::repo::ParsedItem>& items) {
        std::vector<std::string> v;
        for (const auto& i : items) v.push_back(i.title);
        return v;
    };
    // A text that begins another is smaller; equal dates keep document order.
    EXPECT_EQ(order(sitemap_items(entries, 0)),
              (std::vector<std::string>{"B", "A", "C", "D", "U1", "U2"}));
    EXPECT_EQ(order(sitemap_items(entries, 4)), (std::vector<std::string>{"B", "A", "C", "D"}));
    // The limit is applied after sorting, and the tie between A and C is settled by document
    // order, so A is the one kept.
    EXPECT_EQ(order(sitemap_items(entries, 2)), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(order(sitemap_items(entries, 100)).size(), 6u);

    const auto items = sitemap_items({{"https://e.com/x", "X", "2024-01-01 10:00"}}, 0);
    ASSERT_EQ(items.size(), 1u);
    // Fields that are not set here keep their defaults, so comparing whole items also proves that
    // nothing else was filled in.
    tidemoor::repo::ParsedItem expected;
    expected.guid = expected.url = "https://e.com/x";
    expected.title = "X";
    expected.published = "2024-01-01 10:00";
    EXPECT_EQ(items[0], expected);
}

}  // namespace
