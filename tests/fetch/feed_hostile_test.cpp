// Documents made to cost memory or time out of proportion: the parser keeps only what the
// limit asks for, ends documents nested past reason, and de-duplicates in one pass.
#include <gtest/gtest.h>

#include <string>

#include "fetch/convert.hpp"
#include "fetch/feed_parser.hpp"

namespace tidemoor::fetch {
namespace {

// Reserving the full size up front keeps the large bodies below from being reallocated as they
// grow.
std::string repeat(const std::string& unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// Counts from 1, so numbered("c", "\n", 2) is "c1\nc2\n". The last unit keeps its `after` too,
// which callers have to allow for.
std::string numbered(const std::string& before, const std::string& after, size_t n) {
    std::string s;
    for (size_t i = 1; i <= n; ++i) s += before + std::to_string(i) + after;
    return s;
}

TEST(FeedHostile, EntriesPastTheLimitAreCountedNotKept) {
    constexpr size_t kEntries = 50000;
    // In the JSON body every numbered item ends with a comma, so another element must follow:
    // {"id":"last"} is one more entry, while 7 and [1,2] are no objects and must not be counted.
    // The title stands after the items there, so it is found only if reading goes on past the
    // limit.
    const struct {
        const char* format;
        std::string body;
    } cases[] = {
        {"RSS", "<rss><channel><title>t</title>" +
                    numbered("<item><guid>g", "</guid></item>", kEntries) + "</channel></rss>"},
        {"RDF",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns=\"http://purl.org/rss/1.0/\"><channel><title>t</title></channel>" +
             numbered("<item><guid>g", "</guid></item>", kEntries) + "</rdf:RDF>"},
        {"Atom", "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title>" +
                     numbered("<entry><id>g", "</id></entry>", kEntries) + "</feed>"},
        {"JSON Feed", "{\"version\":\"https://jsonfeed.org/version/1.1\",\"items\":[" +
                          numbered("{\"id\":\"g", "\"},", kEntries) +
                          "{\"id\":\"last\"},7,[1,2]],\"title\":\"t\"}"},
    };
    for (const auto& c : cases) {
        ParseOptions options;
        options.max_entries = 3;
        auto feed = parse_feed(c.body, options);
        ASSERT_TRUE(feed) << c.format << ": " << feed.error();
        // The kept entries must be the first three in document order, hence the checks on g1 and
        // g3.
        ASSERT_EQ(feed->entries.size(), 3u) << c.format;
        EXPECT_EQ(feed->entries[0].id, "g1") << c.format;
        EXPECT_EQ(feed->entries[2].id, "g3") << c.format;
        // The "last" object makes 50,001 entries for JSON Feed, against 50,000 for the other
        // formats.
        const size_t extra = std::string_view(c.format) == "JSON Feed" ? 1 : 0;
        EXPECT_EQ(feed->entry_count, kEntries + extra) << c.format;
        EXPECT_EQ(feed->title, "t") << c.format;

        // Default options set no limit, so the number kept must equal the number counted above.
        auto all = parse_feed(c.body);
        ASSERT_TRUE(all) << c.format;
        EXPECT_EQ(all->entries.size(), kEntries + extra) << c.format;
    }
    // Empty items cost nothing either; the limit of the conversion is the parser's.
    const std::string empty_items =
        "<rss><channel><title>t</title>" + repeat("<item/>", 200000) + "</channel></rss>";
    // An item without any content still counts toward the limit and is still converted, so 100 of
    // the 200,000 come out.
    auto converted = convert_feed_entries(empty_items, "http://x/feed", 100);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->items.size(), 100u);
}

TEST(FeedHostile, NestingPastReasonEndsTheDocument) {
    // Ends inside an open description, which tail closes. Whatever is put between the two becomes
    // the summary of the first item.
    const std::string head =
        "<rss><channel><title>t</title><item><title>first</title><description>";
    const std::string tail =
        "</description></item><item><title>second</title></item></channel></rss>";
    // Markup of ordinary depth is kept as it is.
    const std::string fine = head + repeat("<b>", 300) + "x" + repeat("</b>", 300) + tail;
    auto ok = parse_feed(fine);
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->entries.size(), 2u);
    EXPECT_EQ(ok->entries[0].summary, repeat("<b>", 300) + "x" + repeat("</b>", 300));

