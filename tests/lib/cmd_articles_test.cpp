#include "lib/cmd_articles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "lib/dispatch.hpp"
#include "support/test_app.hpp"
#include "text/text.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;
using namespace std::chrono_literals;

namespace {

// Feeds 10 and 11 in category 1, feed 20 in category 2.
void library(TestApp& app) {
    app.exec(
        "INSERT INTO categories (id, name) VALUES (1, 'one'), (2, 'two');"
        "INSERT INTO feeds (id, category_id, title, url) VALUES"
        " (10, 1, 'f10', 'u10'), (11, 1, 'f11', 'u11'), (20, 2, 'f20', 'u20');");
}

// The answer's JSON text exactly as it goes to the page.
std::string answer_text(TestApp& app, const json& args) {
    auto r = app.call("load_articles", args);
    if (!r) {
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded here and an empty text goes back, which matches no expected answer.
        ADD_FAILURE() << "load_articles failed: " << r.error().value.dump();
        return {};
    }
    return encode_value(*r);
}

std::vector<int64_t> ids_of(const json& list) {
    std::vector<int64_t> out;
    // The first element of each row is its id, negative for a trash row.
    for (const auto& row : list) out.push_back(row[0].get<int64_t>());
    return out;
}

using Ids = std::vector<int64_t>;

// Waits until a search has put its connection into the interrupt slot, looking as often as it
// can: a search on many threads may not take long after that.
bool wait_for_registered_search(AppState& state) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (state.search_interrupt.with([](auto& slot) { return slot.has_value(); })) return true;
        std::this_thread::yield();
    }
    return false;
}

// Many rows whose bodies all hold "lorem ipsum", so that a search over them takes a while.
void large_library(TestApp& app, int rows) {
    // Each body is built without a long literal: zeroblob(100) gives 200 hex zeros, that is 100
    // pairs "00", and each pair becomes the 25-character phrase, about 2500 characters in all. The
    // tags around "ipsum" make the search cope with markup between the words. All rows go to feed
    // 10, so library() has to run first.
    app.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(rows) +
             ") INSERT INTO articles (feed_id, guid, title, published, content) "
             "SELECT 10, 'g' || i, 'title ' || i, '2024-01-01 00:00', '<p>' || "
             "replace(hex(zeroblob(100)), '00', 'Lorem <i>ipsum</i> dolor ') || '</p>' FROM n");
}

}  // namespace

// Compares the raw text, since the commands' answer is compact rows without field names: id, feed
// id, title, url, author, published, flags and colour.
TEST(LoadArticlesCmd, CompactAnswerWithEscapingAndRepairedUtf8) {
    TestApp app;
    library(app);
    // An empty library gives an empty list, not null or an error.
    EXPECT_EQ(answer_text(app, {{"scope", "all"}}), "[]");
    // The titles hold the hard cases: quotes, a line feed, a backslash, a tab, a control
    // character, NULL, and the byte ff, which is not valid UTF-8.
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, url, author, published, is_read, "
        "is_pinned, highlight_color) VALUES"
        " (1, 10, 'a', 'Say \"hi\"' || char(10) || 'back\\slash' || char(9) || char(1), "
        "'http://x/a', "
        "'Ann', '2024-01-02 03:04', 1, 0, 'red'),"
        " (2, 11, 'b', NULL, NULL, NULL, NULL, 0, 1, ''),"
        " (3, 20, 'c', CAST(x'61ff62' AS TEXT), '', 'Zoë', '2023-12-31 23:59', 1, 1, 'blue')");
    // The row's own id 5 differs from orig_id 9 to show which of them the answer uses.
    app.exec(
        "INSERT INTO trash_articles (id, orig_id, feed_id, guid, title, is_read, is_pinned) "
        "VALUES (5, 9, 10, 't', 'trashed', 1, 1)");
    // The flags add 1 for read and 2 for pinned, so row 3 with both shows 3, row 2 shows 2 and row
    // 1 shows 1. NULL texts come out empty and the byte ff becomes U+FFFD. Rows come with the
    // highest id first, even though row 3 has the older date.
    EXPECT_EQ(answer_text(app, {{"scope", "all"}}),
              "[[3,20,\"a\xEF\xBF\xBD"
              "b\",\"\",\"Zoë\",\"2023-12-31 23:59\",3,\"blue\"],"
              "[2,11,\"\",\"\",\"\",\"\",2,\"\"],"
              "[1,10,\"Say \\\"hi\\\"\\nback\\\\slash\\t\\u0001\",\"http://x/a\",\"Ann\","
              "\"2024-01-02 03:04\",1,\"red\"]]");
    EXPECT_EQ(answer_text(app, {{"scope", "trash"}, {"id", -2}}),
              "[[-5,10,\"trashed\",\"\",\"\",\"\",3,\"\"]]");
    // The text parses back to the same rows.
    json parsed = app.call_ok("load_articles", {{"scope", "all"}});
    // Row 1 is last in the list, hence index 2; the second index picks its title.
    EXPECT_EQ(parsed[2][2], "Say \"hi\"\nback\\slash\t\x01");
}

