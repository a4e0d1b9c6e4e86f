/*
 * Checks the rules that tell a sitemap from a feed, first by address and then by body. The address
 * tests pair each URL with the expected verdict and then with the feed type that follows from it
 * and the type already given. The body tests look for the sitemap markers near the start of the
 * text, then for the root element, which overrides a marker quoted inside a feed. The last test
 * builds its inputs around kSniffBytes, so its positions move with that constant.
 */
#include "sitemap/recognize.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tidemoor::sitemap;

namespace {

struct UrlCase {
    const char* url;
    bool sitemap;
};

// Letter case is ignored and a query is allowed after an .xml name, but not after the bare
// /sitemap form. The text after an underscore is not free: sitemap_Categories.xml matches while
// sitemap_blog.xml does not.
TEST(SitemapRecognize, AddressPattern) {
    const UrlCase cases[] = {
        {"https://example.com/sitemap", true},
        {"https://example.com/sitemap/", true},
        {"https://example.com/post-sitemap.xml", true},
        {"https://example.com/SITEMAP.XML", true},
        {"https://example.com/sitemap_index.xml?lang=it", true},
        {"https://example.com/sitemap-news.xml", true},
        {"https://example.com/sitemapposts.xml", true},
        {"https://example.com/wp/sitemap_Categories.xml", true},
        {"https://example.com/sitemap.xsl", true},
        {"https://example.com/main-sitemap.xsl", true},
        {"https://example.com/sitemap.xml.gz", true},
        // Near misses.
        {"https://example.com/sitemap1.xml", false},
        {"https://example.com/sitemaps/", false},
        {"https://example.com/sitemap_blog.xml", false},
        {"https://example.com/sitemap?page=2", false},
        {"https://example.com/mysitemap", false},
        {"https://example.com/sitemap/feed", false},
        {"https://example.com/sitemap\n", false},  // "$" is the end of the text only
        {"https://example.com/feed", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_sitemap_url(c.url), c.sitemap) << c.url;
}

TEST(SitemapRecognize, InvalidUtf8AddressIsHandled) {
    // Bytes that are not UTF-8 earlier in the address must not stop the match on its tail.
    EXPECT_TRUE(is_sitemap_url("https://example.com/\xff\xfe/sitemap.xml"));
    EXPECT_FALSE(is_sitemap_url("https://example.com/\xc3"));
}

// A given type counts only when it is exactly "sitemap"; otherwise the address decides, and what
// is left becomes "rss". So "Sitemap", "sitemap " and "atom" all give "rss" for /feed, while "rss"
// given for /sitemap_index.xml is overruled.
TEST(SitemapRecognize, FeedTypeRule) {
    struct Case {
        const char* url;
        std::optional<std::string_view> given;
        std::string_view type;
    };
    const Case cases[] = {
        {"https://example.com/feed", "sitemap", "sitemap"},
        {"https://example.com/sitemap_index.xml", "rss", "sitemap"},
        {"https://example.com/sitemap_index.xml", std::nullopt, "sitemap"},
        {"https://example.com/feed", std::nullopt, "rss"},
        {"https://example.com/feed", "rss", "rss"},
        {"https://example.com/feed", "Sitemap", "rss"},
        {"https://example.com/feed", "sitemap ", "rss"},
        {"https://example.com/feed", "atom", "rss"},
        {"https://example.com/feed", "", "rss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed_type_for_url(c.url, c.given), c.type)
            << c.url << " given " << (c.given ? std::string(*c.given) : "(none)");
}

TEST(SitemapRecognize, LooksLikeSitemapMarkers) {
    EXPECT_TRUE(looks_like_sitemap("<?xml version=\"1.0\"?>\n<urlset xmlns=\"x\">"));
    EXPECT_TRUE(looks_like_sitemap("<sitemapindex>"));
    // The markers are case-sensitive, unlike the address rule, which accepts /SITEMAP.XML.
    EXPECT_FALSE(looks_like_sitemap("<URLSET>"));
    EXPECT_FALSE(looks_like_sitemap("<SitemapIndex>"));
    EXPECT_FALSE(looks_like_sitemap("<rss version=\"2.0\"><channel>"));
    EXPECT_FALSE(looks_like_sitemap(""));
    // A broken byte right before the marker must not swallow its "<".
    EXPECT_TRUE(looks_like_sitemap("\xc3<urlset>"));
    EXPECT_TRUE(looks_like_sitemap("\xe2\x82<sitemapindex>"));
}

// A feed that quotes a sitemap's marker is still a feed: its root decides.
TEST(SitemapRecognize, FeedRootsOutrankTheMarkers) {
    const struct {
        const char* body;
        bool sitemap;
    } cases[] = {
        {"<?xml version=\"1.0\"?><urlset><url><loc>a</loc></url></urlset>", true},
        {"\xEF\xBB\xBF<!-- <rss> --><sitemapindex>", true},
        {"<rss><channel><description>&lt;urlset&gt;</description></channel></rss>", false},
        {"<?xml version=\"1.0\"?>\n<!-- x -->\n<?xml-stylesheet href=\"s.xsl\"?>"
         "<!DOCTYPE rss [<!ENTITY a \"<urlset>\">]><rss><![CDATA[<urlset>]]></rss>",
         false},
        {"<feed xmlns=\"http://www.w3.org/2005/Atom\"><title><![CDATA[<urlset>]]></title></feed>",
         false},
        {"<rdf:RDF><item><description>&lt;urlset</description></item></rdf:RDF>", false},
        {"<atom:feed xmlns:atom=\"http://www.w3.org/2005/Atom\"><!-- <urlset --></atom:feed>",
         false},
        // A root that is neither keeps the marker's answer.
        {"<html><body><urlset></body></html>", true},
        {"junk <urlset>", true},
    };
    // The cases hide markers in a CDATA section, a comment and a DOCTYPE entity, so finding the
    // root means skipping the whole prolog. The second row is the reverse: its commented <rss>
    // must not count as the root.
    for (const auto& c : cases) EXPECT_EQ(is_sitemap_body(c.body), c.sitemap) << c.body;
    EXPECT_TRUE(has_feed_root("  <channel>"));
    // The root name is compared whole, so a longer name that starts with "feed" is no feed.
    EXPECT_FALSE(has_feed_root("<feeds>"));
    EXPECT_FALSE(has_feed_root(""));
}

TEST(SitemapRecognize, LooksLikeSitemapAtTheBoundary) {
    const std::string marker = "<urlset";
    // Marker ending on the last inspected byte, and one byte later.
    EXPECT_TRUE(looks_like_sitemap(std::string(kSniffBytes - marker.size(), ' ') + marker + ">"));
    EXPECT_FALSE(
        looks_like_sitemap(std::string(kSniffBytes - marker.size() + 1, ' ') + marker + ">"));
    EXPECT_FALSE(looks_like_sitemap(std::string(5000, ' ') + "<sitemapindex>"));

    // A two-byte and a three-byte character cut by the boundary.
    std::string two = marker + std::string(kSniffBytes - marker.size() - 1, 'a') + "\xc3\xa9 tail";
    ASSERT_EQ(two.substr(kSniffBytes - 1, 2), "\xc3\xa9");
    EXPECT_TRUE(looks_like_sitemap(two));

    // Here kSniffBytes - 10 letters, the marker and one more letter make kSniffBytes - 2 bytes:
    // two bytes of the character are inside the window and the third is outside.
    std::string three = std::string(kSniffBytes - 10, 'a') + marker + "a" + "\xe2\x82\xac tail";
    ASSERT_EQ(three.substr(kSniffBytes - 2, 3), "\xe2\x82\xac");
    EXPECT_TRUE(looks_like_sitemap(three));

    // The cut character itself must not hide a marker that ends just before it.
    std::string edge = std::string(kSniffBytes - marker.size() - 1, 'a') + marker + "\xe2\x82\xac";
    EXPECT_TRUE(looks_like_sitemap(edge));
}

}  // namespace
