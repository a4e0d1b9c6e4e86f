/*
 * Runs feed verification against local HTTP servers that stand for ordinary web sites, a video
 * service and its API. The fixture first points the application state at those servers; a test
 * then registers the routes it needs and asks for a check of an address, directly or through the
 * command. Small builders make feeds and sitemaps with a chosen number of entries, so the expected
 * counts follow from their arguments. The summary parser is also tested alone, on strings without
 * a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fetch/verify.hpp"
#include "lib/cmd_feed_check.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;

namespace tidemoor::fetch {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FeedCheck. With it a failed comparison prints the fields as readable text.
void PrintTo(const FeedCheck& c, std::ostream* os) {
    *os << "{" << c.status << ", \"" << c.title << "\", " << c.count << ", \"" << c.message
        << "\", " << c.feed_type << ", \"" << c.resolved_url << "\"}";
}
}  // namespace tidemoor::fetch

namespace {

constexpr const char* kId = "UCabcdefghijklmnopqrstuv";

// An empty title leaves the title element out altogether, while a blank one is written as it is.
// The title is not escaped, so it must hold no markup characters.
std::string rss(const std::string& title, int items) {
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
    if (!title.empty()) out += "<title>" + title + "</title>";
    for (int i = 0; i < items; ++i)
        out += "<item><guid>g" + std::to_string(i) + "</guid><title>t</title></item>";
    return out + "</channel></rss>";
}

// The addresses count from zero: urlset(3) lists p0, p1 and p2.
std::string urlset(int n) {
    std::string out =
        R"(<?xml version="1.0"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
    for (int i = 0; i < n; ++i)
        out += "<url><loc>https://s.example/p" + std::to_string(i) + "</loc></url>";
    return out + "</urlset>";
}

// Binary mode keeps compressed bytes unchanged. A file that cannot be opened gives an empty
// string.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TIDEMOOR_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Verify : ::testing::Test {
    TestApp app;
    TestServer server;  // the web sites
    TestServer video;   // the video service
    TestServer api;
    void SetUp() override {
        // The servers are members, so they already exist here and their addresses can go into the
        // settings.
        app.state().video_service = youtube::VideoService(
            youtube::VideoServiceSettings{video.url(""), "youtu.be", {api.url("")}});
    }
    // Builds an expected record. The message is not set here and keeps what new_feed_check gave
    // it.
    fetch::FeedCheck check(const std::string& status, const std::string& title = "",
                           uint64_t count = 0, const std::string& type = "rss",
                           const std::string& resolved = "") {
        fetch::FeedCheck c = fetch::new_feed_check(status);
        c.title = title;
        c.count = count;
        c.feed_type = type;
        c.resolved_url = resolved;
        return c;
    }
};

}  // namespace

TEST_F(Verify, EachOutcomeHasItsStatus) {
    server.route("/feed.xml", rss("Daily", 2), "application/rss+xml");
    // The body is a readable feed, yet sitemap_invalid is expected because the path names a
    // sitemap. With /pages.xml below it is the other way round: the path says nothing and the
    // content decides.
    server.route("/sitemap.xml", rss("Looks like a feed", 1), "application/rss+xml");
    server.route("/pages.xml", urlset(3));
    server.route("/idx.xml",
                 R"(<sitemapindex><sitemap><loc>https://s.example/a.xml</loc></sitemap>)"
                 R"(<sitemap><loc>https://s.example/b.xml</loc></sitemap></sitemapindex>)");
    server.route("/broken-sitemap.xml", "<urlset><url><loc>x</loc>");
    server.route("/titled-empty", rss("Quiet", 0));
    // With neither a title nor an entry this is invalid, whereas the titled feed above is valid
    // with a count of 0.
    server.route("/untitled-empty", rss("", 0));
    server.route("/page.html", "<html><body>hello</body></html>", "text/html");
    // The video service: a handle page without id, its about page missing, the API silent.
    video.route("/@nobody", "<html><title>Nobody - YouTube</title></html>", "text/html");
    // Its feeds: one readable, one that is not a feed.
    video.route_fn("/feeds/videos.xml", [](const LoggedRequest& r) {
        Route out;
        out.headers.emplace("Content-Type", "application/atom+xml");
        // One path serves both channels, so the channel id in the query picks the body.
        out.body =
            r.query.find("UCunreadable") != std::string::npos
                ? "<html>gone</html>"
                : R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Videos of Chan</title>)"
                  R"(<entry><id>v1</id><title>a</title></entry></feed>)";
        return out;
    });
    const std::string unreadable = "UCunreadable0123456789ab";
    // The handle page supplies both the channel id, from og:url, and the title. The expected "Chan
    // & Co" has its entity decoded and the service suffix removed, and it wins over the feed's own
    // "Videos of Chan"; only the count of 1 comes from the feed.
    video.route("/@chan",
                std::string("<title>Chan &amp; Co - YouTube</title>") +
                    R"(<meta property="og:url" content="x/channel/)" + kId + R"(">)",
                "text/html");
    const std::string channel_feed = video.url("/feeds/videos.xml?channel_id=");

    server.route("/gone", Route{404});
    // 256 MiB once decoded: the download stops at the cap while it streams.
    Route bomb;
    bomb.body = read_fixture("net/bomb_256m.gz");
    // This header makes the client decode the body, so the limit is met by the decoded size and
    // not by the few bytes sent.
    bomb.headers.emplace("Content-Encoding", "gzip");
    bomb.headers.emplace("Content-Type", "application/rss+xml");
    server.route("/bomb.xml", bomb);
    auto network = [](const std::string& part_of_message) {
        fetch::FeedCheck c = fetch::new_feed_check("network");
        c.message = part_of_message;
        return c;
    };

    // `message` of an expected check: a part of the actual text.
    const std::pair<std::string, fetch::FeedCheck> cases[] = {
        {"  \t" + server.url("/feed.xml") + " \n", check("valid", "Daily", 2)},
        {server.url("/sitemap.xml"), check("sitemap_invalid")},
        {server.url("/pages.xml"), check("sitemap", "Sitemap (3 URL)", 3, "sitemap")},
        {server.url("/idx.xml"), check("sitemap", "Sitemap Index (2 sitemap)", 2, "sitemap")},
        {server.url("/broken-sitemap.xml"), check("sitemap_invalid")},
        {server.url("/titled-empty"), check("valid", "Quiet", 0)},
        {server.url("/untitled-empty"), check("invalid")},
        {server.url("/page.html"), check("invalid")},
        {server.url("/gone"), network("404")},
        {server.url("/bomb.xml"),
         network("troppo grande (oltre " + std::to_string(fetch::kVerifyLimit))},
        {video.url("/@nobody"), check("youtube_failed")},
        // A feed address of the service is an ordinary feed.
        {video.url("/feeds/videos.xml?channel_id=") + kId, check("valid", "Videos of Chan", 1)},
        {video.url("/channel/") + unreadable,
         check("youtube", "YouTube", 0, "rss", channel_feed + unreadable)},
        {video.url("/channel/") + kId,
         check("youtube", "Videos of Chan", 1, "rss", channel_feed + kId)},
        {video.url("/@chan"), check("youtube", "Chan & Co", 1, "rss", channel_feed + kId)},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        fetch::FeedCheck got = fetch::verify_feed(app.state(), url);
        // Searching for an empty text succeeds in any message, so for rows without an expected
        // message this line proves nothing; the next one then demands that the actual message is
        // empty too.
        EXPECT_NE(got.message.find(expected.message), std::string::npos) << got.message;
        EXPECT_EQ(got.message.empty(), expected.message.empty()) << got.message;
        // The fragment has been checked, so it replaces the full text. The comparison below can
        // then cover the whole record at once.
        got.message = expected.message;
        EXPECT_EQ(got, expected);
    }
    // Before youtube_failed is answered, the about page and the API are each asked exactly once.
    EXPECT_EQ(video.hits("/@nobody/about"), 1u);
    EXPECT_EQ(api.hits("/api/v1/channels/@nobody"), 1u);
}

TEST_F(Verify, EveryNetworkFailureCarriesTheClientText) {
    TestServer closed;
    // The address is taken while the server runs, so it names a real port that no longer answers
    // after the stop.
    const std::string dead = closed.url("/feed");
    closed.stop();
    auto c = fetch::verify_feed(app.state(), dead);
    EXPECT_EQ(c.status, "network");
    EXPECT_FALSE(c.message.empty());

    // Text that is no address at all ends in the same status as a refused connection, not in one
    // of its own.
    c = fetch::verify_feed(app.state(), "not an address");
    EXPECT_EQ(c.status, "network");
    EXPECT_FALSE(c.message.empty());
}

TEST(FeedSummary, CountsEveryEntryAndNeedsATitleOrAnEntry) {
    // Blanks around the title are trimmed, and 150 entries are counted without a cap.
    EXPECT_EQ(fetch::parse_feed_summary(rss("  Spaced  ", 150))->title, "Spaced");
    EXPECT_EQ(fetch::parse_feed_summary(rss("  Spaced  ", 150))->count, 150u);
    EXPECT_EQ(fetch::parse_feed_summary(rss("", 1))->title, "");
    // A blank title trims to nothing and there is no entry, so no summary results. The line above
    // shows that a single entry is enough without a title.
    EXPECT_EQ(fetch::parse_feed_summary(rss("   ", 0)), std::nullopt);
    EXPECT_EQ(fetch::parse_feed_summary(
                  R"({"version":"https://jsonfeed.org/version/1.1","title":"J","items":[]})")
                  ->title,
              "J");
    EXPECT_EQ(fetch::parse_feed_summary("plain text"), std::nullopt);
    EXPECT_EQ(fetch::parse_feed_summary(""), std::nullopt);
    // Counted, not kept: a body of 200,000 empty items is still counted whole.
    std::string many = "<rss><channel><title>M</title>";
    for (int i = 0; i < 200000; ++i) many += "<item/>";
    EXPECT_EQ(fetch::parse_feed_summary(many + "</channel></rss>")->count, 200000u);
    // The response's charset reads the title.
    EXPECT_EQ(fetch::parse_feed_summary("<rss><channel><title>\xCF\xF0\xE8</title></channel></rss>",
                                        "text/xml; charset=windows-1251")
                  ->title,
              "\xD0\x9F\xD1\x80\xD0\xB8");
}

TEST_F(Verify, AFeedQuotingASitemapMarkerIsAFeed) {
    // The marker stands inside CDATA and is plain text there. A bare search of the body for it
    // would take this feed for a sitemap.
    server.route("/quotes.xml",
                 "<rss><channel><title>Q</title><item><description><![CDATA[<urlset>]]>"
                 "</description></item></channel></rss>",
                 "application/rss+xml");
    auto c = fetch::verify_feed(app.state(), server.url("/quotes.xml"));
    EXPECT_EQ(c.status, "valid");
    EXPECT_EQ(c.title, "Q");
    EXPECT_EQ(c.count, 1u);
}

TEST_F(Verify, TheCommandAnswersTheRecordInKeyOrder) {
    server.route("/pages.xml", urlset(1));
    // Comparing the dumped text, not parsed JSON, also fixes the key order and the camel case
    // names.
    EXPECT_EQ(
        app.call_ok("verify_feed", {{"url", server.url("/pages.xml")}}).dump(),
        R"j({"status":"sitemap","title":"Sitemap (1 URL)","count":1,"message":"","feedType":"sitemap","resolvedUrl":""})j");
    EXPECT_TRUE(app.call_err("verify_feed", json::object())
                    .get<std::string>()
                    .starts_with("invalid args `url` for command `verify_feed`"));
    // A value of the wrong type is reported with its type and value, unlike the missing argument
    // above.
    EXPECT_EQ(app.call_err("discover_feeds", {{"url", 1}}),
              "invalid args `url` for command `discover_feeds`: invalid type: integer `1`, "
              "expected a string");
}