// Texts the writer copies as they are must come out as the JSON serializer writes them: a
// table of the bytes on either side of the rule.
TEST(LoadArticlesCmd, RowTextsAreWrittenAsTheSerializerWritesThem) {
    const std::string texts[] = {
        "",
        "plain ASCII, with ~ and DEL \x7f",
        "caff\xC3\xA8 citt\xC3\xA0 Stra\xC3\x9F"
        "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80",
        "line\u2028separator",
        "quote \" and backslash \\",
        "tab\tand\x01control\x1f",
        "lone continuation \x80",
        "cut \xC3",
        "overlong \xC0\xAF and surrogate \xED\xA0\x80",
        "past the end \xF4\x90\x80\x80",
        std::string("nul \0 inside", 12),
    };
    for (const std::string& t : texts) {
        repo::ArticleRowView row;
        row.id = 7;
        row.feed_id = -3;
        row.title = t;
        row.url = t;
        row.author = "a";
        row.published = t;
        row.highlight_color = t;
        row.is_pinned = true;
        std::string out;
        cmd::ArticleRowEncoder(out).add(row);
        const std::string s = json(t).dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(out, "[7,-3," + s + "," + s + ",\"a\"," + s + ",2," + s + "]") << t;
    }
}

// The room a list without search gets comes from the rows seen before; lists far longer or
// shorter per row than the last one are answered whole all the same.
TEST(LoadArticlesCmd, ListsOfOtherRowSizesThanTheLastAreWhole) {
    TestApp app;
    library(app);
    app.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO articles (id, feed_id, guid, title) SELECT i, 10, 'g' || i, 't' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO articles (id, feed_id, guid, title, url) SELECT 1000 + i, 20, 'h' || i,"
        " hex(randomblob(600)), 'u' FROM n");
    // Short rows after long ones, long rows after short ones.
    for (int round = 0; round < 2; ++round) {
        json small = app.call_ok("load_articles", {{"scope", "feed"}, {"id", 10}});
        json large = app.call_ok("load_articles", {{"scope", "feed"}, {"id", 20}});
        ASSERT_EQ(small.size(), 300u);
        ASSERT_EQ(large.size(), 300u);
        EXPECT_EQ(large[299][2].get<std::string>().size(), 1200u);
        EXPECT_EQ(app.call_ok("load_articles", {{"scope", "all"}}).size(), 600u);
    }
}