    // 100,000 unclosed levels: what came before stays, nothing after is read.
    for (const std::string& deep :
         {head + repeat("<b>", 100000) + tail, "<rss>" + repeat("<x>", 100000) + "</rss>"}) {
        // One body has a title and an item before the depth is reached, the other has nothing, so
        // the same cut ends in a partial feed or in an error.
        auto cut = parse_feed(deep);
        if (deep.starts_with(head)) {
            ASSERT_TRUE(cut) << cut.error();
            // The second item stands in tail, behind the cut, and so must be missing.
            ASSERT_EQ(cut->entries.size(), 1u);
            EXPECT_EQ(cut->entries[0].title, "first");
            // Only the start is compared: the item that was open at the cut keeps the part of its
            // description already read, and the exact depth of the cut is left free.
            EXPECT_TRUE(cut->entries[0].summary->starts_with("<b><b>"));
        } else {
            // Nothing read before the cut: no title, no entry.
            ASSERT_FALSE(cut);
        }
    }
}

TEST(FeedHostile, DuplicatesDroppedInOnePassKeepingFirstSeenOrder) {
    // Large enough that comparing each name with all earlier ones would take about five billion
    // comparisons for each list.
    constexpr size_t kDistinct = 100000;
    std::string categories = numbered("<category>c", "</category>", kDistinct);
    // C1 differs from c1 in case only, and c2 comes back with a domain: the conversion must treat
    // both as repeats.
    categories += "<category>C1</category><category domain=\"tags\">c2</category>";
    std::string authors = numbered("<dc:creator>a", "</dc:creator>", kDistinct);
    // "(a2)" has to lose its parentheses before it is compared, or it would pass as a new author.
    authors += "<dc:creator>a1</dc:creator><dc:creator>(a2)</dc:creator>";
    const std::string body =
        "<rss xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><item><title>t</title>" +
        categories + authors + "</item></channel></rss>";
    auto r = convert_feed_entries(body, "http://x/feed", 0);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 1u);
    const ParsedItem& item = r->items[0];
    // The converted list has no final newline while numbered() writes one, so the expected text is
    // cut to the same length. A shortened list would pass this line; the count of 99,999
    // separators below rules that out.
    EXPECT_EQ(item.categories, numbered("c", "\n", kDistinct).substr(0, item.categories.size()));
    EXPECT_EQ(std::count(item.categories.begin(), item.categories.end(), '\n'), kDistinct - 1);
    // The repeat of c2 with domain "tags" must not turn up as a tag either.
    EXPECT_TRUE(item.tags.empty());
    EXPECT_TRUE(item.author.starts_with("a1, a2, a3, "));
    EXPECT_TRUE(item.author.ends_with(", a" + std::to_string(kDistinct)));
    EXPECT_EQ(std::count(item.author.begin(), item.author.end(), ','), kDistinct - 1);
}

TEST(FeedHostile, ExactRepeatsOfACategoryAreKeptOnce) {
    // Repeats are judged on term, scheme and label together, with case respected. The 200,000
    // elements shrink to two, and the label "l" and the capital "C" add one each, which makes
    // four. The conversion tested above is looser and ignores case.
    const std::string body =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><id>1</id>" +
        repeat("<category term=\"c\"/><category term=\"c\" scheme=\"s\"/>", 100000) +
        "<category term=\"c\" label=\"l\"/><category term=\"C\"/></entry><entry><id>2</id>"
        "<category term=\"c\"/></entry></feed>";
    auto feed = parse_feed(body);
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->entries.size(), 2u);
    const auto& cats = feed->entries[0].categories;
    ASSERT_EQ(cats.size(), 4u);
    EXPECT_EQ(cats[1].scheme, "s");
    EXPECT_EQ(cats[2].label, "l");
    EXPECT_EQ(cats[3].term, "C");
    EXPECT_EQ(feed->entries[1].categories.size(), 1u);  // each entry on its own
}

TEST(FeedHostile, DistinctCategoriesAndAuthorsStopAtTheDocumentsBudget) {
    // Each kind is counted on its own across the whole document; what follows is still read.
    const size_t n = kEntryListBudget + 5;
    const std::string body =
        "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title>"
        "<entry><id>1</id>" +
        numbered("<category term=\"c", "\"/>", n) +
        numbered("<author><name>a", "</name></author>", n) +
        "</entry><entry><id>2</id><title>second</title>"
        "<category term=\"late\"/><author><name>b</name></author>"
        "</entry></feed>";
    auto feed = parse_feed(body);
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->entries.size(), 2u);
    const Entry& first = feed->entries[0];
    ASSERT_EQ(first.categories.size(), kEntryListBudget);
    // Numbering starts at 1, so a last term equal to the budget shows that the first ones were
    // kept and the final five dropped.
    EXPECT_EQ(first.categories.back().term, "c" + std::to_string(kEntryListBudget));
    ASSERT_EQ(first.authors.size(), kEntryListBudget);
    EXPECT_EQ(first.authors.back().name, "a" + std::to_string(kEntryListBudget));
    EXPECT_EQ(feed->entries[1].title, "second");
    // The first entry has used up both budgets, so even a single category or author here is
    // dropped, while the title is still read.
    EXPECT_TRUE(feed->entries[1].categories.empty());
    EXPECT_TRUE(feed->entries[1].authors.empty());
}

}  // namespace
}  // namespace tidemoor::fetch
