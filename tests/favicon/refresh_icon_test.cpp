// The icon search of one feed against the loopback server, and its place in a refresh run.
#include "favicon/refresh_icon.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "favicon/codecs.hpp"
#include "favicon/icons.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;
using Paths = std::vector<std::string>;

namespace {

// The eight-byte PNG signature followed by filler, so the body passes for a PNG by its first bytes
// without being a decodable image. A size below 8 would cut the signature itself.
std::string png(size_t size = 64) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b.resize(size, '\x01');
    return b;
}
// The explicit length 4 is needed because the literal begins with a NUL: built as a C string it
// would be empty, and the body would hold nothing but filler.
std::string ico(size_t size = 64) {
    std::string b("\x00\x00\x01\x00", 4);
    b.resize(size, '\x02');
    return b;
}

Route file(std::string body, std::string type) {
    Route r;
    r.body = std::move(body);
    r.headers.emplace("Content-Type", std::move(type));
    return r;
}
Route html(std::string body) {
    return file(std::move(body), "text/html; charset=utf-8");
}

// Each test sets routes on the loopback server, inserts a feed row, runs the search and then
// compares two traces: the requests in the server's log, in order, and the row left in feed_icons.
// A path without a route stands for a failed download.
class IconSearch : public ::testing::Test {
  protected:
    IconSearch() {
        app.state().timeouts.icon = 3s;
        app.exec("INSERT INTO categories (id, name, position) VALUES (1, 'Main', 1)");
    }
    // Both addresses are spliced into the SQL as they are, so they must not contain a single
    // quote. The id is read back as the highest one, which holds while rows are added one at a
    // time and none is given a larger id by hand.
    int64_t add_feed(const std::string& url, const std::string& site_url = "") {
        app.exec("INSERT INTO feeds (category_id, title, url, site_url) VALUES (1, 't', '" + url +
                 "', '" + site_url + "')");
        return app.scalar("SELECT MAX(id) FROM feeds");
    }
    // The feed lies below /blog/, so a request for "/" in the log shows that the page address was
    // derived from the host and not from the feed's directory.
    int64_t feed() { return add_feed(server.url("/blog/feed.xml")); }
    // The address is read back from the table, as stored. For an id with no feed the search gets
    // the text "<no row>" as its address.
    void search(int64_t id) {
        const std::string url = text("SELECT url FROM feeds WHERE id=" + std::to_string(id));
        favicon::refresh_feed_icon(app.state(), id, url);
    }
    std::string text(const std::string& sql) {
        return app.state().database.with([&](DbSlot& slot) {
            // A step that fails and a query without rows give the same "<no row>", so a mistake in
            // the SQL can look like a missing row.
            auto st = std::get<repo::Db>(slot).prepare(sql);
            return st->step().value_or(false) ? st->text(0) : std::string("<no row>");
        });
    }
    // "mime|length" of the stored row, or "<no row>".
    std::string stored(int64_t id) {
        // An empty row reads as "|0", which keeps it apart from "<no row>". The tests depend on
        // that difference: the first stops later searches, the second lets them run.
        return text("SELECT mime || '|' || length(data) FROM feed_icons WHERE feed_id=" +
                    std::to_string(id));
    }
    // Gives an empty string both for a missing row and for an empty blob; use stored() to tell
    // them apart.
    std::string stored_data(int64_t id) {
        return app.state().database.with([&](DbSlot& slot) {
            auto st =
                std::get<repo::Db>(slot).prepare("SELECT data FROM feed_icons WHERE feed_id=?1");
            st->bind(1, id);
            return st->step().value_or(false) ? st->blob(0) : std::string();
        });
    }
    // Takes the server as a parameter because the redirect test compares the logs of two. The
    // query is joined back on with "?", since the log keeps it apart from the path.
    static Paths paths(const TestServer& s) {
        Paths out;
        for (const auto& r : s.log())
            out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
        return out;
    }
    std::vector<RecordingHost::Event> icon_events() {
        std::vector<RecordingHost::Event> out;
        for (auto& e : app.host().events())
            if (e.name == "feed-icon") out.push_back(e);
        return out;
    }

    // The server outlives the app, whose client then closes its kept-alive connections
    // first: the server's stop never waits on them.
    TestServer server;
    TestApp app;
};

TEST_F(IconSearch, AnExistingRowEvenEmptyMeansNoRequest) {
    const int64_t empty = feed();
    const int64_t full = add_feed(server.url("/other.xml"));
    app.exec("INSERT INTO feed_icons (feed_id, mime, data) VALUES (" + std::to_string(empty) +
             ", '', x'')");
    app.exec("INSERT INTO feed_icons (feed_id, mime, data) VALUES (" + std::to_string(full) +
             ", 'image/png', x'89504E47')");
    // The page and its icon are both good, so a search that ran would leave requests and an event.
    // Without these routes the empty log would prove less.
    server.route("/", html(R"(<link rel="icon" href="/i.png">)"));
    server.route("/i.png", file(png(), "image/png"));
    search(empty);
    search(full);
    EXPECT_TRUE(server.log().empty());
    EXPECT_TRUE(icon_events().empty());
}