TEST(LoadArticlesCmd, ScopesAndArguments) {
    TestApp app;
    library(app);
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, published) VALUES"
        " (1, 10, 'a', 'alpha', '2024-01-01 00:00'), (2, 11, 'b', 'beta', '2024-01-02 00:00'),"
        " (3, 20, 'c', 'alpha two', '2024-01-03 00:00');"
        "INSERT INTO trash_articles (id, feed_id, guid, title) VALUES (4, 20, 'd', 'alpha gone')");
    struct Case {
        json args;
        Ids expected;
    };
    // A null id or query counts as absent, and the feed scope without an id lists all live
    // articles. A query of blanks is no search. "ALPHA" finds "alpha", and two blanks between
    // words still match the one blank in "alpha gone". A query narrows the scope and never widens
    // it: feed 11 has no "alpha", so the answer is empty although feeds 10 and 20 do.
    const Case cases[] = {
        {{{"scope", "all"}}, {3, 2, 1}},
        {{{"scope", "all"}, {"id", nullptr}, {"query", nullptr}}, {3, 2, 1}},
        {{{"scope", "category"}, {"id", 1}}, {2, 1}},
        {{{"scope", "feed"}, {"id", 20}}, {3}},
        {{{"scope", "feed"}}, {3, 2, 1}},
        {{{"scope", "trash"}, {"id", -2}}, {-4}},
        {{{"scope", "trash-category"}, {"id", 2}}, {-4}},
        {{{"scope", "all"}, {"query", "   "}}, {3, 2, 1}},
        {{{"scope", "all"}, {"query", "ALPHA"}}, {3, 1}},
        {{{"scope", "category"}, {"id", 1}, {"query", "alpha"}}, {1}},
        {{{"scope", "trash"}, {"query", "alpha  gone"}}, {-4}},
        {{{"scope", "feed"}, {"id", 11}, {"query", "alpha"}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids_of(app.call_ok("load_articles", c.args)), c.expected) << c.args.dump();
    // These two refused calls take no ticket: the counter at the end must equal the 12 cases
    // above.
    EXPECT_EQ(app.call_err("load_articles", {{"scope", "all"}, {"id", 1.5}}),
              "invalid args `id` for command `load_articles`: invalid type: floating point "
              "`1.5`, expected i64");
    EXPECT_EQ(app.call_err("load_articles", json::object()),
              "invalid args `scope` for command `load_articles`: command load_articles missing "
              "required key scope");
    // Every call takes a ticket, with or without a search.
    EXPECT_EQ(app.state().search_generation.load(), std::size(cases));
}

// A limit answers the list's first rows in its own order (pinned first, then by date, then by
// id, all descending), for every scope and every length; a search answers all its rows.
TEST(LoadArticlesCmd, ALimitAnswersTheFirstRowsOfTheList) {
    TestApp app;
    library(app);
    // Ties on the date (1, 2, 5 and 3, 7), pinned rows older than the rest (4, 6), an article
    // without a date (8) and a pinned one in another category (9).
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, published, is_pinned) VALUES"
        " (1, 10, 'a', 'alpha', '2024-01-02 00:00', 0), (2, 11, 'b', 'beta', '2024-01-02 00:00', "
        "0),"
        " (3, 20, 'c', 'alpha', '2024-01-03 00:00', 0), (4, 10, 'd', 'd', '2023-01-01 00:00', 1),"
        " (5, 10, 'e', 'alpha', '2024-01-02 00:00', 0), (6, 11, 'f', 'f', '2022-06-01 00:00', 1),"
        " (7, 11, 'g', 'g', '2024-01-03 00:00', 0), (8, 10, 'h', 'h', NULL, 0),"
        " (9, 20, 'i', 'i', '2021-01-01 00:00', 1);"
        "INSERT INTO trash_articles (id, feed_id, guid, title, published, is_pinned) VALUES"
        " (11, 10, 't1', 'x', '2024-01-01 00:00', 0), (12, 10, 't2', 'y', '2024-01-01 00:00', 0),"
        " (13, 20, 't3', 'z', '2020-01-01 00:00', 1)");
    EXPECT_EQ(ids_of(app.call_ok("load_articles", {{"scope", "all"}, {"limit", 6}})),
              (Ids{4, 6, 9, 7, 3, 5}));
    const json scopes[] = {
        {{"scope", "all"}},
        {{"scope", "category"}, {"id", 1}},
        {{"scope", "category"}, {"id", 2}},
        {{"scope", "feed"}, {"id", 10}},
        {{"scope", "feed"}, {"id", 99}},
        {{"scope", "trash"}, {"id", -2}},
        {{"scope", "trash-feed"}, {"id", 10}},
    };
    for (const json& scope : scopes) {
        const Ids whole = ids_of(app.call_ok("load_articles", scope));
        for (int64_t limit : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{5}, int64_t{9},
                              int64_t{10}, std::numeric_limits<int64_t>::max()}) {
            json args = scope;
            args["limit"] = limit;
            const Ids first(whole.begin(),
                            whole.begin() + std::min<int64_t>(limit, std::ssize(whole)));
            EXPECT_EQ(ids_of(app.call_ok("load_articles", args)), first) << args.dump();
        }
    }
    // The answer's text is the same as the whole list's for its rows.
    const std::string whole = answer_text(app, {{"scope", "all"}});
    const std::string two = answer_text(app, {{"scope", "all"}, {"limit", 2}});
    EXPECT_EQ(two.substr(0, two.size() - 1), whole.substr(0, two.size() - 1));
    EXPECT_EQ(two.back(), ']');
    // A search answers all its rows; a null limit is no limit.
    EXPECT_EQ(
        ids_of(app.call_ok("load_articles", {{"scope", "all"}, {"query", "alpha"}, {"limit", 1}})),
        (Ids{3, 5, 1}));
    EXPECT_EQ(
        ids_of(app.call_ok("load_articles", {{"scope", "feed"}, {"id", 10}, {"limit", nullptr}})),
        (Ids{4, 5, 1, 8}));
}

TEST(LoadArticlesCmd, ABadLimitIsRefusedBeforeAnyQuery) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid, title) VALUES (1, 10, 'a', 'a')");
    const std::string prefix = "invalid args `limit` for command `load_articles`: ";
    const std::pair<json, std::string> cases[] = {
        {0, "invalid value: integer `0`, expected a positive integer"},
        {-5, "invalid value: integer `-5`, expected a positive integer"},
        {std::numeric_limits<int64_t>::min(),
         "invalid value: integer `-9223372036854775808`, expected a positive integer"},
        {2.5, "invalid type: floating point `2.5`, expected i64"},
        {"10", "invalid type: string \"10\", expected i64"},
        {true, "invalid type: boolean `true`, expected i64"},
        {uint64_t{1} << 63, "invalid value: integer `9223372036854775808`, expected i64"},
    };
    for (const auto& [limit, description] : cases) {
        // With and without a search: the argument is checked either way.
        EXPECT_EQ(app.call_err("load_articles", {{"scope", "all"}, {"limit", limit}}),
                  prefix + description)
            << limit.dump();
        EXPECT_EQ(
            app.call_err("load_articles", {{"scope", "all"}, {"query", "a"}, {"limit", limit}}),
            prefix + description)
            << limit.dump();
    }
    // No call took a ticket, so none interrupted a search.
    EXPECT_EQ(app.state().search_generation.load(), 0u);
}

