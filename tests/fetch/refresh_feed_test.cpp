/*
 * Tests one feed's refresh unit, from the pure helpers for titles, icon addresses and event
 * payloads up to whole units run against a local HTTP server. A unit announces progress,
 * downloads, then either stores the feed itself or hands it to the sitemap step, and reports the
 * outcome in a done event; the icon step follows a success. The tests swap in their own hooks to
 * see which step ran and when, and read the results from the recorded events, the server's hit
 * counts and the feed's row. The last two tests call the store directly, for a row that does not
 * exist and for a write lock held by another connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fetch/refresh_feed.hpp"
#include "lib/cmd_refresh.hpp"
#include "refresh_support.hpp"
#include "repo/db.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;

TEST(TitleRule, ReplacesOnlyPlaceholderTitles) {
    struct Case {
        const char* stored;
        const char* url;
        const char* meta;
        const char* written;
    };
    const Case cases[] = {
        {"", "http://a/feed", "Doc", "Doc"},
        {"   ", "http://a/feed", "Doc", "Doc"},
        {"http://a/feed", "http://a/feed", "Doc", "Doc"},
        {"  http://a/feed ", " http://a/feed", "Doc", "Doc"},
        {"Mine", "http://a/feed", "Doc", "Mine"},
        {"  Mine  ", "http://a/feed", "Doc", "Mine"},
        {"  Mine  ", "http://a/feed", "", "Mine"},
        {"", "http://a/feed", "", ""},
        {" http://a/feed ", "http://a/feed", "", "http://a/feed"},
        {"http://a/other", "http://a/feed", "Doc", "http://a/other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + "|" + c.meta);
        EXPECT_EQ(fetch::title_to_store(c.stored, c.url, c.meta), c.written);
    }
}

// An empty site address must give an empty result, not "/favicon.ico", because a feed without a
// link stores this value as its icon address.
TEST(FaviconAddress, DropsTrailingSlashesAndKeepsThePath) {
    EXPECT_EQ(fetch::favicon_address("https://s.example/"), "https://s.example/favicon.ico");
    EXPECT_EQ(fetch::favicon_address("https://s.example///"), "https://s.example/favicon.ico");
    EXPECT_EQ(fetch::favicon_address("https://s.example"), "https://s.example/favicon.ico");
    EXPECT_EQ(fetch::favicon_address("https://s.example/blog/"),
              "https://s.example/blog/favicon.ico");
    EXPECT_EQ(fetch::favicon_address(""), "");
}

// The dumped text is compared, so a change in key order fails here even when the values are right.
// The position passed in counts from 0 and is sent counting from 1: 2 of 5 goes out as "i":3.
TEST(RefreshPayloads, KeepTheirKeyOrder) {
    repo::RefreshTarget t{"Title", "http://x", "rss", 7};
    EXPECT_EQ(fetch::progress_payload(t, 2, 5).dump(),
              R"({"feedId":7,"i":3,"n":5,"title":"Title"})");
    EXPECT_EQ(fetch::feed_done_payload(7, repo::FeedCounts{2, 9}).dump(),
              R"({"feedId":7,"new":2,"total":9,"error":""})");
    // A failure carries no counts, so both are sent as 0 beside the error text.
    EXPECT_EQ(fetch::feed_done_payload(7, std::unexpected(std::string("boom"))).dump(),
              R"({"feedId":7,"new":0,"total":0,"error":"boom"})");
}

class RefreshOneFeed : public RefreshFixture {
  protected:
    // Runs one unit directly (no run around it) and answers its outcome.
    fetch::UnitOutcome refresh(int64_t id, const fetch::RefreshHooks& hooks, uint64_t limit = 0) {
        // The target is built from the row as it stands now, so a test can change the row with SQL
        // first and the unit sees the change.
        repo::RefreshTarget t{feed_text("title", id), feed_text("url", id),
                              feed_text("feed_type", id), id};
        std::atomic<bool> cancel{false};
        return fetch::refresh_one_feed(app.state(), t, 0, 1, cancel, limit, hooks);
    }
    // Needs at least one such event already recorded, since back() on an empty vector is
    // undefined.
    json last(const std::string& name) { return events_named(app.host(), name).back().payload; }
};

TEST_F(RefreshOneFeed, WritesTheFeedRowAndStoresTheArticles) {
    serve_rss("/f", "Doc", 3);
    int64_t id = add_feed("/f", server.url("/f"));  // title = its own address
    app.exec("UPDATE feeds SET description='old' WHERE id=" + std::to_string(id));
    auto out = refresh(id, fetch::default_refresh_hooks());
    EXPECT_FALSE(out.skipped);
    EXPECT_EQ(out.new_count, 3);
    EXPECT_EQ(last("refresh-progress").dump(),
              json({{"feedId", id}, {"i", 1}, {"n", 1}, {"title", server.url("/f")}}).dump());
    EXPECT_EQ(last("refresh-feed-done").dump(),
              json({{"feedId", id}, {"new", 3}, {"total", 3}, {"error", ""}}).dump());
    EXPECT_EQ(feed_text("title", id), "Doc");
    EXPECT_EQ(feed_text("site_url", id), server.url("/site/Doc"));
    EXPECT_EQ(feed_text("description", id), "about Doc");
    EXPECT_EQ(feed_text("favicon_url", id), server.url("/site/Doc/favicon.ico"));
    // The stamp is matched by its shape, to the minute, as its value depends on the clock.
    EXPECT_TRUE(std::regex_match(feed_text("last_updated", id),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));

    // Again: nothing new, the total stays, and a user's own title is kept.
    app.exec("UPDATE feeds SET title='  Mine  ' WHERE id=" + std::to_string(id));
    // The server sends the same three guids, Doc-0 to Doc-2, so none counts as new and the total
    // stays 3. The padded title is not a placeholder, so it is kept but written back trimmed.
    out = refresh(id, fetch::default_refresh_hooks());
    EXPECT_EQ(out.new_count, 0);
    EXPECT_EQ(last("refresh-feed-done").dump(),
              json({{"feedId", id}, {"new", 0}, {"total", 3}, {"error", ""}}).dump());
    EXPECT_EQ(feed_text("title", id), "Mine");
}

TEST_F(RefreshOneFeed, AFeedWithoutLinksOrTitleClearsThem) {
    server.route("/bare",
                 "<rss version=\"2.0\"><channel><item><guid>g</guid></item></channel></rss>",
                 "text/xml");
    int64_t id = add_feed("/bare", "x");
    // The title is emptied by hand because "x" would be kept as the user's own. The old link and
    // description must be overwritten with empty text, not left over; feed_text would show
    // "<null>" if they had become null.
    app.exec("UPDATE feeds SET title='', site_url='http://old', description='d' WHERE id=" +
             std::to_string(id));
    refresh(id, fetch::default_refresh_hooks());
    EXPECT_EQ(last("refresh-feed-done")["error"], "");
    EXPECT_EQ(feed_text("title", id), "");
    EXPECT_EQ(feed_text("site_url", id), "");
    EXPECT_EQ(feed_text("description", id), "");
    EXPECT_EQ(feed_text("favicon_url", id), "");
}

TEST_F(RefreshOneFeed, FailuresEndInTheDoneEventAndLeaveTheRow) {
    Route missing;
    missing.status = 404;
    server.route("/missing", missing);
    server.route("/page", "<html><body>not a feed</body></html>", "text/html");
    int icon_calls = 0;
    fetch::RefreshHooks hooks = fetch::default_refresh_hooks();
    // Replaces the real icon step with a counter, checked after both failures: a feed that failed
    // must not reach it.
    hooks.icon = [&](AppState&, int64_t, const std::string&) { ++icon_calls; };

    struct Case {
        const char* path;
        const char* starts;
    };
    for (const Case& c :
         {Case{"/missing", "HTTP status 404 for url ("}, Case{"/page", "Feed non valido: "}}) {
        SCOPED_TRACE(c.path);
        int64_t id = add_feed(c.path, c.path);
        auto out = refresh(id, hooks);
        EXPECT_EQ(out.new_count, 0);
        json done = last("refresh-feed-done");
        EXPECT_EQ(done["new"], 0);
        EXPECT_EQ(done["total"], 0);
        EXPECT_TRUE(done["error"].get<std::string>().starts_with(c.starts)) << done["error"];
        // The row was never stamped, so "<null>" shows that the failure stopped before the store.
        EXPECT_EQ(feed_text("last_updated", id), "<null>");
    }
    EXPECT_EQ(icon_calls, 0);
}

TEST_F(RefreshOneFeed, IconStepRunsAfterTheDoneEventOfASuccess) {
    serve_rss("/f", "Doc", 1);
    int64_t id = add_feed("/f", "Doc");
    std::vector<std::string> seen;
    fetch::RefreshHooks hooks = fetch::default_refresh_hooks();
    hooks.icon = [&](AppState& s, int64_t feed, const std::string& url) {
        EXPECT_EQ(&s, &app.state());
        EXPECT_EQ(feed, id);
        EXPECT_EQ(url, server.url("/f"));
        // Records how many done events exist at the moment the hook runs. The single entry "1"
        // proves both that the event went out first and that the hook ran once.
        seen.push_back(std::to_string(count("refresh-feed-done")));
    };
    refresh(id, hooks);
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
}

// The sitemap hand-off: by type, by address, or by a body that looks like a sitemap.
TEST_F(RefreshOneFeed, SitemapsGoToTheSitemapPath) {
    server.route("/urlset",
                 "<?xml version=\"1.0\"?><urlset xmlns=\"x\"><url><loc>a</loc></url></urlset>",
                 "text/xml");
    serve_rss("/typed", "Typed", 1);
    serve_rss("/news/sitemap.xml", "ByAddress", 1);
    std::vector<repo::RefreshTarget> handed;
    fetch::RefreshHooks hooks;
    // The fixed counts 4 and 9 must come back in the outcome and the done event, which shows that
    // the unit passes the step's result through. The limit of 5 must reach the step unchanged.
    hooks.sitemap = [&](AppState&, const repo::RefreshTarget& t,
                        uint64_t limit) -> repo::FeedResult {
        EXPECT_EQ(limit, 5u);
        handed.push_back(t);
        return repo::FeedCounts{4, 9};
    };
    int64_t typed = add_feed("/typed", "T", "sitemap");
    int64_t by_address = add_feed("/news/sitemap.xml", "A", "rss");
    int64_t by_body = add_feed("/urlset", "B", "rss");
    // Forces the type to rss whatever add_feed stored, so that the address alone decides the
    // hand-off.
    app.exec("UPDATE feeds SET feed_type='rss' WHERE id=" + std::to_string(by_address));
    for (int64_t id : {typed, by_address, by_body}) {
        auto out = refresh(id, hooks, 5);
        EXPECT_EQ(out.new_count, 4);
        EXPECT_EQ(last("refresh-feed-done").dump(),
                  json({{"feedId", id}, {"new", 4}, {"total", 9}, {"error", ""}}).dump());
    }
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].id, typed);
    EXPECT_EQ(handed[2].url, server.url("/urlset"));
    // Only the body sniff downloaded anything; the sitemap path downloads on its own.
    EXPECT_EQ(server.hits("/typed"), 0u);
    EXPECT_EQ(server.hits("/news/sitemap.xml"), 0u);
    EXPECT_EQ(server.hits("/urlset"), 1u);
    // After a hand-off the unit leaves the row alone; this hook writes nothing, so the stamp stays
    // null.
    EXPECT_EQ(feed_text("last_updated", by_body), "<null>");
}

// The markers sit inside an item's CDATA text, so merely finding them somewhere in the body must
// not cause a hand-off. The single hit shows that one download serves both the check and the
// parsing.
TEST_F(RefreshOneFeed, AFeedQuotingASitemapMarkerIsReadAsAFeed) {
    server.route("/quotes",
                 "<rss><channel><title>Q</title><item><title>How to write a sitemap</title>"
                 "<guid>q1</guid><description><![CDATA[<urlset> and <sitemapindex>]]>"
                 "</description></item></channel></rss>",
                 "application/rss+xml");
    fetch::RefreshHooks hooks;
    hooks.sitemap = [&](AppState&, const repo::RefreshTarget&, uint64_t) -> repo::FeedResult {
        ADD_FAILURE() << "the sitemap path was taken";
        return std::unexpected(std::string("sitemap"));
    };
    const int64_t id = add_feed("/quotes", "Q", "rss");
    auto out = refresh(id, hooks, 5);
    EXPECT_EQ(out.new_count, 1);
    EXPECT_EQ(last("refresh-feed-done")["error"], "");
    EXPECT_EQ(server.hits("/quotes"), 1u);
}

TEST_F(RefreshOneFeed, WithoutASitemapStepASitemapFeedFailsClearly) {
    int64_t id = add_feed("/sitemap.xml", "S");
    // With every hook unset, the unit has to report the absent step as the feed's error. The
    // address is what marks this feed, as its type is rss.
    refresh(id, fetch::RefreshHooks{});
    EXPECT_EQ(last("refresh-feed-done")["error"],
              "aggiornamento delle sitemap non ancora disponibile: " + server.url("/sitemap.xml"));
}

TEST_F(RefreshOneFeed, AnExceptionBecomesTheFeedsError) {
    int64_t id = add_feed("/sitemap.xml", "S");
    fetch::RefreshHooks hooks;
    // The throw must be caught inside the unit, or the feed would get no done event.
    hooks.sitemap = [](AppState&, const repo::RefreshTarget&, uint64_t) -> repo::FeedResult {
        throw std::runtime_error("boom");
    };
    auto out = refresh(id, hooks);
    EXPECT_EQ(out.new_count, 0);
    EXPECT_EQ(last("refresh-feed-done")["error"], "errore interno: boom");
}

TEST_F(RefreshOneFeed, ACancelledUnitSendsAndDownloadsNothing) {
    serve_rss("/f", "Doc", 1);
    int64_t id = add_feed("/f", "Doc");
    repo::RefreshTarget t{"Doc", server.url("/f"), "rss", id};
    // The flag is set before the call, which is why the refresh helper, with its own unset flag,
    // is not used. Not even a progress event may go out.
    std::atomic<bool> cancel{true};
    auto out =
        fetch::refresh_one_feed(app.state(), t, 0, 1, cancel, 0, fetch::default_refresh_hooks());
    EXPECT_TRUE(out.skipped);
    EXPECT_TRUE(app.host().events().empty());
    EXPECT_EQ(server.hits("/f"), 0u);
}

TEST_F(RefreshOneFeed, AFeedTooLargeFailsWithTheSizeText) {
    // Opened as binary so the gzip bytes reach the client unchanged.
    std::ifstream in(std::string(TIDEMOOR_FIXTURES) + "/net/bomb_256m.gz", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    Route bomb;
    bomb.body = s.str();
    bomb.headers.emplace("Content-Encoding", "gzip");
    bomb.headers.emplace("Content-Type", "application/rss+xml");
    server.route("/bomb", bomb);
    int64_t id = add_feed("/bomb", "B");
    refresh(id, fetch::default_refresh_hooks());
    std::string error = last("refresh-feed-done")["error"];
    EXPECT_TRUE(error.starts_with("file troppo grande")) << error;
    EXPECT_NE(error.find(server.url("/bomb")), std::string::npos);
}

TEST_F(RefreshOneFeed, StoreOfADeletedFeedFailsAndWritesNothing) {
    fetch::FeedMeta meta{"T", "http://s", "d"};
    std::vector<repo::ParsedItem> items(1);
    items[0].guid = "g";
    // No feed has id 999. The article count afterwards checks that the failed store left no orphan
    // article behind.
    auto r = fetch::store_feed_result(app.state(), 999, meta, items);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Query returned no rows");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 0);
}

// The stored title is read and written back under one write lock: a rename that commits while
// the refresh waits for the lock is not overwritten with the title read before it.
TEST_F(RefreshOneFeed, ARenameWhileTheStoreWaitsForTheLockIsKept) {
    int64_t id = add_feed("/f", "Mine");
    auto other = repo::open_existing_db(app.state().db_file);
    ASSERT_TRUE(other) << other.error().message;
    // IMMEDIATE takes SQLite's write lock at once instead of at the first write, so the store
    // started below cannot get in before the commit.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));  // another writer holds the lock

    fetch::FeedMeta meta{"Doc", "http://s", "d"};
    std::vector<repo::ParsedItem> items(1);
    items[0].guid = "g";
    // The lambda uses meta, items and id by reference; they are declared earlier, so they outlive
    // the thread, which joins when destroyed.
    std::jthread store([&] {
        auto r = fetch::store_feed_result(app.state(), id, meta, items);
        EXPECT_TRUE(r) << r.error();
    });
    std::this_thread::sleep_for(300ms);  // the store is now waiting on the lock
    EXPECT_TRUE(other->exec("UPDATE feeds SET title='Renamed' WHERE id=" + std::to_string(id)));
    EXPECT_TRUE(other->exec("COMMIT"));
    store.join();
    // A title read before the lock was granted would have put "Mine" back. "Renamed" is neither
    // empty nor the address, so it also wins over "Doc", and the description "d" proves that the
    // store did write after the rename.
    EXPECT_EQ(feed_text("title", id), "Renamed");
    EXPECT_EQ(feed_text("description", id), "d");
}
