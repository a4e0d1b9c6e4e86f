// Small feeds that show one format, extension or real-world breakage each, end to end through
// parsing and conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fetch/convert.hpp"
#include "fetch/feed_parser.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

// Binary mode keeps UTF-16 and control bytes as stored. A missing file gives an empty string,
// which the parameterised test reports as a missing fixture.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TIDEMOOR_FIXTURES) + "/feeds/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One expected text in one item. The field is a pointer to a member, so a table row can name
// whichever string of ParsedItem it wants and one loop can compare them all.
struct Check {
    size_t item;
    std::string ParsedItem::*field;
    std::string expected;
};

// A row lists the feed's own texts and the item count in full, but just those item fields that its
// fixture is meant to show.
struct FixtureCase {
    const char* file;
    FeedMeta meta;
    // The exact number of items, so one that is lost or invented fails even when no check mentions
    // it.
    size_t count;
    std::vector<Check> checks;
};

// Makes GoogleTest show the file name for a failing row; without it the struct would be printed as
// bytes. It must stay in the same namespace as FixtureCase to be found.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

constexpr const char* kFeedUrl = "http://feed.example/dir/feed.xml";
// Short names for the member pointers, so that the table rows stay readable. They work only for
// members of type std::string, the type Check holds.
constexpr auto kGuid = &ParsedItem::guid;
constexpr auto kTitle = &ParsedItem::title;
constexpr auto kUrl = &ParsedItem::url;
constexpr auto kAuthor = &ParsedItem::author;
constexpr auto kPublished = &ParsedItem::published;
constexpr auto kSummary = &ParsedItem::summary;
constexpr auto kContent = &ParsedItem::content;
constexpr auto kCategories = &ParsedItem::categories;
constexpr auto kTags = &ParsedItem::tags;

class FeedFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FeedFixtureTest, Converts) {
    const FixtureCase& c = GetParam();
    const std::string body = read_fixture(c.file);
    // Tells a missing or empty file apart from a parser failure, which would otherwise be reported
    // for it.
    ASSERT_FALSE(body.empty()) << "missing fixture " << c.file;
    auto r = convert_feed_entries(body, kFeedUrl, 0);
    // Must end the test on failure, because the lines below read the result; the message is the
    // conversion's own error.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->meta.title, c.meta.title);
    EXPECT_EQ(r->meta.site_link, c.meta.site_link);
    EXPECT_EQ(r->meta.description, c.meta.description);
    // An assertion rather than an expectation: a wrong count would make the indexes below point at
    // the wrong item or past the end.
    ASSERT_EQ(r->items.size(), c.count);
    for (const auto& ch : c.checks) {
        // Guards against a table row whose index is not below its own count.
        ASSERT_LT(ch.item, r->items.size());
        // Applies the row's member pointer to the chosen item, so the same line compares a title
        // in one row and a date in another.
        EXPECT_EQ(r->items[ch.item].*(ch.field), ch.expected) << "item " << ch.item;
    }
    // Covers the items no check names as well, since a bad byte in any of them matters. Pointers
    // are collected so that the strings are not copied.
    for (const auto& item : r->items)
        for (const std::string* s : {&item.guid, &item.title, &item.url, &item.author,
                                     &item.summary, &item.content, &item.categories, &item.tags})
            EXPECT_TRUE(text::is_valid_utf8(*s));
}