TEST(LoadArticlesCmd, SearchUsesItsOwnConnection) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid, title) VALUES (1, 10, 'a', 'Needle')");
    // With the shared connection gone, a search still opens the library file by itself.
    app.state().database.with([](DbSlot& slot) { slot = std::string("avvio fallito"); });
    // Without a query, or with a blank one, the list comes from the shared slot, which now holds a
    // text instead of a connection; that text is the answer.
    EXPECT_EQ(app.call_err("load_articles", {{"scope", "all"}}), "avvio fallito");
    EXPECT_EQ(app.call_err("load_articles", {{"scope", "all"}, {"query", " "}}), "avvio fallito");
    EXPECT_EQ(ids_of(app.call_ok("load_articles", {{"scope", "all"}, {"query", "needle"}})),
              (Ids{1}));
    // A finished search leaves no handle behind.
    EXPECT_FALSE(app.state().search_interrupt.with([](auto& slot) { return slot.has_value(); }));
}

TEST(LoadArticlesCmd, SearchOnAMissingLibraryFileAnswersTheOpenError) {
    TestApp app;
    // A search opens the library by its path, so taking the file away makes exactly that step
    // fail.
    std::filesystem::remove(app.state().db_file);
    std::filesystem::remove(app.state().db_file.string() + "-wal");
    auto err = app.call_err("load_articles", {{"scope", "all"}, {"query", "x"}});
    EXPECT_EQ(err, "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(app.state().db_file));  // never created by a search
}

TEST(LoadArticlesCmd, SupersededSearchAnswersEmptyList) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid, title) VALUES (1, 10, 'a', 'needle')");
    AppState& state = app.state();
    // Hold the interrupt slot so that the search waits right after taking its ticket, then let
    // a later call take the next ticket before the search gets to register.
    std::promise<void> held, release;
    // A separate thread has to hold the slot, because it stays blocked inside with() until the
    // main thread has seen both tickets taken.
    std::thread holder([&] {
        state.search_interrupt.with([&](auto&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    // The search may start only once the slot is held; otherwise it could register and finish
    // before the later call exists.
    held.get_future().wait();
    // Takes ticket 1 and then waits for the slot.
    auto search = std::async(std::launch::async, [&] {
        return answer_text(app, {{"scope", "all"}, {"query", "needle"}});
    });
    while (state.search_generation.load() < 1) std::this_thread::sleep_for(1ms);
    // Runs on its own thread, because the test needs only its ticket before the release and must
    // not wait for its answer while the slot is held.
    auto later = std::async(std::launch::async, [&] {
        return answer_text(app, {{"scope", "all"}});
    });
    while (state.search_generation.load() < 2) std::this_thread::sleep_for(1ms);
    // Now the search goes on with ticket 1 while the counter stands at 2, so it must give up with
    // an empty list although "needle" would match.
    release.set_value();
    holder.join();
    EXPECT_EQ(search.get(), "[]");
    // The later call is the current one and gets its full answer.
    EXPECT_EQ(ids_of(json::parse(later.get())), (Ids{1}));
}

namespace {

// Starts a search over every body of the large library, interrupts it with `interrupter` as
// soon as it has registered, and answers whether the search answered the empty list. A later
// call stops every connection of the search even when SQLite's interrupt comes before a
// statement has begun (and is lost); a search that read all its rows first answers them, so it
// is tried again.
bool interrupted_by(TestApp& app, const json& interrupter, size_t interrupter_rows) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto search = std::async(std::launch::async, [&] {
            return answer_text(app, {{"scope", "all"}, {"query", "lorem ipsum dolor"}});
        });
        EXPECT_TRUE(wait_for_registered_search(app.state()));
        json later = app.call_ok("load_articles", interrupter);
        EXPECT_EQ(later.size(), interrupter_rows);
        std::string first = search.get();
        if (first == "[]") return true;
        EXPECT_EQ(json::parse(first).size(), 40000u);
    }
    return false;
}

}  // namespace

TEST(LoadArticlesCmd, InterruptedLongSearchAnswersEmptyList) {
    TestApp app;
    library(app);
    large_library(app, 40000);
    // The interrupter has no query: a plain listing of a feed stops a running search too. It
    // returns all 40000 rows, since large_library puts them all into feed 10.
    EXPECT_TRUE(interrupted_by(app, {{"scope", "feed"}, {"id", 10}}, 40000));
    // An interrupted search has to clear the slot as well, or a later call would find the handle
    // of a closed connection.
    EXPECT_FALSE(app.state().search_interrupt.with([](auto& slot) { return slot.has_value(); }));
}

// The newer search opens its connection while the interrupted one closes: its busy time-out
// must already hold while the connection is prepared.
TEST(LoadArticlesCmd, NewerSearchInterruptsTheOlderOne) {
    TestApp app;
    library(app);
    large_library(app, 40000);
    // Only one of the 40000 titles holds "title 39999", and the bodies do not hold the word
    // "title", so the newer search answers one row.
    EXPECT_TRUE(interrupted_by(app, {{"scope", "all"}, {"query", "title 39999"}}, 1));
    EXPECT_FALSE(app.state().search_interrupt.with([](auto& slot) { return slot.has_value(); }));
}

// Quick searches open and close connections side by side; none of them may fail for a lock
// that a busy time-out would have waited out.
TEST(LoadArticlesCmd, SearchesSideBySideNeverFailLocked) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid, title) VALUES (1, 10, 'a', 'needle')");
    // Both threads count into it, so it has to be atomic.
    std::atomic<int> failures{0};
    auto worker = [&] {
        // Two threads with 200 searches each make 400. They overtake each other all the time, but
        // a superseded search answers an empty list, not an error, so only real failures are
        // counted.
        for (int i = 0; i < 200; ++i)
            if (auto r = app.call("load_articles", {{"scope", "all"}, {"query", "needle"}}); !r) {
                // Every failure is counted below; this line prints the text of one that is not
                // about a lock.
                EXPECT_EQ(r.error().value, "database is locked");
                ++failures;
            }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// A search of a large scope reads ranges on several connections; its answer is the text the
// one statement writes, byte for byte.
TEST(LoadArticlesCmd, SearchesOfLargeScopesAnswerTheOneStatementsText) {
    TestApp app;
    library(app);
    app.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000)"
        " INSERT INTO articles (feed_id, guid, title, published, content, is_pinned, is_read)"
        " SELECT CASE i % 3 WHEN 0 THEN 10 WHEN 1 THEN 11 ELSE 20 END, 'g' || i,"
        " 'Title ' || i, CASE WHEN i % 17 = 0 THEN '' ELSE '2024-0' || (1 + i * 7919 % 9) ||"
        " '-01 00:00' END, '<p>lorem <b>ipsum</b> ' || (i % 100) || '</p>',"
        " (i % 41 = 0), (i % 2) FROM n");
    auto one_statement = [&](const repo::ListScope& scope, int64_t id, const std::string& q) {
        auto conn = app.state().open_job_connection();
        std::string out;
        cmd::ArticleRowsWriter writer(out);
        EXPECT_TRUE(repo::for_each_article(*conn, scope.trash, scope.kind, id, q,
                                           [&](const repo::ArticleRowView& r) { writer.add(r); }));
        writer.finish();
        return out;
    };
    struct Case {
        const char* scope;
        std::optional<int64_t> id;
    };
    for (const Case& c : {Case{"all", std::nullopt}, Case{"category", 1}, Case{"feed", 20}})
        for (const char* q : {"lorem", "Title 11", "ipsum 7", "absent"}) {
            json args = {{"scope", c.scope}, {"query", q}};
            if (c.id) args["id"] = *c.id;
            EXPECT_EQ(answer_text(app, args),
                      one_statement(repo::parse_scope(c.scope, c.id), c.id.value_or(0), q))
                << c.scope << " " << q;
        }
}

