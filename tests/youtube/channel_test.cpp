/*
 * Checks how the address of a video channel becomes the address of its feed. The plain tests cover
 * the pure steps: recognising the site, finding a channel id in a page and reading the page title.
 * The fixture tests run the whole search against loopback servers, from an id in the address,
 * through the page and the about page of a handle, to the API instances. The server logs matter as
 * much as the results, since they show where the search stopped.
 */
#include <gtest/gtest.h>

#include "support/test_server.hpp"
#include "youtube/channel.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace tidemoor::youtube;

namespace tidemoor::youtube {
// GoogleTest finds this printer by argument-dependent lookup, so it must stand in the namespace of
// ChannelFeed and not in the unnamed one below.
void PrintTo(const ChannelFeed& c, std::ostream* os) {
    *os << "{\"" << c.feed_url << "\", \"" << c.title << "\"}";
}
}  // namespace tidemoor::youtube

namespace {

// Both ids have 24 characters, "UC" and 22 more; the second also covers digits, underscore and
// hyphen.
constexpr const char* kIdA = "UCabcdefghijklmnopqrstuv";
constexpr const char* kIdB = "UC0123456789_-ABCDEFGHIJ";

// An empty title leaves the title element out altogether.
std::string page_with(const std::string& head, const std::string& title = "") {
    std::string out = "<html><head>";
    if (!title.empty()) out += "<title>" + title + "</title>";
    return out + head + "</head><body></body></html>";
}

// A video site and two API instances on loopback.
struct Channels : ::testing::Test {
    // The servers are declared before the service because members are initialised in declaration
    // order and the service's settings take their addresses.
    TestServer site, api1, api2;
    net::Timeouts timeouts;
    net::HttpClient client = *net::HttpClient::build();
    VideoService service{
        VideoServiceSettings{site.url(""), "youtu.be", {api1.url(""), api2.url("")}}};

    std::optional<ChannelFeed> resolve(const std::string& address) {
        return resolve_youtube_channel(client, service, timeouts, address);
    }
    // Builds the expected address without escaping the id, so it suits only ids made of characters
    // that need none.
    std::string feed(const std::string& id) {
        return site.url("/feeds/videos.xml?channel_id=" + id);
    }
    // Requests are grouped by instance, all of the first before those of the second, each prefixed
    // with "1" or "2". The list shows the order within an instance, not between the two.
    std::vector<std::string> api_paths() {
        std::vector<std::string> out;
        for (auto* s : {&api1, &api2})
            for (auto& r : s->log()) out.push_back((s == &api1 ? "1" : "2") + r.path);
        return out;
    }
};

}  // namespace

TEST(VideoAddress, MatchesEitherDomainAnywhereWithoutCase) {
    VideoService yt;
    const std::pair<const char*, bool> cases[] = {
        {"https://www.youtube.com/@name", true},
        {"youtube.com/channel/x", true},
        {"HTTPS://M.YOUTUBE.COM/c/x", true},
        {"https://youtu.be/abc", true},
        {"see https://example.org/?next=youtube.com", true},
        {"https://youtubeXcom/@name", false},
        {"https://example.org/feed", false},
        {"", false},
    };
    for (auto& [text, expected] : cases) EXPECT_EQ(is_youtube_url(yt, text), expected) << text;
    EXPECT_EQ(yt.main_domain(), "youtube.com");
    EXPECT_EQ(yt.channel_feed_url(kIdA),
              std::string("https://www.youtube.com/feeds/videos.xml?channel_id=") + kIdA);

    // A site on loopback is recognised by host and port, and hosts the built feed address.
    VideoService local(VideoServiceSettings{"http://127.0.0.1:8123/", "youtu.be", {}});
    EXPECT_TRUE(is_youtube_url(local, "http://127.0.0.1:8123/@name"));
    EXPECT_FALSE(is_youtube_url(local, "http://127.0.0.1:8124/@name"));
    // Port 812 is a prefix of 8123, so a comparison that stopped early would accept it.
    EXPECT_FALSE(is_youtube_url(local, "http://127.0.0.1:812/@name"));
    // The base address ends in a slash, yet the built one has a single slash before "feeds".
    EXPECT_EQ(local.channel_feed_url("UC"), "http://127.0.0.1:8123/feeds/videos.xml?channel_id=UC");
    // An id answered by an API instance cannot leave the query value.
    EXPECT_EQ(local.channel_feed_url("UCa&b=c#d"),
              "http://127.0.0.1:8123/feeds/videos.xml?channel_id=UCa%26b%3Dc%23d");
}

