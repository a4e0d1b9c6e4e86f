// verify_feed and discover_feeds driven from outside, through tidemoor-testhost pointed at
// loopback servers for the web sites, the video site and the video API.
#include <gtest/gtest.h>

#include "support/test_server.hpp"
#include "support/testhost_process.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;

namespace {

// The page's canonical link, the API's authorId and the expected resolvedUrl all carry this one
// id, so both ways of finding the channel must end at the same feed address.
constexpr const char* kId = "UCabcdefghijklmnopqrstuv";

}  // namespace

TEST(FeedCheckThroughTestHost, VerifiesAndDiscoversAgainstLoopbackServices) {
    TestServer site, video, api;
    site.route("/feed.xml",
               "<rss version=\"2.0\"><channel><title>Site news</title><item><guid>1</guid></item>"
               "</channel></rss>",
               "application/rss+xml");
    // The href is relative on purpose: the discovery check below expects the full loopback
    // address, so it passes only if the link is resolved against the page.
    site.route("/",
               R"(<link rel="alternate" type="application/rss+xml" title="News" href="/feed.xml">)",
               "text/html");
    // The page title ends in " - YouTube", while the checks below expect plain "Chan": the suffix
    // must be cut.
    video.route("/@chan",
                std::string("<title>Chan - YouTube</title>") +
                    R"(<link rel="canonical" href="/channel/)" + kId + R"(">)",
                "text/html");
    video.route("/feeds/videos.xml",
                R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Videos</title>)"
                R"(<entry><id>a</id></entry><entry><id>b</id></entry></feed>)",
                "application/atom+xml");
    api.route("/api/v1/channels/@quiet", json{{"authorId", kId}}.dump(), "application/json");

    // The servers come first because their addresses are arguments of the process. Locals are
    // destroyed in reverse order, so the host goes before the servers it talks to.
    TestHostProcess host({"--video-site", video.url(""), "--video-api", api.url("")});
    ASSERT_GT(host.port(), 0);
    const std::string feed = video.url("/feeds/videos.xml?channel_id=") + kId;

    // The blanks around the address are part of the case: it must still be read as valid. For a
    // plain feed resolvedUrl stays empty.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", " " + site.url("/feed.xml") + " "}}),
              json::parse(R"({"ok":{"status":"valid","title":"Site news","count":1,"message":"",)"
                          R"("feedType":"rss","resolvedUrl":""}})"));
    // Two documents make up this answer: the title comes from the channel page, the count of 2
    // from the entries of the feed it leads to, whose own title is "Videos".
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@chan")}}),
              json({{"ok",
                     {{"status", "youtube"},
                      {"title", "Chan"},
                      {"count", 2},
                      {"message", ""},
                      {"feedType", "rss"},
                      {"resolvedUrl", feed}}}}));
    // The page names nothing: the handle goes to the API instance given on the command line.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@quiet")}}),
              json({{"ok",
                     {{"status", "youtube"},
                      {"title", "Videos"},
                      {"count", 2},
                      {"message", ""},
                      {"feedType", "rss"},
                      {"resolvedUrl", feed}}}}));
    // Neither the video site nor the API has a route for this handle. The failure is told by the
    // status alone: message stays empty and feedType still reads "rss".
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@nobody")}}),
              json({{"ok",
                     {{"status", "youtube_failed"},
                      {"title", ""},
                      {"count", 0},
                      {"message", ""},
                      {"feedType", "rss"},
                      {"resolvedUrl", ""}}}}));

    // The innermost braces make one object and the pair around them a list, so exactly one feed is
    // expected, labelled with the link's title.
    EXPECT_EQ(
        host.invoke("discover_feeds", {{"url", site.url("/")}}),
        json({{"ok", {{{"url", site.url("/feed.xml")}, {"label", "News"}, {"kind", "html"}}}}}));
    EXPECT_EQ(host.invoke("discover_feeds", {{"url", video.url("/@chan")}}),
              json({{"ok",
                     {{{"url", feed},
                       {"label", "YouTube RSS \xE2\x80\x94 Chan"},
                       {"kind", "youtube"}}}}}));
    // With no page title to show, the label falls back to the feed address in parentheses;
    // verify_feed above gave the feed's title for the same handle.
    EXPECT_EQ(
        host.invoke("discover_feeds", {{"url", video.url("/@quiet")}}),
        json({{"ok",
               {{{"url", feed}, {"label", "YouTube RSS (" + feed + ")"}, {"kind", "youtube"}}}}}));
    // One request from verify_feed and one from discover_feeds: the answer of the first is not
    // reused by the second.
    EXPECT_EQ(api.hits("/api/v1/channels/@quiet"), 2u);
    EXPECT_EQ(api.hits("/api/v1/channels/@nobody"), 1u);
}