TEST(LoadArticlesCmd, RunsThroughTheDispatcherOnTheBlockingPool) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid, title) VALUES (1, 10, 'a', 'x')");
    // The callback uses this promise by reference, so the test must wait for the answer before the
    // promise goes out of scope.
    std::promise<std::pair<bool, std::string>> p;
    // Here the arguments are JSON text, as a page would send them, and not a parsed value as in
    // the other tests.
    dispatch(app.state(), "load_articles", R"({"scope":"all","query":"x"})",
             [&](bool ok, std::string text) {
                 p.set_value({ok, std::move(text)});
             });
    auto [ok, text] = p.get_future().get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "[[1,10,\"x\",\"\",\"\",\"\",0,\"\"]]");
}

TEST(GetArticleCmd, LiveAndTrashRowsAndTheContentFallback) {
    TestApp app;
    library(app);
    // The lists are stored as text with one entry per line. Article 1 mixes CR LF, blank lines and
    // surrounding spaces in its categories, and repeats a tag; articles 2 to 5 vary content and
    // summary.
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, url, author, published, summary, "
        "content, is_read, is_pinned, highlight_color, categories, tags) VALUES"
        " (1, 10, 'a', 'T', 'http://x', 'Ann', '2024-01-01 00:00', 'the summary', '<p>body</p>',"
        "  1, 0, 'red', ' News ' || char(13) || char(10) || char(10) || '  ' || char(10) || "
        "'Tech' || char(10), 'x' || char(10) || 'x'),"
        " (2, 10, 'b', NULL, NULL, NULL, NULL, 'only summary', NULL, 0, 1, '', '', ''),"
        " (3, 10, 'c', 't', '', '', '', 'only summary', '', 0, 0, '', '', ''),"
        " (4, 10, 'd', 't', '', '', '', 'summary', '   ', 0, 0, '', '', ''),"
        " (5, 10, 'e', 't', '', '', '', NULL, NULL, 0, 0, '', '', '');"
        "INSERT INTO trash_articles (id, orig_id, feed_id, guid, title, content, summary, "
        "is_read, is_pinned, highlight_color, categories, tags) VALUES"
        " (1, 99, 20, 'z', 'In the trash', '', 'trash summary', 1, 1, 'green', 'c', NULL)");
    // Entries are trimmed and blank lines dropped, so the categories become News and Tech;
    // repeated entries stay, so the tags are x twice.
    EXPECT_EQ(app.call_ok("get_article", {{"id", 1}}).dump(),
              json::parse(R"({"id":1,"feedId":10,"title":"T","url":"http://x","author":"Ann",
                 "published":"2024-01-01 00:00","content":"<p>body</p>","isRead":true,
                 "isPinned":false,"highlightColor":"red","categories":["News","Tech"],
                 "tags":["x","x"]})")
                  .dump());
    // Id -1 means trash row 1, and neither live article 1 nor orig_id 99 plays a part. Its empty
    // content falls back to the summary, and NULL tags give an empty list.
    EXPECT_EQ(app.call_ok("get_article", {{"id", -1}}).dump(),
              json::parse(R"({"id":-1,"feedId":20,"title":"In the trash","url":"","author":"",
                 "published":"","content":"trash summary","isRead":true,"isPinned":true,
                 "highlightColor":"green","categories":["c"],"tags":[]})")
                  .dump());
    struct Case {
        int64_t id;
        json content;
    };
    const Case cases[] = {
        {2, "only summary"},  // NULL content
        {3, "only summary"},  // empty content
        {4, "   "},           // blanks are content
        {5, ""},              // neither
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.call_ok("get_article", {{"id", c.id}})["content"], c.content) << c.id;
    EXPECT_EQ(app.call_ok("get_article", {{"id", 2}})["title"], "");
    // An id that matches no row answers null and is not an error. INT64_MIN is listed because it
    // has no positive counterpart in 64 bits, so turning it into a trash id by negation would
    // overflow.
    for (int64_t id : {int64_t{0}, int64_t{77}, int64_t{-77}, INT64_MIN, INT64_MAX})
        EXPECT_EQ(app.call_ok("get_article", {{"id", id}}), nullptr) << id;
    // A column that cannot be read answers the database's error.
    app.exec("UPDATE trash_articles SET is_read = NULL WHERE id = 1");
    // NULL is read as empty in the text columns but not in a flag.
    EXPECT_EQ(app.call_err("get_article", {{"id", -1}}),
              "Invalid column type Null at index: 11, name: is_read");
}