// Lists are joined with line breaks, as in "Local News\nLabelled", while several authors are
// joined with a comma, "Anna, Bob". Dates are in UTC and cut to minutes. A guid can be the item's
// own link, as in the podcast row, and a JSON item without a title gets the text "(senza titolo)".
// Summary and content may be equal, as in the video row. The entity rows expect an empty summary,
// so neither expanded nor outside text may reach it. Non-ASCII expectations are UTF-8 whatever the
// fixture's encoding.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FeedFixtureTest,
    ::testing::Values(
        FixtureCase{"rss2_content_dc.xml",
                    {"Example Blog", "https://blog.example.org/", "Notes & essays"},
                    2,
                    {{0, kGuid, "post-1"},
                     {0, kUrl, "https://blog.example.org/first/"},
                     {0, kAuthor, "Anna Rossi"},
                     {0, kPublished, "2024-03-05 14:07"},
                     {0, kSummary, "<p>Short summary</p>"},
                     {0, kContent, "<p>Full <b>body</b> text</p>"},
                     {0, kCategories, "News"},
                     {0, kTags, "rust"},
                     {1, kGuid, "http://feed.example/second/"},
                     {1, kUrl, "http://feed.example/second/"},
                     {1, kAuthor, "Bob Bianchi"},
                     {1, kPublished, "2024-03-06 08:30"},
                     {1, kContent, "Only a summary"}}},
        FixtureCase{"rss1.rdf",
                    {"RDF News", "http://news.example.com/", "An RSS 1.0 channel"},
                    2,
                    {{0, kGuid, "http://news.example.com/a"},
                     {0, kTitle, "Item A"},
                     {0, kAuthor, "Carla"},
                     {0, kPublished, "2004-01-02 02:04"},
                     {0, kSummary, "About A"},
                     {0, kCategories, "World"},
                     {1, kUrl, "http://news.example.com/b"}}},
        FixtureCase{"atom_xml_base.xml",
                    {"Based Feed", "http://example.org/blog/", "<i>relative</i> links"},
                    2,
                    {{0, kUrl, "http://example.org/blog/2005/07/31/entry"},
                     {0, kGuid, "tag:example.org,2005:1"},
                     {0, kAuthor, "Anna"},
                     {0, kPublished, "2005-07-31 16:29"},
                     {0, kSummary, "Plain summary"},
                     {0, kContent, "<p>Hello <a href=\"x\">there</a> &amp; more</p><br>"},
                     {0, kCategories, "Local News\nLabelled"},
                     {0, kTags, "photo"},
                     {1, kTitle, "Entry two"},
                     {1, kUrl, "http://other.example.net/two.html"},
                     {1, kGuid, "tag:example.org,2005:2"},
                     {1, kPublished, "2024-03-05 14:07"},
                     {1, kContent, "<p>Summary two</p>"}}},
        FixtureCase{
            "atom_video_channel.xml",
            {"Channel Name", "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv", ""},
            2,
            {{0, kGuid, "yt:video:VIDEO00001"},
             {0, kUrl, "https://www.youtube.com/watch?v=VIDEO00001"},
             {0, kAuthor, "Channel Name"},
             {0, kSummary, "<p>Tips &amp; tricks<br>Second line &lt;b&gt;</p>"},
             {0, kContent, "<p>Tips &amp; tricks<br>Second line &lt;b&gt;</p>"},
             {1, kSummary, "<p></p>"}}},
        FixtureCase{"podcast_itunes.xml",
                    {"The Podcast", "https://pod.example.com", "A show about things"},
                    1,
                    {{0, kGuid, "https://pod.example.com/ep1"},
                     {0, kUrl, "https://pod.example.com/ep1"},
                     {0, kAuthor, "Host Name"},
                     {0, kSummary, "Episode summary"},
                     {0, kPublished, "2024-03-04 06:00"},
                     {0, kTags, "tech\nnews\ntalk"},
                     {0, kCategories, ""}}},
        FixtureCase{"jsonfeed_11.json",
                    {"JSON Example", "https://json.example.com/", "A JSON Feed"},
                    2,
                    {{0, kGuid, "12345"},
                     {0, kUrl, "http://feed.example/dir/posts/12345"},
                     {0, kAuthor, "Anna, Bob"},
                     {0, kContent, "<p>Hello</p>"},
                     {0, kSummary, "Sum"},
                     {0, kCategories, "one\nTwo"},
                     {1, kGuid, "https://json.example.com/blank-id"},
                     {1, kTitle, "(senza titolo)"},
                     {1, kAuthor, "Legacy"},
                     {1, kPublished, "2024-03-06 06:00"},
                     {1, kContent, "Text only"}}},
        FixtureCase{"atom03.xml",
                    {"Old Atom", "http://old.example/", "Tagline text"},
                    1,
                    {{0, kPublished, "2003-12-13 12:29"},
                     {0, kAuthor, "Mark"},
                     {0, kContent, "<p>Escaped</p>"}}},
        FixtureCase{"iso_8859_1.xml",
                    {"Café “quoted”", "http://latin1.example/", ""},
                    1,
                    {{0, kTitle, "Grüße"}}},
        FixtureCase{"windows_1252.xml",
                    {"Price € 5 – cheap", "http://cp1252.example/", ""},
                    1,
                    {{0, kTitle, "It’s here"}}},
        FixtureCase{
            "utf16_bom.xml", {"Wide 日本", "http://utf16.example/", ""}, 1, {{0, kTitle, "È qui"}}},
        FixtureCase{"utf8_latin1_bytes.xml",
                    {"Mixed è and è", "http://mixed.example/", ""},
                    1,
                    {{0, kTitle, "Perché"}}},
        FixtureCase{"bare_ampersand.xml",
                    {"Tom & Jerry", "http://amp.example/?a=1&b=2", ""},
                    1,
                    {{0, kTitle, "Q&A & more & & &AT&T"},
                     {0, kUrl, "http://amp.example/item?id=1&lang=en"}}},
        FixtureCase{
            "html_entities.xml",
            {"Café\u00a0Crème…", "http://ent.example/", "© 2024 — unknown"},
            1,
            {{0, kTitle, "«Quoted» – dash &amp;"}, {0, kUrl, "http://ent.example/1?a=\"b\"&c=é"}}},
        FixtureCase{"control_chars.xml",
                    {"Ctl title", "http://ctl.example/", ""},
                    1,
                    {{0, kTitle, "Bell and tab\there"}, {0, kSummary, "nulbyte  ref"}}},
        FixtureCase{"undeclared_prefix.xml",
                    {"Prefixes", "http://prefix.example/", ""},
                    1,
                    {{0, kAuthor, "Dora"},
                     {0, kContent, "<p>Encoded body</p>"},
                     {0, kSummary, "<p>Described</p>"}}},
        FixtureCase{"empty_guid.xml",
                    {"Guids", "http://guid.example/", ""},
                    4,
                    {{0, kGuid, "http://guid.example/1"},
                     {1, kGuid, "http://feed.example/dir/feed.xml#  No link"},
                     {1, kTitle, "No link"},
                     {2, kUrl, "http://guid.example/perma"},
                     {3, kGuid, "http://guid.example/not-a-link"},
                     {3, kUrl, ""}}},
        FixtureCase{"truncated.xml",
                    {"Cut off", "http://cut.example/", ""},
                    3,
                    {{1, kUrl, "http://cut.example/2"}, {2, kTitle, "Three"}}},
        FixtureCase{"billion_laughs.xml",
                    {"Laughs", "http://lol.example/", ""},
                    1,
                    {{0, kTitle, "ab"}, {0, kSummary, ""}}},
        FixtureCase{"xxe.xml",
                    {"XXE", "http://xxe.example/", ""},
                    1,
                    {{0, kTitle, "Item"}, {0, kSummary, ""}}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        // GoogleTest takes letters, digits and underscores in a test name, so "rss1.rdf" becomes
        // "rss1_rdf". Names have to stay distinct after this: two files that differ just in
        // punctuation would clash.
        std::string n = info.param.file;
        // The cast in the test below is needed because isalnum is undefined for negative values,
        // which a signed char can hold.
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A web page has to be refused with a reason, not converted into a feed without items.
TEST(FeedFixtureErrors, HtmlPageIsNotAFeed) {
    auto r = convert_feed_entries(read_fixture("html_page.html"), kFeedUrl, 0);
    ASSERT_FALSE(r);
    // The full Italian message is pinned, including the name of the root element found, so a
    // change of wording has to be made here too.
    EXPECT_EQ(r.error(), "Feed non valido: formato non riconosciuto (elemento radice <html>)");
}

// What the parser itself exposes beyond the nine texts: relations, media, format.
TEST(FeedParserModel, KeepsRelationsMediaAndFormat) {
    // Calls the parser directly, since conversion picks a single link per item and drops the
    // relations looked at here.
    auto atom = parse_feed(read_fixture("atom_xml_base.xml"), {kFeedUrl, nullptr});
    ASSERT_TRUE(atom);
    EXPECT_EQ(atom->format, FeedFormat::Atom10);
    // The size is asserted before an index is used; a missing link then ends the test instead of
    // reading past the end.
    ASSERT_EQ(atom->links.size(), 2u);
    // Links keep the document's order and are already absolute, with their relation unchanged.
    EXPECT_EQ(atom->links[0], (Link{"http://example.org/blog/feed.atom", "self"}));
    ASSERT_EQ(atom->entries[0].links.size(), 2u);
    EXPECT_EQ(atom->entries[0].links[1], (Link{"http://example.org/media/a.mp3", "enclosure"}));

    auto pod = parse_feed(read_fixture("podcast_itunes.xml"), {kFeedUrl, nullptr});
    ASSERT_TRUE(pod);
    ASSERT_EQ(pod->entries.size(), 1u);
    // The episode's audio file is kept as media, apart from the page address that conversion
    // reports as the item's url.
    ASSERT_EQ(pod->entries[0].media.size(), 1u);
    EXPECT_EQ(pod->entries[0].media[0].url, "https://cdn.example.com/ep1.mp3");

    // No base address is given here or in the calls below, so the addresses expected from them
    // must already be complete in the fixtures.
    auto video = parse_feed(read_fixture("atom_video_channel.xml"), {});
    ASSERT_TRUE(video);
    // The parser leaves the summary absent although the converted item has one, so that text is
    // filled in during conversion. Setting it here would blur what the feed really said.
    EXPECT_FALSE(video->entries[0].summary.has_value());
    ASSERT_EQ(video->entries[0].media.size(), 1u);
    // The player address is kept with the media, while the converted item's url is the watch page.
    EXPECT_EQ(video->entries[0].media[0].url, "https://www.youtube.com/v/VIDEO00001?version=3");

    auto amp = parse_feed(read_fixture("bare_ampersand.xml"), {});
    ASSERT_TRUE(amp);
    // A bare ampersand has to survive in a media address as well, not just in titles and links;
    // losing it would join or cut the two query parameters.
    EXPECT_EQ(amp->entries[0].media[0].url, "http://amp.example/f.mp3?x=1&y=2");

    auto rdf = parse_feed(read_fixture("rss1.rdf"), {});
    ASSERT_TRUE(rdf);
    // The format is recognised from the document alone: the call passes neither a file name nor a
    // content type.
    EXPECT_EQ(rdf->format, FeedFormat::Rss1);
    // The same entry point reads JSON, so callers need not choose a parser first. In the table
    // above the second item of this fixture gets its link as guid, whereas the bare parser keeps
    // the blank id.
    auto json = parse_feed(read_fixture("jsonfeed_11.json"), {});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->format, FeedFormat::JsonFeed);
    // Without an identifier rule a blank id stays blank.
    EXPECT_EQ(json->entries[1].id, "  ");
}

}  // namespace
}  // namespace tidemoor::fetch