TEST(FindChannelId, EachPatternAndTheirOrder) {
    VideoService yt;
    const std::string a = kIdA, b = kIdB;
    // Each early row holds one pattern alone. In the rows on order the id b stands first in the
    // page but a is expected, because a pattern is searched through the whole page before the next
    // one is tried.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(<meta property="og:url" content="https://x/channel/)" + a + R"(">)", a},
        {R"(<meta content="https://x/channel/)" + a + R"(" property="og:url">)", a},
        {R"(<link rel="canonical" href="https://x/channel/)" + a + R"(">)", a},
        {R"(<link href="https://x/channel/)" + a + R"(" rel="canonical">)", a},
        {R"({"externalChannelId":")" + a + R"("})", a},
        {R"({"channelId":")" + a + R"("})", a},
        {R"({"externalId":")" + a + R"("})", a},
        {R"({"browseId":")" + a + R"("})", a},
        {R"({"key":"browse_id","value":")" + a + R"("})", a},
        {"<a href=\"/feeds/videos.xml?channel_id=" + a + "\">", a},
        {"?channel_id=" + a, a},
        {"see youtube.com/channel/" + a, a},
        // Order wins over position in the page.
        {R"({"channelId":")" + b + R"("} <meta property="og:url" content="https://x/channel/)" + a +
             R"(">)",
         a},
        {R"({"browseId":")" + b + R"("} {"externalChannelId":")" + a + R"("})", a},
        {"channel_id=" + b + " feeds/videos.xml?channel_id=" + a, a},
        {"youtube.com/channel/" + b + " ?channel_id=" + a, a},
        // Near misses.
        {"youtubeXcom/channel/" + a, std::nullopt},
        {R"({"channelId":"UCshort"})", std::nullopt},
        {R"(<meta PROPERTY="og:url" content="https://x/channel/)" + a + R"(">)", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& [page, expected] : cases) EXPECT_EQ(find_channel_id(yt, page), expected) << page;
}

TEST(PageTitle, DropsTheSiteSuffixAndReadsAmpersands) {
    // The suffix goes even when repeated, and entities are decoded once: "&amp;amp;" gives
    // "&amp;", not "&". The tag is matched in lower case only, and the first title wins.
    const std::pair<const char*, const char*> cases[] = {
        {"<title>Chan &amp; Co - YouTube</title>", "Chan & Co"},
        {"<title>  Plain  </title>", "Plain"},
        {"<title>A - YouTube - YouTube</title>", "A"},
        {"<title>&amp;amp;</title>", "&amp;"},
        {"<title></title>", ""},
        {"<TITLE>Upper</TITLE>", ""},
        {"no title", ""},
        {"<title>First</title><title>Second</title>", "First"},
    };
    for (auto& [page, expected] : cases) EXPECT_EQ(youtube_page_title(page), expected) << page;
}

TEST_F(Channels, AnIdInTheAddressNeedsNoRequest) {
    const std::string a = kIdA;
    // The title stays empty because no page is read to find one.
    EXPECT_EQ(resolve(site.url("/channel/" + a + "/videos")), (ChannelFeed{feed(a), ""}));
    EXPECT_EQ(resolve("  " + site.url("/feeds/videos.xml?channel_id=" + a) + "  "),
              (ChannelFeed{feed(a), ""}));
    // The path form is tried before the query form.
    EXPECT_EQ(resolve(site.url("/channel/" + a + "?channel_id=" + kIdB)),
              (ChannelFeed{feed(a), ""}));
    EXPECT_TRUE(site.log().empty());
    EXPECT_TRUE(api_paths().empty());
    EXPECT_EQ(resolve("   "), std::nullopt);
}

TEST_F(Channels, ThePageNamesTheChannelAndItsTitle) {
    site.route("/@chan",
               page_with(R"(<meta property="og:url" content="https://x/channel/)" +
                             std::string(kIdA) + R"(">)",
                         "Chan &amp; Co - YouTube"),
               "text/html; charset=utf-8");
    // The title has lost its suffix and its ampersand is decoded, so the page title passes through
    // the same cleaning as in the test above.
    EXPECT_EQ(resolve(site.url("/@chan")), (ChannelFeed{feed(kIdA), "Chan & Co"}));
    auto log = site.log();
    // Stops the test here if the request is missing, since the lambda below indexes the first
    // entry.
    ASSERT_EQ(log.size(), 1u);
    // Asked for as a browser would.
    auto header = [&](const char* name) {
        auto it = log[0].headers.find(name);
        return it == log[0].headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/124.0.0.0 Safari/537.36");
    EXPECT_EQ(header("Cookie"), "CONSENT=YES+1; SOCS=CAI");
    EXPECT_EQ(header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_TRUE(api_paths().empty());
}

TEST_F(Channels, AHandlePageWithoutIdIsRetriedOnItsAboutPage) {
    // The trailing slashes are sent as given in the first request but dropped before "/about" is
    // added. This page has a title but no id, and the result takes its title from the page that
    // gave the id.
    site.route("/@chan///", page_with("", "Nothing here"), "text/html");
    site.route("/@chan/about",
               page_with(R"({"externalId":")" + std::string(kIdB) + R"("})", "About - YouTube"),
               "text/html");
    EXPECT_EQ(resolve(site.url("/@chan///")), (ChannelFeed{feed(kIdB), "About"}));
    auto log = site.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/@chan///");
    EXPECT_EQ(log[1].path, "/@chan/about");
}

TEST_F(Channels, TheApiInstancesAreAskedInOrderAndTheirKeysInOrder) {
    // The pages fail: the handle goes to the instances.
    const std::pair<const char*, std::optional<std::string>> answers[] = {
        {R"({"authorId":"UC"})", "UC"},
        {R"({"authorId":"XYZ","channelId":"UCb","id":"UCc"})", "UCb"},
        {R"({"authorId":5,"channelId":"U","id":"UCc"})", "UCc"},
        {R"({"authorId":"UCa","channelId":"UCb"})", "UCa"},
        {R"({"id":"uc-lower"})", std::nullopt},
        {R"(["UCa"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (auto& [body, expected] : answers) {
        SCOPED_TRACE(body);
        // The logs grow over the whole loop, so each round notes their sizes first. In the third
        // round each instance already holds 4 entries, and entries 4 and 5 are the new ones.
        const size_t before = site.log().size();
        const size_t before1 = api1.log().size(), before2 = api2.log().size();
        // Only the last address to be asked has an answer, so every round must go through all four
        // API requests to reach it.
        api2.route("/api/v1/channels/name", body, "application/json");
        auto r = resolve(site.url("/user/name"));
        if (expected) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->feed_url, feed(*expected));
            EXPECT_EQ(r->title, "");
        } else {
            EXPECT_EQ(r, std::nullopt);
        }
        // The page (404: no about page), then each instance with "@" first, without it second.
        EXPECT_EQ(site.log().size(), before + 1);
        for (auto [server, from] : {std::pair{&api1, before1}, std::pair{&api2, before2}}) {
            auto log = server->log();
            ASSERT_EQ(log.size(), from + 2);
            EXPECT_EQ(log[from].path, "/api/v1/channels/@name");
            EXPECT_EQ(log[from + 1].path, "/api/v1/channels/name");
        }
    }
}

TEST_F(Channels, AnApiAnswerEndsTheSearchOnlyWithStatus200) {
    Route created;
    // The body holds a usable id, so only the status can make the search pass it over. The next
    // form of the handle on the same instance then answers, and the second instance is not asked.
    created.status = 201;
    created.body = R"({"authorId":"UCfirst"})";
    api1.route("/api/v1/channels/@chan", created);
    api1.route("/api/v1/channels/chan", R"({"channelId":"UCsecond"})", "application/json");
    api2.route("/api/v1/channels/@chan", R"({"id":"UCthird"})", "application/json");
    auto r = resolve(site.url("/c/chan"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->feed_url, feed("UCsecond"));
    EXPECT_EQ(api_paths(),
              (std::vector<std::string>{"1/api/v1/channels/@chan", "1/api/v1/channels/chan"}));
}

TEST_F(Channels, NoHandleMeansNoInterfaceRequest) {
    site.route("/watch", page_with("", "A video"), "text/html");
    EXPECT_EQ(resolve(site.url("/watch?v=abc")), std::nullopt);
    // One request also shows that no about page is tried for an address without a handle.
    EXPECT_EQ(site.log().size(), 1u);
    // A handle on another site is no handle of the service either.
    TestServer other;
    EXPECT_EQ(resolve(other.url("/@chan")), std::nullopt);
    EXPECT_TRUE(api_paths().empty());
}

TEST_F(Channels, AnOversizedPageIsAMiss) {
    // The padding alone fills the limit, so the id lies beyond it. Had the page been used, the
    // feed would carry that id and not the one from the API.
    site.route("/@big", std::string(kPageLimit, ' ') + R"({"channelId":")" + kIdA + R"("})",
               "text/html");
    api1.route("/api/v1/channels/@big", R"({"authorId":"UCapi"})", "application/json");
    auto r = resolve(site.url("/@big"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->feed_url, feed("UCapi"));
}