TEST(MarkCmds, BatchesChangeBothTablesAllOrNothing) {
    TestApp app;
    library(app);
    app.exec(
        "INSERT INTO articles (id, feed_id, guid) VALUES (1, 10, 'a'), (2, 10, 'b'), (3, 20, 'c');"
        "INSERT INTO trash_articles (id, feed_id, guid) VALUES (1, 10, 'x'), (2, 20, 'y')");
    // Shows one column as five digits, live rows 1 to 3 and then trash rows 1 and 2. A digit is 1
    // when the column holds 1 or 'c', so the same helper serves the flags and the colour.
    auto state = [&](const char* column) {
        auto one = [&](const char* table, int id) {
            return std::to_string(app.scalar(std::string("SELECT ") + column + " = 1 OR " + column +
                                             " = 'c' FROM " + table +
                                             " WHERE id = " + std::to_string(id)));
        };
        return one("articles", 1) + one("articles", 2) + one("articles", 3) + "|" +
               one("trash_articles", 1) + one("trash_articles", 2);
    };
    struct Case {
        const char* command;
        json args;
        const char* column;
        const char* expected;
    };
    // The cases build on each other, so their order matters. The first marks live rows 1 and 3 and
    // trash row 2, giving "101|01", and passes over the unknown ids 99 and -99; the second clears
    // row 3 alone, giving "100|01". An empty id list changes nothing, and an empty colour removes
    // the highlight.
    const Case cases[] = {
        {"set_articles_read", {{"ids", {1, -2, 3, 99, -99}}, {"read", true}}, "is_read", "101|01"},
        {"set_articles_read", {{"ids", {3}}, {"read", false}}, "is_read", "100|01"},
        {"set_articles_pinned", {{"ids", {-1, 2}}, {"pinned", true}}, "is_pinned", "010|10"},
        {"set_articles_pinned", {{"ids", json::array()}, {"pinned", false}}, "is_pinned", "010|10"},
        {"set_articles_highlight",
         {{"ids", {1, -1, -2}}, {"color", "c"}},
         "highlight_color",
         "100|11"},
        {"set_articles_highlight", {{"ids", {1, -2}}, {"color", ""}}, "highlight_color", "000|10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app.call_ok(c.command, c.args), nullptr) << c.command << c.args.dump();
        EXPECT_EQ(state(c.column), c.expected) << c.command << c.args.dump();
    }
    // The colour is stored as given.
    app.call_ok("set_articles_highlight", {{"ids", {2}}, {"color", " #FF0000 "}});
    // The comparison includes the blanks, so a trimmed colour would give 0.
    EXPECT_EQ(app.scalar("SELECT highlight_color = ' #FF0000 ' FROM articles WHERE id = 2"), 1);

    // A failure on a trash row after a live row changed leaves both unchanged.
    app.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON trash_articles WHEN NEW.id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'rifiutato'); END");
    // The argument name and the column differ with the command, so both are chosen from it.
    for (const char* command : {"set_articles_read", "set_articles_pinned"}) {
        const char* flag = command == std::string("set_articles_read") ? "read" : "pinned";
        const char* column = command == std::string("set_articles_read") ? "is_read" : "is_pinned";
        std::string before = state(column);
        // Only trash row 2 is refused. It stands last in the list, after two live rows and a trash
        // row that could be changed.
        EXPECT_EQ(app.call_err(command, {{"ids", {2, 3, -1, -2}}, {flag, true}}), "rifiutato");
        EXPECT_EQ(state(column), before) << command;
    }
    EXPECT_EQ(app.call_err("set_articles_highlight", {{"ids", {3, -2}}, {"color", "c"}}),
              "rifiutato");
    // Still the state after the last case above. Article 2 has the colour " #FF0000 ", which is
    // neither 1 nor 'c' and so shows as 0.
    EXPECT_EQ(state("highlight_color"), "000|10");
    // The transaction did not stay open: the next batch goes through.
    EXPECT_EQ(app.call_ok("set_articles_read", {{"ids", {2, -1}}, {"read", true}}), nullptr);
    EXPECT_EQ(app.scalar("SELECT is_read FROM articles WHERE id = 2"), 1);
}