TEST_F(IconSearch, LinkPrioritiesThenFallbacksAndTheEvent) {
    // The touch icon comes first in the document but is tried second, so the order follows the
    // kind of link and not its position. /shortcut.ico has no route and fails; /touch.png then
    // wins, and /favicon.ico is not asked for.
    server.route("/", html(R"(<head>
<link rel="apple-touch-icon" href="/touch.png">
<link rel="shortcut icon" href="/shortcut.ico">
</head>)"));
    server.route("/touch.png", file(png(100), "image/png"));
    const int64_t id = feed();
    search(id);
    // Page at the root of the feed's host (no site address); the shortcut icon is tried first.
    EXPECT_EQ(paths(server), (Paths{"/", "/shortcut.ico", "/touch.png"}));
    EXPECT_EQ(stored(id), "image/png|100");
    EXPECT_EQ(stored_data(id), png(100));
    const auto events = icon_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(
        events[0].payload.dump(),
        json({{"feedId", id}, {"icon", favicon::icon_data_url("image/png", png(100))}}).dump());
    // The expected value above is built with icon_data_url itself, so this line checks the form of
    // the address without its help.
    EXPECT_TRUE(events[0].payload["icon"].get<std::string>().starts_with("data:image/png;base64,"));

    // Searched once: the next refresh asks nothing.
    search(id);
    EXPECT_EQ(server.log().size(), 3u);
}

TEST_F(IconSearch, FallsBackToFaviconAndDecodesEscapedHref) {
    // The href is written with &amp; as HTML requires and must be requested with a plain &. The
    // path has no route, which leads on to /favicon.ico.
    server.route("/", html(R"(<link rel="icon" href="/icon?a=1&amp;b=2">)"));
    server.route("/favicon.ico", file(ico(), "image/x-icon"));
    const int64_t id = feed();
    search(id);
    EXPECT_EQ(paths(server), (Paths{"/", "/icon?a=1&b=2", "/favicon.ico"}));
    EXPECT_EQ(stored(id), "image/x-icon|64");
}

TEST_F(IconSearch, SiteAddressIsThePageWhenItIsAWebAddress) {
    server.route("/site/", html("<title>no icons</title>"));
    server.route("/favicon.ico", file(ico(), "text/html"));  // declared wrongly, sniffed
    // The feed's own address points at another port than the test server's, so the requests below
    // can come only from the site address. The fallback icon is looked up at the root of that
    // host, not under /site/.
    const int64_t id = add_feed("http://127.0.0.1:1/feed.xml", server.url("/site/"));
    search(id);
    EXPECT_EQ(paths(server), (Paths{"/site/", "/favicon.ico"}));
    EXPECT_EQ(stored(id), "image/x-icon|64");

    // A site address that is no web address falls back to the feed's host.
    const int64_t other = add_feed(server.url("/blog/other.xml"), "ftp://127.0.0.1/");
    server.route("/", html(""));
    search(other);
    // Index 2 is the first request of the second search, as the first one logged two.
    EXPECT_EQ(paths(server).at(2), "/");
}

// The page is read from the other server after the redirect, so its /favicon.ico is tried first.
// It has no route there, and the search returns to the host it started from. The declared type
// image/vnd.microsoft.icon is stored as image/x-icon.
TEST_F(IconSearch, CrossHostRedirectTriesTheFinalHostFirst) {
    TestServer other;
    other.route("/home", html("<p>moved here</p>"));
    Route moved;
    moved.status = 302;
    moved.location = other.url("/home");
    server.route("/", moved);
    server.route("/favicon.ico", file(ico(), "image/vnd.microsoft.icon"));
    const int64_t id = feed();
    search(id);
    EXPECT_EQ(paths(other), (Paths{"/home", "/favicon.ico"}));
    EXPECT_EQ(paths(server), (Paths{"/", "/favicon.ico"}));
    EXPECT_EQ(stored(id), "image/x-icon|64");
}

TEST_F(IconSearch, RefusedBodiesAndEmptyRow) {
    server.route("/", html(R"(
<link rel="icon" href="/tiny.ico">
<link rel="icon" href="/fake.svg">
<link rel="icon" href="/page.html">
<link rel="icon" href="data:text/plain,hello%20world%20this%20is%20text">
<link rel="icon" href="data:image/png;base64,@@@">)"));
    // The ICO signature is right, and the 64-byte version of this body is accepted elsewhere, so
    // it is the length of 15 that gets it refused.
    server.route("/tiny.ico", file(ico(15), "image/x-icon"));
    // The 600 blanks keep the svg tag far from the start of the body. The declared SVG type is not
    // enough on its own to have it accepted.
    server.route("/fake.svg", file(std::string(600, ' ') + "<svg/>", "image/svg+xml"));
    server.route("/page.html", html(std::string(100, 'x')));
    const int64_t id = feed();
    search(id);
    // Neither data: link shows up here: one is plain text, the other has a broken base64 payload,
    // and both are dropped without a request.
    EXPECT_EQ(paths(server), (Paths{"/", "/tiny.ico", "/fake.svg", "/page.html", "/favicon.ico"}));
    // The page was read and nothing won: the empty row stops later searches, silently.
    EXPECT_EQ(stored(id), "|0");
    // An empty icon must still be stored as a zero-length blob, not as NULL or text.
    EXPECT_EQ(text("SELECT typeof(data) FROM feed_icons"), "blob");
    EXPECT_TRUE(icon_events().empty());
    search(id);
    EXPECT_EQ(server.log().size(), 5u);
}

TEST_F(IconSearch, DataCandidatesAreDecodedNotFetched) {
    const std::string payload = favicon::base64_encode(png(40));
    server.route("/", html("<link rel=\"icon\" href=\"data:image/png;base64," + payload + "\">"));
    const int64_t id = feed();
    search(id);
    // A data: icon that decodes well ends the search, so not even /favicon.ico is requested.
    EXPECT_EQ(paths(server), (Paths{"/"}));
    EXPECT_EQ(stored(id), "image/png|40");
}

TEST_F(IconSearch, SvgDeclaredOtherwiseIsSniffed) {
    server.route("/", html(R"(<link rel="icon" href="/logo">)"));
    // Neither the path nor the declared type hints at SVG. The type has to come from the body,
    // past the XML declaration and with the tag in capitals.
    server.route("/logo", file("<?xml version=\"1.0\"?>\n<SVG xmlns=\"http://www.w3.org/2000/svg\""
                               " viewBox=\"0 0 1 1\"></SVG>",
                               "text/plain"));
    const int64_t id = feed();
    search(id);
    EXPECT_EQ(text("SELECT mime FROM feed_icons"), "image/svg+xml");
}

TEST_F(IconSearch, SizeLimitsHoldAtTheirByte) {
    // A page of exactly the limit is read; an icon one byte over its limit is refused.
    std::string page = R"(<link rel="icon" href="/big.png"><link rel="icon" href="/ok.png">)";
    // Padding with blanks brings the page to exactly kPageLimit bytes and leaves the links intact
    // at its start. Were the page refused, neither link would be requested.
    page.resize(favicon::kPageLimit, ' ');
    server.route("/", html(page));
    server.route("/big.png", file(png(favicon::kIconLimit + 1), "image/png"));
    server.route("/ok.png", file(png(favicon::kIconLimit), "image/png"));
    const int64_t id = feed();
    search(id);
    EXPECT_EQ(paths(server), (Paths{"/", "/big.png", "/ok.png"}));
    EXPECT_EQ(stored(id), "image/png|" + std::to_string(favicon::kIconLimit));
}

TEST_F(IconSearch, OversizedPageCountsAsFailedPage) {
    std::string page = R"(<link rel="icon" href="/linked.png">)";
    // The link lies within the first bytes, yet /linked.png is not requested: a page over the
    // limit is dropped whole, not parsed up to the cut.
    page.resize(600 * 1024, ' ');
    server.route("/", html(page));
    server.route("/linked.png", file(png(), "image/png"));
    const int64_t id = feed();
    search(id);
    EXPECT_EQ(paths(server), (Paths{"/", "/favicon.ico"}));
    // Failed page and no icon: no row, so the next refresh searches again.
    EXPECT_EQ(stored(id), "<no row>");

    server.route("/favicon.ico", file(ico(), "image/x-icon"));
    search(id);
    EXPECT_EQ(stored(id), "image/x-icon|64");
}

TEST_F(IconSearch, FailedPageWithoutIconStoresNothing) {
    const int64_t id = feed();
    search(id);
    // /favicon.ico is tried even when the page itself could not be read.
    EXPECT_EQ(paths(server), (Paths{"/", "/favicon.ico"}));
    EXPECT_EQ(stored(id), "<no row>");
}

TEST_F(IconSearch, ThousandLinksTryAtMostTenDistinctCandidates) {
    std::string page;
    // The index wraps at 500, so the page holds 500 addresses, each twice. The first ten are tried
    // in document order and fail for want of a route; /favicon.ico comes on top of the ten, which
    // makes twelve requests with the page.
    for (int i = 0; i < 1000; ++i)
        page += "<link rel=\"icon\" href=\"/i" + std::to_string(i % 500) + ".png\">\n";
    server.route("/", html(page));
    const int64_t id = feed();
    search(id);
    Paths expected = {"/"};
    for (int i = 0; i < 10; ++i) expected.push_back("/i" + std::to_string(i) + ".png");
    expected.push_back("/favicon.ico");
    EXPECT_EQ(paths(server), expected);
    EXPECT_EQ(stored(id), "|0");
}

// A cancel of the refresh run ends the search, the request in flight included, and stores
// nothing: the next refresh searches again.
TEST_F(IconSearch, CancelEndsTheSearchWithoutAStore) {
    const int64_t before = feed();
    *app.state().refresh_cancel = true;
    search(before);
    EXPECT_EQ(paths(server), Paths{});
    EXPECT_EQ(stored(before), "<no row>");

    *app.state().refresh_cancel = false;
    // The link comes after 64 KB of blanks, so it arrives with the last chunk. A request for
    // /i.png would mean that the page had been read to its end in spite of the cancel.
    Route slow = html(std::string(64 * 1024, ' ') + R"(<link rel="icon" href="/i.png">)");
    slow.chunk_size = 1024;
    slow.chunk_delay = 50ms;  // about 3 s for the whole page
    server.route("/", slow);
    server.route("/i.png", file(png(), "image/png"));
    const int64_t during = add_feed(server.url("/other/feed.xml"));
    // The thread waits for the page request to appear in the log before it sets the flag, so the
    // cancel falls during the download and not before it.
    std::thread canceller([&] {
        while (paths(server).empty()) std::this_thread::sleep_for(1ms);
        *app.state().refresh_cancel = true;
    });
    search(during);
    // The join must come before the thread object goes out of scope, since destroying a joinable
    // std::thread ends the program.
    canceller.join();
    EXPECT_EQ(paths(server), Paths{"/"});
    EXPECT_EQ(stored(during), "<no row>");
}

TEST_F(IconSearch, UnusableAddressesStoreNothing) {
    const int64_t id = add_feed("not an address", "");
    search(id);
    EXPECT_EQ(stored(id), "<no row>");
    // A deleted feed is silently nothing to do.
    search(9999);
    EXPECT_EQ(stored(9999), "<no row>");
}

TEST(FetchLimited, ResourceAndErrors) {
    TestServer server;
    TestApp app;
    Route r = file("abcdef", "Text/HTML; Charset=UTF-8");
    server.route("/a", r);
    // The limit is inclusive: the six-byte body passes with 6 and is refused with 5.
    auto ok = favicon::fetch_limited(app.state().http_client, server.url("/a"), 6, 3s);
    // The streamed error() is evaluated only when the assertion fails, so it is not read from a
    // successful result.
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->final_url, server.url("/a"));
    // The whole header value is lowercased, the charset parameter included.
    EXPECT_EQ(ok->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(ok->body, "abcdef");
    auto big = favicon::fetch_limited(app.state().http_client, server.url("/a"), 5, 3s);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "file troppo grande");
    auto missing = favicon::fetch_limited(app.state().http_client, server.url("/none"), 5, 3s);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

// The icon step inside a refresh run: after the feed's own event, before "refresh-done".
TEST_F(IconSearch, FeedIconArrivesBeforeRefreshDone) {
    const std::string rss =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>"
        "<link>" +
        server.url("/site/") +
        "</link><item><guid>g1</guid>"
        "<title>One</title></item></channel></rss>";
    server.route("/feed.xml", file(rss, "application/rss+xml"));
    server.route("/site/", html(R"(<link rel="icon" href="/i.gif">)"));
    server.route("/i.gif", file("GIF89a" + std::string(30, '\0'), "image/gif"));
    app.state().timeouts.feed = 3s;
    // The feed is added without a site address. The icon can be reached only through /site/, which
    // the channel's link names, so the icon step has to use what this same run has just read from
    // the feed.
    const int64_t id = add_feed(server.url("/feed.xml"));
    ASSERT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", id}}), json(true));
    // The refresh goes on after the call has returned. Waiting for its last event makes the list
    // below complete.
    ASSERT_TRUE(app.host().wait_for("refresh-done", 10s));
    std::vector<std::string> order;
    for (const auto& e : app.host().events())
        if (e.name != "refresh-progress") order.push_back(e.name);
    EXPECT_EQ(order, (std::vector<std::string>{"refresh-feed-done", "feed-icon", "refresh-done"}));
    // Six bytes of signature and 30 of filler make 36.
    EXPECT_EQ(stored(id), "image/gif|36");
}

}  // namespace
