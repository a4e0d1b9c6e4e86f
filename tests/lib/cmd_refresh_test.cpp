/*
 * Drives refresh runs through the `refresh_feeds` and `cancel_refresh` commands against a test
 * server, and checks the events, the stored rows and the flags `refresh_running` and
 * `refresh_cancel`. A run sends `refresh-progress` when a feed starts, `refresh-feed-done` when it
 * is stored or has failed, and `refresh-done` at its end. Many tests hold responses behind a gate,
 * act while the downloads hang, then release it; `wait_done` comes after the release, since a run
 * cannot end while a download is held. Events pile up within a test, so later runs are told apart
 * by a start index or by the number of runs ended.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "../fetch/refresh_support.hpp"
#include "fetch/refresh_run.hpp"
#include "lib/cmd_refresh.hpp"
#include "lib/dispatch.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;

TEST(ArticleLimit, ParsesTheSettingText) {
    struct Case {
        const char* text;
        uint64_t limit;
    };
    // 18446744073709551615 is 2^64 - 1 and is kept, while one more gives the fallback of 100
    // instead of wrapping to 0. A wrap would matter, because 0 is a valid setting that lifts the
    // cap.
    const Case cases[] = {
        {" 50 ", 50},
        {"+7", 7},
        {"0", 0},
        {"100", 100},
        {"\t12\n", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"-1", 100},
        {"abc", 100},
        {"", 100},
        {"   ", 100},
        {"+", 100},
        {"-", 100},
        {"++1", 100},
        {"1 2", 100},
        {"5x", 100},
        {"99999999999999999999", 100},  // twenty nines: above the 64-bit range
        {"18446744073709551616", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(fetch::parse_article_limit(c.text), c.limit);
    }
}

// Adds readers for the event list to the shared fixture. `from` is an index into the whole list,
// events of other names included, so a test takes the list's size before a run and passes it to
// see that run alone.
class RefreshRun : public RefreshFixture {
  protected:
    // Progress events from `from` on are numbered 1, 2, 3, ... of n, in list order.
    void expect_progress_in_order(size_t from, size_t n) {
        auto p = events_named(app.host(), "refresh-progress", from);
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].payload["i"], i + 1);
            EXPECT_EQ(p[i].payload["n"], n);
        }
    }
    std::vector<int64_t> progress_ids(size_t from = 0) {
        std::vector<int64_t> ids;
        for (auto& e : events_named(app.host(), "refresh-progress", from))
            ids.push_back(e.payload["feedId"]);
        return ids;
    }
    // Position of the first event of that name whose payload holds `value` under `key`. SIZE_MAX
    // stands for no match, so a missing event counts as later than any real one in an order
    // comparison.
    size_t event_index(const std::string& name, const std::string& key, int64_t value) {
        auto all = app.host().events();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].name == name && all[i].payload[key] == value) return i;
        return SIZE_MAX;
    }
    json refresh_all() { return app.call_ok("refresh_feeds", {{"scope", "all"}}); }
};

TEST_F(RefreshRun, NothingToRefreshAnswersFalseAndTouchesNothing) {
    // Set beforehand because a run that starts clears it: if it is still true afterwards, the call
    // stopped before that step.
    app.state().refresh_cancel->store(true);
    EXPECT_EQ(refresh_all(), false);
    EXPECT_FALSE(app.state().refresh_running.load());
    EXPECT_TRUE(app.state().refresh_cancel->load());
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    // A run would send its events after the command has answered, so an empty list means something
    // only after a short wait.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app.host().events().empty());
}

// A feed exists here, so only the lack of a run explains why the flag stays false. The command
// still answers null and not an error.
TEST_F(RefreshRun, CancelWithoutARunDoesNotSetTheFlag) {
    add_feed("/f", "f");
    ASSERT_FALSE(app.state().refresh_cancel->load());
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    EXPECT_FALSE(app.state().refresh_cancel->load());
    EXPECT_FALSE(app.state().refresh_running.load());
    EXPECT_TRUE(app.host().events().empty());
}

// A slot that failed at start-up, or a listing that fails, answers its text before any flag
// is touched.
TEST_F(RefreshRun, ListingFailuresAnswerTheirTextAndTouchNoFlag) {
    add_feed("/f", "f");
    app.state().refresh_cancel->store(true);
    // With the table renamed the listing query fails inside SQLite, and its message becomes the
    // answer. The name is put back below so that the second half can fail only through the slot.
    app.exec("ALTER TABLE feeds RENAME TO feeds_away");
    json error = app.call_err("refresh_feeds", {{"scope", "all"}});
    EXPECT_EQ(error, "no such table: feeds");
    EXPECT_FALSE(app.state().refresh_running.load());
    EXPECT_TRUE(app.state().refresh_cancel->load());
    app.exec("ALTER TABLE feeds_away RENAME TO feeds");

    // Storing a string in the slot puts it into the state of a failed start-up; the command then
    // answers that string.
    app.state().database.with([](DbSlot& slot) { slot = std::string("/x/library.db: boom"); });
    EXPECT_EQ(app.call_err("refresh_feeds", {{"scope", "all"}}), "/x/library.db: boom");
    EXPECT_FALSE(app.state().refresh_running.load());
    EXPECT_TRUE(app.state().refresh_cancel->load());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(app.host().events().empty());
}

// An unknown scope, or a missing or null id, widens the choice to all feeds. An id that matches
// nothing gives no targets and the answer false.
TEST_F(RefreshRun, ScopeChoosesTheTargets) {
    app.exec("INSERT INTO categories (id, name, position) VALUES (2, 'B', 2), (3, 'Empty', 3)");
    serve_rss("/a1", "a1", 1);
    serve_rss("/a2", "a2", 1);
    serve_rss("/b1", "b1", 1);
    int64_t a1 = add_feed("/a1", "a1");
    int64_t a2 = add_feed("/a2", "a2");
    int64_t b1 = add_feed("/b1", "b1", "rss", 2);
    // List order is by position, then title, across categories: a1 (1), b1 (1), a2 (2).
    std::vector<int64_t> all = {a1, b1, a2};

    // `single` follows the scope text and not the number of feeds: scope "feed" without an id
    // refreshes all three and still reports true. Rows that answer false have no run to report it,
    // so their value is not compared.
    struct Case {
        json args;
        std::vector<int64_t> feeds;  // empty: answers false
        bool single;
    };
    const Case cases[] = {
        {{{"scope", "all"}}, all, false},
        {{{"scope", "ALL"}}, all, false},
        {{{"scope", "whatever"}, {"id", a2}}, all, false},
        {{{"scope", "feed"}, {"id", a2}}, {a2}, true},
        {{{"scope", "feed"}}, all, true},
        {{{"scope", "feed"}, {"id", nullptr}}, all, true},
        {{{"scope", "feed"}, {"id", 999}}, {}, false},
        {{{"scope", "category"}, {"id", 1}}, {a1, a2}, false},
        {{{"scope", "category"}, {"id", 2}}, {b1}, false},
        {{{"scope", "category"}}, all, false},
        {{{"scope", "category"}, {"id", 3}}, {}, false},
    };
    size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        size_t from = app.host().events().size();
        json answer = app.call_ok("refresh_feeds", c.args);
        if (c.feeds.empty()) {
            EXPECT_EQ(answer, false);
            EXPECT_FALSE(app.state().refresh_running.load());
            continue;
        }
        EXPECT_EQ(answer, true);
        // Only accepted calls raise `runs`, since a call that answers false sends no
        // `refresh-done` to wait for.
        json done = wait_done(++runs);
        EXPECT_EQ(progress_ids(from), c.feeds);
        expect_progress_in_order(from, c.feeds.size());
        EXPECT_EQ(done["checked"], c.feeds.size());
        EXPECT_EQ(done["single"], c.single);
        EXPECT_EQ(done["cancelled"], false);
    }
    // A fractional id is an error, unlike an id that matches nothing: the call fails with a string
    // instead of answering false.
    EXPECT_EQ(app.call_err("refresh_feeds", {{"scope", "feed"}, {"id", 1.5}}).is_string(), true);
}

TEST_F(RefreshRun, TotalsCountFailedFeedsAndEndWithTheFlagCleared) {
    serve_rss("/ok", "ok", 3);
    int64_t ok = add_feed("/ok", "ok");
    int64_t bad = add_feed("/missing", "missing");
    EXPECT_EQ(refresh_all(), true);
    json done = wait_done();
    // Comparing the dumped text fixes the key order as well as the values. `checked` is 2 because
    // a feed that fails still counts.
    EXPECT_EQ(
        done.dump(),
        json({{"totalNew", 3}, {"checked", 2}, {"cancelled", false}, {"single", false}}).dump());
    EXPECT_FALSE(app.state().refresh_running.load());
    auto feed_done = events_named(app.host(), "refresh-feed-done");
    ASSERT_EQ(feed_done.size(), 2u);
    // The two downloads overlap and may end in either order, so the events are matched by feed id.
    for (auto& e : feed_done) {
        if (e.payload["feedId"] == ok) {
            EXPECT_EQ(e.payload["error"], "");
        } else {
            EXPECT_EQ(e.payload["feedId"], bad);
            EXPECT_NE(e.payload["error"], "");
        }
    }
    // refresh-done is sent after the run is over: a new run can start at once.
    EXPECT_EQ(refresh_all(), true);
    // Both feeds are checked again, but the three articles are already stored, so none is new.
    done = wait_done(2);
    EXPECT_EQ(done["totalNew"], 0);
    EXPECT_EQ(done["checked"], 2);
}

TEST_F(RefreshRun, ASecondCallDuringARunLeavesTheRunAsItWas) {
    // Three feeds fit into the four download slots, so all of them start and hang at the gate. The
    // cancel finds nothing left to skip and only sets the flag; the totals are still 3 feeds with
    // 2 articles each, 6 in all.
    auto held = gate();
    for (int i = 1; i <= 3; ++i) {
        serve_rss("/f" + std::to_string(i), "f" + std::to_string(i), 2, held);
        add_feed("/f" + std::to_string(i), "f" + std::to_string(i));
    }
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return count("refresh-progress") == 3; }));
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    EXPECT_EQ(refresh_all(), false);
    EXPECT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", 1}}), false);
    EXPECT_TRUE(app.state().refresh_cancel->load());  // not reset by the refused call
    EXPECT_TRUE(app.state().refresh_running.load());
    held->release();
    json done = wait_done();
    EXPECT_EQ(
        done.dump(),
        json({{"totalNew", 6}, {"checked", 3}, {"cancelled", true}, {"single", false}}).dump());
    EXPECT_EQ(count("refresh-progress"), 3u);
    expect_progress_in_order(0, 3);
    // The cancel flag keeps its value until the next run starts.
    EXPECT_TRUE(app.state().refresh_cancel->load());
    // With no run active this changes nothing, so the flag is still true from the first run and
    // the next accepted call has to clear it.
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    serve_rss("/f1", "f1", 2);
    EXPECT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", 1}}), true);
    // Read right after the answer, so the reset must happen before the command returns and not
    // later on a worker thread.
    EXPECT_FALSE(app.state().refresh_cancel->load());
    EXPECT_EQ(wait_done(2)["cancelled"], false);
}

// Feed i has i articles, so the total tells which feeds were stored: 1 + 2 + 3 + 4 = 10 fits the
// first four.
TEST_F(RefreshRun, CancelWhileFourAreInFlight) {
    auto held = gate();
    std::vector<int64_t> ids;
    for (int i = 1; i <= 10; ++i) {
        std::string name = "f" + std::to_string(i);
        serve_rss("/" + name, name, i, held);  // feed i has i articles
        ids.push_back(add_feed("/" + name, name));
    }
    EXPECT_EQ(refresh_all(), true);
    // Four logged requests mean that the window is full and f5 to f10 have not started. A cancel
    // sent earlier could catch fewer than four.
    ASSERT_TRUE(wait_until([&] { return server.log().size() == 4; }));
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    held->release();
    json done = wait_done();
    // The four in flight finish; the other six send nothing and are not downloaded.
    std::vector<int64_t> started = {ids[0], ids[1], ids[2], ids[3]};
    EXPECT_EQ(progress_ids(), started);
    auto feed_done = events_named(app.host(), "refresh-feed-done");
    ASSERT_EQ(feed_done.size(), 4u);
    std::set<int64_t> finished;
    for (auto& e : feed_done) {
        finished.insert(e.payload["feedId"].get<int64_t>());
        EXPECT_EQ(e.payload["error"], "");
    }
    EXPECT_EQ(finished, std::set<int64_t>(started.begin(), started.end()));
    EXPECT_EQ(
        done.dump(),
        json({{"totalNew", 1 + 2 + 3 + 4}, {"checked", 4}, {"cancelled", true}, {"single", false}})
            .dump());
    for (int i = 5; i <= 10; ++i) EXPECT_EQ(server.hits("/f" + std::to_string(i)), 0u);
    EXPECT_FALSE(app.state().refresh_running.load());
}

// Another program holds the library's write lock for longer than the run may wait. A cancel
// ends the stores' waits for it: those feeds fail as a store that fails does, and
// "refresh-done" follows without waiting out the lock.
TEST_F(RefreshRun, ACancelEndsTheWaitsForAWriteLockAnotherProgramHolds) {
    // Set before the run so that its stores would wait ten minutes. With a short limit they would
    // end in the same "database is locked" by themselves and show nothing about the cancel.
    app.state().refresh_writer.set_busy_limit(std::chrono::minutes(10));
    auto held = gate();
    std::vector<int64_t> ids;
    for (int i = 1; i <= 6; ++i) {
        std::string name = "f" + std::to_string(i);
        serve_rss("/" + name, name, 2, held);
        ids.push_back(add_feed("/" + name, name));
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(app.state().db_file.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything. Reads still work, so
    // the run can list and download its feeds, and only the stores get stuck.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Release {
        sqlite3* db;
        ~Release() { sqlite3_close(db); }  // rolls back, also when an assertion fails
    } release{other};

    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.log().size() == 4; }));
    held->release();
    // It makes no difference whether a store is already waiting at this moment. None can succeed
    // while the lock is held, so none of the four ends before the cancel, and f5 and f6 do not
    // start.
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    // A bound far below the lock's wait, so a wait that a cancel does not end fails the test.
    ASSERT_TRUE(app.host().wait_for("refresh-done", std::chrono::seconds(60)));
    json done = events_named(app.host(), "refresh-done")[0].payload;
    EXPECT_EQ(
        done.dump(),
        json({{"totalNew", 0}, {"checked", 4}, {"cancelled", true}, {"single", false}}).dump());
    auto feed_done = events_named(app.host(), "refresh-feed-done");
    ASSERT_EQ(feed_done.size(), 4u);
    for (auto& e : feed_done) {
        EXPECT_EQ(e.payload["new"], 0);
        EXPECT_EQ(e.payload["total"], 0);
        EXPECT_EQ(e.payload["error"], "database is locked");
    }

    // Nothing of theirs was written; the next run stores every feed.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 0);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds WHERE COALESCE(last_updated, '') <> ''"), 0);
    EXPECT_EQ(refresh_all(), true);
    // Six feeds with 2 articles each: the four that failed are as new to the library as the two
    // that were skipped.
    EXPECT_EQ(wait_done(2)["totalNew"], 12);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 12);
}

// f5 starts only when f1 has ended, so a request for it means that the whole list is under way.
// The cancel has nothing left to skip: `checked` and `totalNew` are both 5, yet `cancelled` is
// true because the cancel arrived during the run.
TEST_F(RefreshRun, ACancelAfterTheLastUnitStartedStillProcessesEveryFeed) {
    auto held = gate();
    for (int i = 1; i <= 5; ++i) {
        std::string name = "f" + std::to_string(i);
        serve_rss("/" + name, name, 1, i == 5 ? held : nullptr);
        add_feed("/" + name, name);
    }
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.hits("/f5") == 1; }));
    EXPECT_EQ(app.call_ok("cancel_refresh"), nullptr);
    held->release();
    json done = wait_done();
    EXPECT_EQ(
        done.dump(),
        json({{"totalNew", 5}, {"checked", 5}, {"cancelled", true}, {"single", false}}).dump());
    EXPECT_EQ(count("refresh-feed-done"), 5u);
}

// The window covers neighbours in list order, not just any four feeds. With f1 held, the three
// feeds that ended have freed three download slots, yet f5 stays out until f1 has ended too.
TEST_F(RefreshRun, TheFifthFeedWaitsForTheFirstEvenWhenTwoToFourEndedLongBefore) {
    auto slow = gate();
    std::vector<int64_t> ids;
    for (int i = 1; i <= 5; ++i) {
        std::string name = "f" + std::to_string(i);
        serve_rss("/" + name, name, 1, i == 1 ? slow : nullptr);
        ids.push_back(add_feed("/" + name, name));
    }
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return count("refresh-feed-done") == 3; }));
    // Gives an f5 that started too early time to show up before its absence is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count("refresh-progress"), 4u);
    EXPECT_EQ(server.hits("/f5"), 0u);
    slow->release();
    wait_done();
    EXPECT_EQ(progress_ids(), ids);
    EXPECT_LT(event_index("refresh-feed-done", "feedId", ids[0]),
              event_index("refresh-progress", "feedId", ids[4]));
}

// Icon steps run after their feeds are stored, in the download slots that no feed waits for.
class RefreshSlots : public RefreshRun {
  protected:
    // Some of these bytes are zero, so strings are built with `sizeof kPng`; without a length the
    // copy would stop at the first zero.
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // The site page of feed `name` announces /icon/<name>.png; `held` holds the page.
    void serve_site(const std::string& name, std::shared_ptr<Gate> held = nullptr) {
        const std::string page =
            "<html><head><link rel=\"icon\" href=\"/icon/" + name + ".png\"></head></html>";
        // The handler runs after this function has returned, so it captures the page text and the
        // gate by value. Waiting inside the server keeps the icon step's request open, and with it
        // the download slot. The icon route below has no gate.
        server.route_fn("/site/" + name, [page, held](const LoggedRequest&) {
            if (held) held->wait();
            Route r;
            r.body = page;
            r.headers.emplace("Content-Type", "text/html");
            return r;
        });
        server.route("/icon/" + name + ".png",
                     std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
    }
    // Feeds f1..fn with their sites; feed i held by held[i-1] when given.
    std::vector<int64_t> feeds(int n, const std::vector<std::shared_ptr<Gate>>& held = {}) {
        std::vector<int64_t> ids;
        for (int i = 1; i <= n; ++i) {
            std::string name = "f" + std::to_string(i);
            // The gate list may be shorter than `n`: `feeds(5, {slow})` holds f1 and lets f2 to f5
            // answer at once.
            serve_rss("/" + name, name, 1, i <= int(held.size()) ? held[i - 1] : nullptr);
            serve_site(name);
            ids.push_back(add_feed("/" + name, name));
        }
        return ids;
    }
    // An icon step asks first for the site page and then for the icon it names, so this counts
    // requests and not steps.
    size_t icon_requests() {
        size_t n = 0;
        for (auto& r : server.log())
            n += r.path.starts_with("/site/") || r.path.starts_with("/icon/");
        return n;
    }
    // Every "feed-icon" and "refresh-feed-done" comes before "refresh-done".
    void expect_done_last(size_t icons) {
        auto all = app.host().events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().name, "refresh-done");
        EXPECT_EQ(count("feed-icon"), icons);
    }
};

// Fixes the priority between the two kinds of work: a freed slot goes to the next feed as long as
// one may start, and to an icon step after that. Each feed has its own gate so that slots are
// freed at chosen moments.
TEST_F(RefreshSlots, FeedDownloadsTakeTheFreeSlotsBeforeIconSteps) {
    std::vector<std::shared_ptr<Gate>> held;
    for (int i = 0; i < 6; ++i) held.push_back(gate());
    auto ids = feeds(6, held);
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.log().size() == 4; }));
    // f1 and f2 are stored: f5 and f6 take their slots while the icon steps of f1 and f2 wait.
    held[0]->release();
    ASSERT_TRUE(wait_until([&] { return server.hits("/f5") == 1; }));
    held[1]->release();
    ASSERT_TRUE(wait_until([&] { return server.hits("/f6") == 1; }));
    ASSERT_TRUE(wait_until([&] { return count("refresh-feed-done") == 2; }));
    // Both stored feeds now have an icon step waiting, while f3 to f6 fill the four slots. The
    // pause would let a step that ignored the order reach the server.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(icon_requests(), 0u);
    // No feed is left to start: the slot that f3 frees goes to an icon step.
    held[2]->release();
    ASSERT_TRUE(wait_until([&] { return icon_requests() >= 1; }));
    for (auto& g : held) g->release();
    json done = wait_done();
    EXPECT_EQ(done["checked"], 6);
    expect_done_last(6);
    // The server saw every feed before the first icon step's request.
    auto log = server.log();
    size_t first_icon = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].path.starts_with("/site/")) first_icon = std::min(first_icon, i);
    // Only feed paths start with "/f" here; icon steps ask for "/site/" and "/icon/".
    for (size_t i = first_icon; i < log.size(); ++i)
        EXPECT_FALSE(log[i].path.starts_with("/f")) << log[i].path;
    EXPECT_EQ(progress_ids(), ids);
}

// f1 keeps one of the four slots and blocks f5, so no feed can use the other three. The icon steps
// of f2, f3 and f4 take them, which gives three `feed-icon` events while f1 is still downloading.
TEST_F(RefreshSlots, IconStepsUseTheSlotsThatTheWindowLeavesFree) {
    auto slow = gate();
    auto ids = feeds(5, {slow});
    EXPECT_EQ(refresh_all(), true);
    // f2 to f4 are stored and their icons found while f1 holds the window and f5 waits.
    ASSERT_TRUE(wait_until([&] { return count("feed-icon") == 3; }));
    EXPECT_EQ(server.hits("/f5"), 0u);
    EXPECT_EQ(count("refresh-progress"), 4u);
    slow->release();
    wait_done();
    expect_done_last(5);
    EXPECT_EQ(progress_ids(), ids);
}

// Holds the site pages instead of the feeds. The feeds are reported as done with 2 new articles
// each although the icon steps hang, but the run stays active until those steps have ended. A true
// `refresh_running` therefore does not mean that articles are still missing.
TEST_F(RefreshSlots, FeedsEndWhenStoredAndTheRunWhenTheIconStepsHaveEnded) {
    auto site = gate();
    for (int i = 1; i <= 3; ++i) {
        std::string name = "f" + std::to_string(i);
        serve_rss("/" + name, name, 2);
        serve_site(name, site);
        add_feed("/" + name, name);
    }
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return count("refresh-feed-done") == 3; }));
    ASSERT_TRUE(wait_until([&] { return server.hits("/site/f1") == 1; }));
    for (auto& e : events_named(app.host(), "refresh-feed-done")) EXPECT_EQ(e.payload["new"], 2);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(count("refresh-done"), 0u);
    EXPECT_TRUE(app.state().refresh_running.load());
    site->release();
    json done = wait_done();
    EXPECT_EQ(done["totalNew"], 6);
    expect_done_last(3);
}

TEST_F(RefreshSlots, NeverMoreThanFourDownloadsAtOnce) {
    // Shared pointers, because the handlers are copies that the server keeps and may call from
    // several threads. `in` is the number of handlers at work now, `most` the highest number seen.
    auto in = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    auto counted = [in, most](Route r) {
        return [in, most, r](const LoggedRequest&) {
            int now = ++*in;
            int seen = most->load();
            // Raises `most` to `now` without a lock. When another thread changed the value first,
            // the failed exchange loads it into `seen` and the loop tests again, so a lower number
            // cannot overwrite a higher one.
            while (now > seen && !most->compare_exchange_weak(seen, now)) {
            }
            // Keeps the handler busy for a while, so that requests running together overlap in the
            // count.
            std::this_thread::sleep_for(20ms);
            --*in;
            return r;
        };
    };
    for (int i = 1; i <= 12; ++i) {
        std::string name = "f" + std::to_string(i);
        Route feed;
        feed.body = rss_feed(name, server.url("/site/" + name), 1, name);
        feed.headers.emplace("Content-Type", "application/rss+xml");
        server.route_fn("/" + name, counted(feed));
        Route page;
        page.body = "<link rel=\"icon\" href=\"/icon/" + name + ".png\">";
        page.headers.emplace("Content-Type", "text/html");
        server.route_fn("/site/" + name, counted(page));
        Route icon;
        icon.body = std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
        icon.headers.emplace("Content-Type", "image/png");
        server.route_fn("/icon/" + name + ".png", counted(icon));
        add_feed("/" + name, name);
    }
    EXPECT_EQ(refresh_all(), true);
    wait_done();
    EXPECT_EQ(count("feed-icon"), 12u);
    // 12 feeds with 3 requests each: feed, site page and icon.
    EXPECT_EQ(server.log().size(), 36u);
    EXPECT_LE(most->load(), 4);
}

// Each feed offers 120 articles, more than the fallback of 100, so the outcomes differ: 50 or 7
// for a valid number, 120 for 0, which means no cap, and 100 for text that is refused.
TEST_F(RefreshRun, ArticleLimitComesFromTheSetting) {
    struct Case {
        const char* setting;
        int64_t stored;
    };
    const Case cases[] = {{" 50 ", 50},
                          {"+7", 7},
                          {"0", 120},
                          {"abc", 100},
                          {"-1", 100},
                          {"", 100},
                          {"99999999999999999999", 100}};
    size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.setting + "\"");
        // A new path and feed for each row; a feed used twice would already hold articles and
        // spoil the count of new ones.
        std::string path = "/limit" + std::to_string(runs);
        serve_rss(path, "L" + std::to_string(runs), 120);
        int64_t id = add_feed(path, "L" + std::to_string(runs));
        app.call_ok("set_setting", {{"key", "max_articles_per_feed"}, {"value", c.setting}});
        EXPECT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", id}}), true);
        EXPECT_EQ(wait_done(++runs)["totalNew"], c.stored);
        EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE feed_id=" + std::to_string(id)),
                  c.stored);
    }
}

// Each kind of network failure becomes its feed's error; the run goes on and ends.
TEST_F(RefreshRun, NetworkFailuresBecomeTheFeedsErrors) {
    app.state().timeouts.feed = 400ms;
    Route missing;
    missing.status = 404;
    server.route("/missing", missing);
    // Sends nothing for 1 s, so the 400 ms run out before there is a response. That is a failure
    // of the request and not of reading the body.
    Route silent;
    silent.delay = 1s;
    server.route("/silent", silent);
    // Bytes keep coming here, but only 16 every 50 ms: about 128 have arrived when the 400 ms are
    // over, far short of twenty articles. The limit covers the whole download and does not start
    // anew with each piece.
    Route trickle;
    trickle.body = rss_feed("t", server.url("/site/t"), 20);
    trickle.chunk_size = 16;
    trickle.chunk_delay = 50ms;
    server.route("/trickle", trickle);
    Route reset;
    reset.body = rss_feed("r", server.url("/site/r"), 50);
    reset.cut_after = 500;
    server.route("/reset", reset);
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.route("/loop", loop);
    // A redirect may not lead from HTTP to a local file: the feed fails instead of following it.
    Route to_file;
    to_file.status = 302;
    to_file.location = "file:///etc/passwd";
    server.route("/to-file", to_file);
    serve_rss("/good", "good", 2);

    struct Case {
        const char* path;
        const char* words;
    };
    const Case cases[] = {
        {"/missing", "HTTP status 404"},
        {"/silent", "error sending request"},
        {"/trickle", "error reading response body"},
        {"/reset", "error reading response body"},
        {"/loop", "redirect"},
        {"/to-file", "error sending request"},
    };
    std::map<int64_t, const Case*> by_id;
    for (const auto& c : cases) by_id[add_feed(c.path, c.path)] = &c;
    // Last of the seven in the list, so it starts only after earlier feeds have failed and shows
    // that the run goes on.
    int64_t good = add_feed("/good", "zz good");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refresh_all(), true);
    json done = wait_done();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(done["checked"], std::size(cases) + 1);
    EXPECT_EQ(done["totalNew"], 2);
    for (auto& e : events_named(app.host(), "refresh-feed-done")) {
        int64_t id = e.payload["feedId"];
        std::string error = e.payload["error"];
        if (id == good) {
            EXPECT_EQ(error, "");
            continue;
        }
        const Case& c = *by_id.at(id);
        SCOPED_TRACE(c.path);
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        // The error names the address the feed is stored under, also when a redirect led
        // elsewhere.
        EXPECT_NE(error.find(server.url(c.path)), std::string::npos) << error;
        EXPECT_EQ(e.payload["new"], 0);
        EXPECT_EQ(e.payload["total"], 0);
    }
}

TEST_F(RefreshRun, FourFeedsStoringAtOnceAreNeverLocked) {
    auto held = gate();
    for (int i = 1; i <= 4; ++i) {
        std::string name = "big" + std::to_string(i);
        serve_rss("/" + name, name, 3000, held);
        add_feed("/" + name, name);
    }
    // Lifts the cap. With the fallback of 100 each feed would store 100 of its 3000 articles, and
    // the stores would hardly overlap.
    app.call_ok("set_setting", {{"key", "max_articles_per_feed"}, {"value", "0"}});
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.log().size() == 4; }));
    held->release();
    // The shared connection is busy too while the four store.
    for (int i = 0; i < 20 && count("refresh-done") == 0; ++i) app.call_ok("load_tree");
    json done = wait_done();
    EXPECT_EQ(done["totalNew"], 12000);
    for (auto& e : events_named(app.host(), "refresh-feed-done")) {
        EXPECT_EQ(e.payload["error"], "");
        EXPECT_EQ(e.payload["total"], 3000);
    }
}

// The feed is listed when the run starts and deleted before its articles arrive. The store then
// finds no row for it and reports that as the feed's error; nothing is written and the feed is not
// created again, though it still counts in `checked`.
TEST_F(RefreshRun, AFeedDeletedWhileItsDownloadIsHeldStoresNothing) {
    auto held = gate();
    serve_rss("/gone", "gone", 5, held);
    int64_t id = add_feed("/gone", "gone");
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.hits("/gone") == 1; }));
    app.call_ok("delete_feed", {{"id", id}});
    held->release();
    json done = wait_done();
    auto feed_done = events_named(app.host(), "refresh-feed-done");
    ASSERT_EQ(feed_done.size(), 1u);
    EXPECT_EQ(feed_done[0].payload.dump(),
              json({{"feedId", id}, {"new", 0}, {"total", 0}, {"error", "Query returned no rows"}})
                  .dump());
    EXPECT_EQ(done["checked"], 1);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 0);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 0);
}

TEST_F(RefreshRun, AFeedEditedDuringTheRunKeepsItsStartingTitleInTheEvents) {
    auto held = gate();
    serve_rss("/f", "Doc", 1, held);
    int64_t id = add_feed("/f", "Before");
    EXPECT_EQ(refresh_all(), true);
    ASSERT_TRUE(wait_until([&] { return server.hits("/f") == 1; }));
    app.exec("UPDATE feeds SET title='After' WHERE id=" + std::to_string(id));
    held->release();
    wait_done();
    EXPECT_EQ(events_named(app.host(), "refresh-progress")[0].payload["title"], "Before");
    // The store leaves the edited title alone: neither "Before" nor the served "Doc" replaces it.
    EXPECT_EQ(feed_text("title", id), "After");
}