TEST(MarkCmds, BadArgumentsChangeNothing) {
    TestApp app;
    library(app);
    app.exec("INSERT INTO articles (id, feed_id, guid) VALUES (1, 10, 'a'), (2, 10, 'b')");
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    // The types are strict: 1 is no boolean, "10" no number, and 1.0 no integer although its value
    // is whole. In the second case the valid id 1 stands before the bad "2" and must not be marked
    // either.
    const Case cases[] = {
        {"set_articles_read",
         {{"ids", {1}}, {"read", 1}},
         "invalid args `read` for command `set_articles_read`: invalid type: integer `1`, "
         "expected a boolean"},
        {"set_articles_read",
         {{"ids", {1, "2"}}, {"read", true}},
         "invalid args `ids` for command `set_articles_read`: invalid type: string \"2\", "
         "expected i64"},
        {"set_articles_pinned",
         {{"pinned", true}},
         "invalid args `ids` for command `set_articles_pinned`: command set_articles_pinned "
         "missing required key ids"},
        {"set_articles_highlight",
         {{"ids", {1}}, {"color", nullptr}},
         "invalid args `color` for command `set_articles_highlight`: invalid type: null, "
         "expected a string"},
        {"mark_feed_read",
         {{"feedId", "10"}},
         "invalid args `feedId` for command `mark_feed_read`: invalid type: string \"10\", "
         "expected i64"},
        {"get_article",
         {{"id", 1.0}},
         "invalid args `id` for command `get_article`: invalid type: floating point `1.0`, "
         "expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.call_err(c.command, c.args), c.error) << c.command;
    // The sum covers both flags of both articles, so a single write by a refused call would show.
    EXPECT_EQ(app.scalar("SELECT SUM(is_read) + SUM(is_pinned) FROM articles"), 0);
}

TEST(MarkCmds, MarkFeedReadLeavesTrashAndOtherFeeds) {
    TestApp app;
    library(app);
    app.exec(
        "INSERT INTO articles (id, feed_id, guid) VALUES (1, 10, 'a'), (2, 10, 'b'), (3, 11, 'c');"
        "INSERT INTO trash_articles (id, feed_id, guid, is_read) VALUES (1, 10, 'x', 0)");
    EXPECT_EQ(app.call_ok("mark_feed_read", {{"feedId", 10}}), nullptr);
    // The flags joined in id order give the text 110, read here as a number: articles 1 and 2 of
    // feed 10 are read, article 3 of feed 11 is not.
    EXPECT_EQ(app.scalar("SELECT group_concat(is_read, '') FROM (SELECT is_read FROM articles "
                         "ORDER BY id)"),
              110);
    EXPECT_EQ(app.scalar("SELECT is_read FROM trash_articles WHERE id = 1"), 0);
    // A feed that does not exist is no error; there is just nothing to mark.
    EXPECT_EQ(app.call_ok("mark_feed_read", {{"feedId", 999}}), nullptr);
}

TEST(ArticleCmds, AStartupFailureAnswersItsStoredText) {
    TestApp app;
    app.state().database.with([](DbSlot& slot) { slot = std::string("database non aperto"); });
    const std::pair<const char*, json> calls[] = {
        {"load_articles", {{"scope", "all"}}},
        {"get_article", {{"id", 1}}},
        {"set_articles_read", {{"ids", {1}}, {"read", true}}},
        {"set_articles_pinned", {{"ids", {1}}, {"pinned", true}}},
        {"set_articles_highlight", {{"ids", {1}}, {"color", "c"}}},
        {"mark_feed_read", {{"feedId", 1}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(app.call_err(name, args), "database non aperto") << name;
}

// One stored value costs a reader at most 32 MiB, however large it is in the file: it is read
// only that far and cut at a character boundary (a blob is read as repaired text first).
// A list row holds at most the cap of each text too, whether it is listed or searched, and a
// blob's bytes are repaired within it.
TEST(LoadArticlesCmd, AHugeStoredTextIsListedUpToItsCap) {
    TestApp app;
    library(app);
    constexpr size_t kCap = size_t{32} << 20;
    // 34 MiB of 'a' as the title of one, a random blob of 34 MiB as the author of another.
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, published) VALUES (1, 10, 'a', "
        "replace(hex(zeroblob(17825792)), '0', 'a'), '2024-01-02');"
        "INSERT INTO articles (id, feed_id, guid, title, author, published) VALUES (2, 10, 'b', "
        "'b', randomblob(35651584), '2024-01-01');");
    for (const json& args : {json{{"scope", "all"}}, json{{"scope", "all"}, {"query", "a"}}}) {
        json rows = app.call_ok("load_articles", args);
        ASSERT_EQ(rows.size(), args.contains("query") ? 1u : 2u) << args.dump();
        EXPECT_EQ(rows[0][2].get<std::string>().size(), kCap) << args.dump();
        if (rows.size() < 2) continue;
        const std::string author = rows[1][4].get<std::string>();
        EXPECT_LE(author.size(), kCap);
        EXPECT_GT(author.size(), kCap - 4);
        EXPECT_TRUE(text::is_valid_utf8(author));
    }
}

TEST(GetArticleCmd, AHugeStoredValueIsReadOnlyUpToItsCap) {
    TestApp app;
    library(app);
    constexpr int64_t kCap = int64_t{32} << 20;
    // 34 MiB of 'a' with a three-byte character across the cap, in the content; a random blob
    // of 34 MiB in the summary of another, and 34 MiB of 'a' in its title.
    const std::string a34 = "replace(hex(zeroblob(17825792)), '0', 'a')";
    app.exec(
        "INSERT INTO articles (id, feed_id, guid, title, content) VALUES (1, 10, 'a', 't', "
        "substr(" +
        a34 + ", 1, " + std::to_string(kCap - 1) + ") || '€' || 'tail')");
    app.exec("INSERT INTO articles (id, feed_id, guid, title, summary) VALUES (2, 10, 'b', " + a34 +
             ", randomblob(35651584))");
    app.exec("INSERT INTO trash_articles (id, feed_id, guid, content) VALUES (1, 10, 'c', " + a34 +
             ")");
    sqlite3_int64 used = 0, peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 1);

    json first = app.call_ok("get_article", {{"id", 1}});
    const std::string content = first["content"].get<std::string>();
    EXPECT_EQ(content.size(), static_cast<size_t>(kCap - 1));
    EXPECT_EQ(content.find_first_not_of('a'), std::string::npos);

    json second = app.call_ok("get_article", {{"id", 2}});
    const std::string title = second["title"].get<std::string>();
    EXPECT_EQ(title.size(), static_cast<size_t>(kCap));
    const std::string summary = second["content"].get<std::string>();
    EXPECT_LE(summary.size(), static_cast<size_t>(kCap));
    EXPECT_GT(summary.size(), static_cast<size_t>(kCap - 4));
    EXPECT_TRUE(text::is_valid_utf8(summary));

    EXPECT_EQ(app.call_ok("get_article", {{"id", -1}})["content"].get<std::string>().size(),
              static_cast<size_t>(kCap));

    // The database layer never held one of the values whole.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 0);
    EXPECT_LT(peak, kCap) << "peak of the database layer's memory";
}
