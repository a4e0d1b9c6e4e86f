/*
 * Checks the search for feeds behind an address, from unescaping an attribute and scanning a page
 * for link tags up to whole runs against local HTTP servers. The fixture points the app's video
 * service at two of its servers, so video addresses are resolved locally as well. A test first
 * registers routes, then calls discover, and then compares the feeds found, the requests the
 * server received or the lines logged. A page that announces feeds ends the search; otherwise a
 * fixed set of paths under the root is probed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "fetch/discover.hpp"
#include "lib/cmd_feed_check.hpp"
#include "platform/log.hpp"
#include "support/silent_server.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;
using fetch::DiscoveredFeed;

namespace tidemoor::fetch {
// This overload has to be in the namespace of DiscoveredFeed, where GoogleTest looks it up by
// argument type. It prints url, label and kind in the order of the braces in the expected lists.
void PrintTo(const DiscoveredFeed& f, std::ostream* os) {
    *os << "{\"" << f.url << "\", \"" << f.label << "\", " << f.kind << "}";
}
}  // namespace tidemoor::fetch

namespace {

constexpr const char* kId = "UCabcdefghijklmnopqrstuv";

// An empty title leaves the element out altogether, which makes a feed without a title. The one
// item keeps it a feed with content.
std::string rss(const std::string& title) {
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
    if (!title.empty()) out += "<title>" + title + "</title>";
    return out + "<item><guid>g</guid><title>t</title></item></channel></rss>";
}

// The log's lines while it lives.
class LogCapture {
  public:
    LogCapture() {
        // The sink captures this, so the object must stay at its address while it is installed;
        // the mutex member already rules out copying and moving. The lock covers lines logged from
        // other threads.
        previous_ = platform::set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // The destructor's body runs before the members are destroyed, so the old sink is back before
    // lines_ and mutex_ are gone.
    ~LogCapture() { platform::set_log_sink(std::move(previous_)); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Handing the lines out also empties the list, so each call returns only what was logged
        // since the one before.
        return std::exchange(lines_, {});
    }

  private:
    platform::LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// GoogleTest builds a new fixture object for each test, so routes, request logs, hit counts and
// changed time-outs do not carry over.
struct Discover : ::testing::Test {
    TestApp app;
    TestServer server;
    TestServer video, api;
    void SetUp() override {
        // Without this the addresses made by video.url() would not be taken for video addresses.
        // The inner list holds the alternative interfaces, here only the api server.
        app.state().video_service = youtube::VideoService(
            youtube::VideoServiceSettings{video.url(""), "youtu.be", {api.url("")}});
    }
    std::vector<DiscoveredFeed> discover(const std::string& url) {
        return fetch::discover_feeds(app.state(), url);
    }
};

}  // namespace

TEST(UnescapeHtmlAttr, ReplacesInItsOrder) {
    // The ampersand has to be replaced before the other signs: "&amp;lt;" first becomes "&lt;" and
    // then "<". It gets a single pass, so "&amp;amp;" stops at "&amp;". "&#39;" is decoded, but
    // "&#60;" and "&apos;" stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&quot;q&quot; &#39;a&#39;", "\"q\" 'a'"},
        {"&lt;b&gt;", "<b>"},
        {"&amp;lt;", "<"},       // escaped twice: read as a plain sign
        {"&amp;amp;", "&amp;"},  // only one level of the ampersand itself
        {"&#60; &apos;", "&#60; &apos;"},
        {"", ""},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(fetch::unescape_html_attr(in), out) << in;
}

TEST(ScanFeedLinks, FindsAnnouncedFeedsInPageOrder) {
    // The port is not the default one, so a join that lost it would show. An href starting with
    // "//" takes only the scheme from here and brings its own host.
    const std::string root = "https://s.example:8443/";
    struct Case {
        const char* page;
        std::vector<DiscoveredFeed> expected;
    };
    // Tag and attribute names match in either case and with either kind of quote, but the tag name
    // has to end after "link", so "<linked" is ignored. A link without a title is labelled with
    // its full address.
    const Case cases[] = {
        {R"(<link rel="alternate" type="application/rss+xml" title="Posts" href="/feed.xml">)"
         R"(<LINK TYPE='application/atom+xml' HREF='atom.xml'>)",
         {{"https://s.example:8443/feed.xml", "Posts", "html"},
          {"https://s.example:8443/atom.xml", "https://s.example:8443/atom.xml", "html"}}},
        // Relative hrefs join onto the root, never onto the page's own folder.
        {R"(<link type="application/rss+xml" href="blog/feed.xml">)",
         {{"https://s.example:8443/blog/feed.xml", "https://s.example:8443/blog/feed.xml",
           "html"}}},
        // Other types, no type, no href, and non-web schemes are left out.
        {R"(<link type="application/feed+json" href="/f.json"><link rel="alternate" href="/x.xml">)"
         R"(<link type="application/rss+xml"><link type="application/rss+xml" href="ftp://s.example/f">)"
         R"x(<link type="application/rss+xml" href="javascript:alert(1)">)x",
         {}},
        // One entry per address, the first one's label kept.
        {R"(<link type="application/rss+xml" href="/f" title="One">)"
         R"(<link type="application/atom+xml" href="https://s.example:8443/f" title="Two">)",
         {{"https://s.example:8443/f", "One", "html"}}},
        // Escapes in title and href; a blank title shows the address; a title is not trimmed.
        {R"(<link type="application/rss+xml" href="/f?a=1&amp;b=2" title="A &amp;lt; B">)"
         R"(<link type="application/rss+xml" href="/g" title="   ">)"
         R"(<link type="application/rss+xml" href="/h" title=" Spaced ">)",
         {{"https://s.example:8443/f?a=1&b=2", "A < B", "html"},
          {"https://s.example:8443/g", "https://s.example:8443/g", "html"},
          {"https://s.example:8443/h", " Spaced ", "html"}}},
        // A tag spread over lines; the rel attribute plays no part.
        {"<link\n  rel=\"stylesheet\"\n  type = \"application/atom+xml\"\n  "
         "href=\"//cdn.example/a\"\n>",
         {{"https://cdn.example/a", "https://cdn.example/a", "html"}}},
        {"<linked type=\"application/rss+xml\" href=\"/f\">", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch::scan_feed_links(c.page, root), c.expected) << c.page;
}

TEST_F(Discover, APageThatAnnouncesFeedsIsNotProbed) {
    Route page;
    page.status = 404;  // an error page is scanned too
    // The page lies in /blog/, yet "feed.xml" is expected at the root. The second link gives the
    // same address and is dropped, so the label "Blog" stays.
    page.body = R"(<link type="application/rss+xml" href="feed.xml" title="Blog">)"
                R"(<link type="application/rss+xml" href="feed.xml">)";
    page.headers.emplace("Content-Type", "text/html");
    server.route("/blog/", page);
    auto found = discover("  " + server.url("/blog/") + "  ");
    EXPECT_EQ(found, (std::vector<DiscoveredFeed>{{server.url("/feed.xml"), "Blog", "html"}}));
    // The one request is for the page itself; a single probe would raise the count.
    EXPECT_EQ(server.log().size(), 1u);
}

TEST_F(Discover, ProbesKeepTheirTableOrderWhateverOrderTheyFinish) {
    Route slow;
    // The delay makes /feed answer after the other probes, and it still has to come first in the
    // result.
    slow.delay = 400ms;
    slow.body = rss("Slow feed");
    slow.headers.emplace("Content-Type", "application/rss+xml");
    server.route("/feed", slow);
    server.route("/sitemap.xml", "not even xml", "text/plain");  // a sitemap path is not read
    // The body is a real feed, but the type text/html rules it out. The next two routes show that
    // application/xhtml+xml is accepted, with the path as label when the title is missing, and
    // that a feed type does not help a body that is no feed.
    server.route("/rss", rss("Served as a page"), "text/html; charset=utf-8");
    server.route("/rss.xml", rss(""), "application/xhtml+xml");
    server.route("/atom", "<html>no feed</html>", "application/atom+xml");
    server.route("/index.xml", Route{204});
    server.route("/news-sitemap.xml", Route{500});
    Route moved;
    moved.status = 301;
    moved.location = "/feed.rss";
    // A redirected probe is listed under the address that was probed, not under the target. The
    // feed therefore appears twice, as /feed.rss and as /feed/rss.
    server.route("/feed/rss", moved);
    server.route("/feed.rss", rss("Moved"), "application/rss+xml");
    server.route("/", "<html><head><title>No links</title></head></html>", "text/html");

    auto found = discover(server.url("/"));
    EXPECT_EQ(found,
              (std::vector<DiscoveredFeed>{
                  {server.url("/feed"), "Slow feed (/feed)", "feed"},
                  {server.url("/feed.rss"), "Moved (/feed.rss)", "feed"},
                  {server.url("/feed/rss"), "Moved (/feed/rss)", "feed"},
                  {server.url("/rss.xml"), "/rss.xml (/rss.xml)", "feed"},
                  {server.url("/sitemap.xml"), "Sitemap: " + server.url("/sitemap.xml"), "sitemap"},
              }));
    // Every probe address keeps the root's port.
    size_t probed = 0;
    // Adding the comparison counts 1 for each request except the page's own. /feed.rss is
    // requested twice, once as a probed path and once as the target of the redirect.
    for (auto& r : server.log()) probed += r.path != "/";
    EXPECT_EQ(probed, 21u);  // twenty paths and one redirect
}

TEST_F(Discover, AServerThatNeverAnswersCostsAboutOneProbeTimeOut) {
    SilentServer silent;
    app.state().timeouts.discover_page = 200ms;
    // The page's 200 ms and one round of probes running together come to little more than a
    // second, far below the limit of 8 s checked at the end.
    app.state().timeouts.discover_probe = 1s;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(discover(silent.url("/")).empty());
    // One after the other the probes would take twenty seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(Discover, UnusableAddressesGiveNothing) {
    for (const char* input :
         {"", "   ", "s.example/?next=https://other.example/", "https://", "ftp://s.example/"})
        EXPECT_TRUE(discover(input).empty()) << input;
    EXPECT_TRUE(server.log().empty());
}

TEST_F(Discover, AVideoAddressGivesItsChannelFeedOnly) {
    const std::string feed = video.url("/feeds/videos.xml?channel_id=") + kId;
    // The channel id and the name are read from this page, and " - YouTube" is cut from the title
    // to make the label.
    video.route("/@chan", std::string("<title>Chan - YouTube</title>\"channelId\":\"") + kId + "\"",
                "text/html");
    EXPECT_EQ(discover(video.url("/@chan")),
              (std::vector<DiscoveredFeed>{{feed, "YouTube RSS \xE2\x80\x94 Chan", "youtube"}}));
    // The id is part of this address, and no route serves a page with a name, so the label shows
    // the feed address instead.
    EXPECT_EQ(discover(video.url("/channel/") + kId),
              (std::vector<DiscoveredFeed>{{feed, "YouTube RSS (" + feed + ")", "youtube"}}));
    // A channel that cannot be resolved gives one entry with empty url and label, not an empty
    // list, so a caller has to look at the kind.
    EXPECT_EQ(discover(video.url("/@nobody")),
              (std::vector<DiscoveredFeed>{{"", "", "youtube_failed"}}));
    EXPECT_EQ(video.hits("/feed"), 0u);
    EXPECT_EQ(app.call_ok("discover_feeds", {{"url", video.url("/@nobody")}}).dump(),
              R"([{"url":"","label":"","kind":"youtube_failed"}])");
}

TEST_F(Discover, AnOversizedPageOrProbeIsAMiss) {
    // The blanks alone reach the limit, so the link lies beyond it and must not be found. The page
    // counts as unread, and the probes run all the same.
    server.route("/",
                 std::string(fetch::kDiscoverLimit, ' ') +
                     R"(<link type="application/rss+xml" href="/hidden.xml">)",
                 "text/html");
    server.route("/feed", std::string(fetch::kDiscoverLimit, ' ') + rss("Big"),
                 "application/rss+xml");
    server.route("/atom.xml", rss("Small"), "application/rss+xml");
    EXPECT_EQ(
        discover(server.url("/")),
        (std::vector<DiscoveredFeed>{{server.url("/atom.xml"), "Small (/atom.xml)", "feed"}}));
}

TEST_F(Discover, EveryFailureAnswersAsBeforeAndLogsItsCause) {
    LogCapture log;
    SilentServer silent;
    Route error;
    error.status = 500;
    error.body = "<html>down</html>";
    server.route("/down/", error);
    Route loop;
    loop.status = 302;
    // The route redirects to itself, so the fetch can end only by giving up on redirects.
    loop.location = "/loop/";
    server.route("/loop/", loop);
    Route bomb;
    bomb.body = read_text(std::filesystem::path(TIDEMOOR_FIXTURES) / "net/bomb_256m.gz");
    bomb.headers.emplace("Content-Encoding", "gzip");
    bomb.headers.emplace("Content-Type", "text/html");
    server.route("/bomb/", bomb);
    struct Case {
        std::string url;
        std::vector<std::string> logged;  // pieces of the one line logged
    };
    // "edirect" leaves out the first letter so that either case matches. The page under /down/ is
    // read despite its status 500, so its cause is that no feed was announced, followed by one
    // cause for each probe.
    const Case cases[] = {
        {"ftp://s.example/", {"discover_feeds ftp://s.example/: indirizzo non valido"}},
        {server.url("/down/"),
         {"nessun feed trovato (nessun feed annunciato; /feed: HTTP status 404",
          "; /sitemap.xml: HTTP status 404"}},
        {server.url("/loop/"), {"nessun feed trovato (pagina non letta: ", "edirect"}},
        {server.url("/bomb/"), {"nessun feed trovato (pagina non letta: file troppo grande"}},
        {silent.url("/"), {"nessun feed trovato (pagina non letta: ", "; /atom.xml: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Only the server that never answers waits out its time-outs.
        if (c.url == silent.url("/")) {
            // The shorter time-outs stay in force from here on, which does not affect the earlier
            // cases because the silent server comes last in the table.
            app.state().timeouts.discover_page = 300ms;
            app.state().timeouts.discover_probe = 300ms;
        }
        EXPECT_TRUE(discover(c.url).empty());
        auto lines = log.take();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("discover_feeds " + c.url + ": ")) << lines[0];
        for (const auto& piece : c.logged)
            EXPECT_NE(lines[0].find(piece), std::string::npos) << piece << "\n" << lines[0];
    }

    // A video address that resolves to nothing, in discovery and in verification.
    api.route("/api/v1/channels/@nobody", R"({"authorId":"none"})", "application/json");
    const std::string nobody = video.url("/@nobody");
    EXPECT_EQ(discover(nobody), (std::vector<DiscoveredFeed>{{"", "", "youtube_failed"}}));
    EXPECT_EQ(app.call_ok("verify_feed", {{"url", nobody}})["status"], "youtube_failed");
    auto lines = log.take();
    // Each of the two calls logs exactly one line, in call order, so lines[i] belongs to
    // commands[i].
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    const char* commands[] = {"discover_feeds ", "verify_feed "};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].starts_with(commands[i] + nobody + ": canale video non risolto: "))
            << lines[i];
        for (const std::string& piece : std::vector<std::string>{
                 "HTTP status 404 for url (" + nobody + ")", "nessun id di canale nella risposta",
                 "nessuna istanza dell'interfaccia alternativa conosce il canale"})
            EXPECT_NE(lines[i].find(piece), std::string::npos) << piece << "\n" << lines[i];
    }
    // What is found is not logged.
    video.route("/@chan", std::string("\"channelId\":\"") + kId + "\"", "text/html");
    EXPECT_EQ(discover(video.url("/@chan")).size(), 1u);
    EXPECT_TRUE(log.take().empty());
}
