// The search split into id ranges on several connections against the one statement of
// query_articles: random libraries whose rows tie on every part of the list's order, ids with
// gaps and at the ends of the integer range, every storage class the order meets, and every
// scope; then errors, interruptions and helpers that fail, start late or never.
#include "repo/articles_scan.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::repo;
using tidemoor::testing::TempDir;

namespace {

// One row as the tests compare it: every field the list carries.
std::string row_text(const ArticleRowView& r) {
    std::string s = std::to_string(r.id) + '|' + std::to_string(r.feed_id);
    for (std::string_view t : {r.title, r.url, r.author, r.published, r.highlight_color}) {
        s += '|';
        s += t;
    }
    s += r.is_read ? "|r" : "|-";
    s += r.is_pinned ? "p;" : "-;";
    return s;
}

EncoderFactory text_encoder() {
    return [](std::string& out) {
        return [&out](const ArticleRowView& row) { out += row_text(row); };
    };
}

std::string joined(const EncodedList& list) {
    std::string s;
    list.for_each([&](std::string_view row) { s += row; });
    return s;
}

// The reference: the list of the one statement, or its error.
std::string reference(Db& db, std::string_view scope, std::optional<int64_t> id,
                      std::string_view search) {
    const ListScope s = parse_scope(scope, id);
    auto rows = query_articles(db, s.trash, s.kind, id.value_or(0), search);
    if (!rows) return "error: " + rows.error().message;
    std::string out;
    for (const ArticleRow& r : *rows)
        out += row_text(ArticleRowView{r.id, r.feed_id, r.title, r.url, r.author, r.published,
                                       r.is_read, r.is_pinned, r.highlight_color});
    return out;
}

class ScanTest : public ::testing::Test {
  protected:
    TempDir tmp;
    Db db;
    asio::thread_pool pool{8};

    void SetUp() override {
        db = std::move(*open_db(file()));
        ASSERT_TRUE(init_schema(db));
        exec(
            "INSERT INTO categories (id, name) VALUES (1, 'one'), (2, 'two'), (3, 'three');"
            "INSERT INTO feeds (id, category_id, title, url) VALUES"
            " (10, 1, 'f10', 'u10'), (11, 1, 'f11', 'u11'), (20, 2, 'f20', 'u20'),"
            " (21, 2, 'f21', 'u21'), (30, 3, 'f30', 'u30'), (31, 3, 'f31', 'u31');");
    }
    void TearDown() override { pool.join(); }

    std::filesystem::path file() const { return tmp / kDbFileName; }
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << db.error().message; }

    ScanHelpers helpers(unsigned threads, int64_t rows_per_range = 7) {
        ScanHelpers h;
        h.open = [f = file()] { return open_existing_db(f); };
        h.post = [this](std::function<void()> task) { asio::post(pool, std::move(task)); };
        h.threads = threads;
        h.rows_per_range = rows_per_range;
        return h;
    }

    std::string scanned(std::string_view scope, std::optional<int64_t> id, std::string_view search,
                        const ScanHelpers& h) {
        const ListScope s = parse_scope(scope, id);
        auto conn = open_existing_db(file());
        EXPECT_TRUE(conn);
        auto list =
            scan_articles(*conn, s.trash, s.kind, id.value_or(0), search, text_encoder(), h);
        if (!list) return "error: " + list.error().message;
        return joined(*list);
    }

    // Fills both tables with random rows. With `extreme_ids` a few ids sit at the ends of the
    // 64-bit range, so the ranges of "all" are mostly empty.
    void random_library(uint32_t seed, int rows, bool extreme_ids) {
        std::mt19937 rng(seed);
        auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const char* words[] = {"alpha", "Beta", "GAMMA", "delta", "eps\tilon", "zeta", "città"};
        auto text = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[below(7)];
            return s;
        };
        const int64_t feeds[] = {10, 11, 20, 21, 30, 31};
        ASSERT_TRUE(db.exec("BEGIN"));
        for (const char* table : {"articles", "trash_articles"}) {
            auto st = db.prepare(std::string("INSERT INTO ") + table +
                                 " (id, feed_id, guid, title, url, author, published, summary,"
                                 " content, is_read, is_pinned, highlight_color)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
            ASSERT_TRUE(st) << st.error().message;
            const bool trash = std::string(table) == "trash_articles";
            std::vector<int64_t> ids;
            int64_t next = extreme_ids ? -3 : 1 + below(50);
            for (int i = 0; i < (trash ? rows / 4 : rows); ++i) {
                ids.push_back(next);
                next += 1 + (below(4) == 0 ? below(6) : 0);
            }
            if (extreme_ids) {
                ids.push_back(INT64_MAX);
                ids.push_back(INT64_MAX - 1);
                ids.push_back(INT64_MIN + 2);
                ids.push_back(INT64_MIN);
            }
            for (int64_t id : ids) {
                st->reset();
                st->bind(1, id).bind(2, feeds[below(6)]).bind(3, "g" + std::to_string(id));
                st->bind(4, text(1 + below(3)));
                st->bind(5, "https://x.example/" + std::to_string(id));
                if (below(3)) st->bind(6, text(1));
                // Ties on the date, text against a longer text that begins the same, the
                // empty text, NULL and blobs.
                switch (below(10)) {
                    case 0:
                        st->bind(7, "");
                        break;
                    case 1:
                        break;  // NULL
                    case 2: {
                        const std::string d = "2024-0" + std::to_string(1 + below(3)) + "-01 00:00";
                        st->bind_blob(7, d.data(), d.size());
                        break;
                    }
                    case 3:
                        st->bind(7, "2024-02-01");
                        break;
                    case 4:
                        st->bind(7, "2024-02-01 00:00\xC3\xA9");
                        break;
                    default:
                        st->bind(7, "2024-0" + std::to_string(1 + below(3)) + "-01 00:00");
                }
                st->bind(8, text(3));
                const int body = below(4);
                if (body == 0)
                    st->bind(9, "  ");
                else if (body == 1)
                    st->bind(9, "<p>" + text(4) + "</p><b>zeta</b>tail");
                else if (body == 2)
                    st->bind(9, text(2));
                st->bind(10, below(2));
                const int pin = below(12);
                st->bind(11, pin == 0 ? 1 : pin == 1 ? 2 : pin == 2 ? -1 : 0);
                st->bind(12, below(5) == 0 ? "#e74c3c" : "");
                ASSERT_TRUE(st->run()) << db.error().message;
            }
        }
        ASSERT_TRUE(db.exec("COMMIT"));
    }
};

struct Scope {
    const char* scope;
    std::optional<int64_t> id;
};
const Scope kScopes[] = {
    {"all", std::nullopt}, {"category", 1}, {"category", 2},    {"category", 99},      {"feed", 11},
    {"feed", 99},          {"trash", -2},   {"trash-feed", 20}, {"trash-category", 3},
};
const char* const kSearches[] = {"e",        "alpha",      "  Eps   Ilon ",
                                 "zetatail", "città beta", "nowhere at all"};

}  // namespace

TEST_F(ScanTest, RangesAnswerTheOneStatementsRowsInItsOrder) {
    for (bool extreme : {false, true}) {
        exec("DELETE FROM articles; DELETE FROM trash_articles;");
        random_library(extreme ? 7 : 3, 1500, extreme);
        for (unsigned threads : {2u, 3u, 8u})
            for (const Scope& sc : kScopes)
                for (const char* search : kSearches) {
                    const std::string want = reference(db, sc.scope, sc.id, search);
                    ASSERT_EQ(scanned(sc.scope, sc.id, search, helpers(threads)), want)
                        << sc.scope << " " << search << " threads " << threads << " extreme "
                        << extreme;
                }
    }
}

TEST_F(ScanTest, SmallScopesAndListsWithoutSearchRunAsOneStatement) {
    random_library(5, 300, false);
    std::atomic<int> posted{0};
    ScanHelpers h = helpers(8, 1000);
    h.post = [&](std::function<void()>) { ++posted; };
    for (const Scope& sc : kScopes) {
        EXPECT_EQ(scanned(sc.scope, sc.id, "alpha", h), reference(db, sc.scope, sc.id, "alpha"));
        EXPECT_EQ(scanned(sc.scope, sc.id, "", helpers(8)), reference(db, sc.scope, sc.id, ""));
        EXPECT_EQ(scanned(sc.scope, sc.id, " \t", helpers(8)), reference(db, sc.scope, sc.id, ""));
    }
    EXPECT_EQ(posted.load(), 0);
    exec("DELETE FROM articles; DELETE FROM trash_articles;");
    EXPECT_EQ(scanned("all", std::nullopt, "alpha", helpers(8)), "");
}

// The range statements read a range of everything in the table's own order, and a feed or a
// category through the feeds' indexes; none sorts (the ranges are put in order as they are
// read).
TEST_F(ScanTest, RangeStatementsUseTheTablesIdsOrTheFeedIndex) {
    auto plan = [&](bool trash, ListKind kind) {
        auto st = db.prepare("EXPLAIN QUERY PLAN " + article_range_sql(trash, kind, true));
        EXPECT_TRUE(st) << st.error().message;
        std::vector<std::string> out;
        while (st && *st->step()) out.push_back(st->text(3));
        return out;
    };
    using Plan = std::vector<std::string>;
    const Plan ids{"SEARCH a USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"};
    EXPECT_EQ(plan(false, ListKind::all), ids);
    EXPECT_EQ(plan(true, ListKind::all), ids);
    EXPECT_EQ(plan(false, ListKind::feed),
              (Plan{"SEARCH a USING INDEX articles_feed_read (feed_id=?)"}));
    EXPECT_EQ(
        plan(true, ListKind::feed),
        (Plan{"SEARCH a USING INDEX trash_articles_feed (feed_id=? AND rowid>? AND rowid<?)"}));
    EXPECT_EQ(plan(false, ListKind::category),
              (Plan{"SEARCH f USING COVERING INDEX feeds_category (category_id=?)",
                    "SEARCH a USING INDEX articles_feed_read (feed_id=?)"}));
}

// A row that cannot be read fails the list with the one statement's own error, whichever
// range meets it first.
TEST_F(ScanTest, ErrorsAreTheOneStatementsOwn) {
    random_library(11, 1500, false);
    // The first failing row in the list's order (a text where the pin belongs sorts first)
    // lies in the last range, another failing row in the first.
    exec(
        "UPDATE trash_articles SET is_read = NULL, title = 'e g'"
        " WHERE id = (SELECT min(id) FROM trash_articles);"
        "UPDATE trash_articles SET is_pinned = 'yes', title = 'e g'"
        " WHERE id = (SELECT max(id) FROM trash_articles);"
        "UPDATE articles SET is_read = x'01', title = 'e g'"
        " WHERE id = (SELECT min(id) FROM articles);"
        "UPDATE articles SET is_pinned = 'yes', title = 'e g'"
        " WHERE id = (SELECT max(id) FROM articles);");
    for (const Scope& sc : kScopes)
        for (const char* search : {"e", "g"}) {
            const std::string want = reference(db, sc.scope, sc.id, search);
            EXPECT_EQ(scanned(sc.scope, sc.id, search, helpers(4)), want) << sc.scope << search;
        }
    EXPECT_EQ(reference(db, "trash", std::nullopt, "e"),
              "error: Invalid column type Text at index: 7, name: is_pinned");
    EXPECT_EQ(reference(db, "all", std::nullopt, "e"),
              "error: Invalid column type Text at index: 7, name: is_pinned");
}

// A caller's connection that cannot run the statements (no search function on it) answers the
// one statement's own error, whatever the helpers did meanwhile.
TEST_F(ScanTest, ACallerThatCannotRunTheStatementAnswersItsError) {
    random_library(19, 1500, false);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    Db bare(raw);
    auto r = scan_articles(bare, false, ListKind::all, 0, "e", text_encoder(), helpers(4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no such function: sk_match");
}

// A library whose table sorts its dates by another collation than the bytes', or whose ids are
// not the rows' own (a foreign file), is answered in its own order all the same.
TEST(ScanForeignTables, DatesOfAnotherCollationAndIdsThatRepeat) {
    struct Case {
        const char* table;
        const char* id;  // of the article from the row number i
    };
    const Case cases[] = {
        {"CREATE TABLE articles (id INTEGER PRIMARY KEY AUTOINCREMENT, feed_id INTEGER NOT NULL,"
         " guid TEXT NOT NULL, title TEXT, url TEXT, author TEXT, published TEXT COLLATE NOCASE,"
         " summary TEXT, content TEXT, is_read INTEGER NOT NULL DEFAULT 0, is_pinned INTEGER NOT"
         " NULL DEFAULT 0, highlight_color TEXT NOT NULL DEFAULT '', UNIQUE(feed_id, guid))",
         "i"},
        {"CREATE TABLE articles (id INTEGER, feed_id INTEGER NOT NULL, guid TEXT NOT NULL, title"
         " TEXT, url TEXT, author TEXT, published TEXT, summary TEXT, content TEXT, is_read"
         " INTEGER NOT NULL DEFAULT 0, is_pinned INTEGER NOT NULL DEFAULT 0, highlight_color TEXT"
         " NOT NULL DEFAULT '', PRIMARY KEY (id, guid))",
         "1 + i / 3"},
    };
    for (const Case& c : cases) {
        const char* table = c.table;
        TempDir tmp;
        auto db = open_db(tmp / kDbFileName);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(table));
        ASSERT_TRUE(init_schema(*db));
        // Dates that sort otherwise without case; ids that repeat in threes.
        ASSERT_TRUE(
            db->exec("INSERT INTO categories (id, name) VALUES (1, 'c');"
                     "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'f', 'u');"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                     " INSERT INTO articles (id, feed_id, guid, title, published) SELECT " +
                     std::string(c.id) +
                     ", 1, 'g' || i, 'match', CASE i % 3 WHEN 0 THEN 'a' || i WHEN 1 THEN 'B' || i"
                     " ELSE 'c' || i END FROM n"));
        asio::thread_pool pool(4);
        ScanHelpers h;
        h.open = [f = tmp / kDbFileName] { return open_existing_db(f); };
        h.post = [&pool](std::function<void()> task) { asio::post(pool, std::move(task)); };
        h.threads = 4;
        h.rows_per_range = 5;
        auto list = scan_articles(*db, false, ListKind::all, 0, "match", text_encoder(), h);
        ASSERT_TRUE(list) << table;
        EXPECT_EQ(joined(*list), reference(*db, "all", std::nullopt, "match")) << table;
        pool.join();
    }
}

// Helpers that never start, start only after the scan, or cannot open a connection leave
// their share to the caller's thread.
TEST_F(ScanTest, HelpersThatFailOrStartLateChangeNothing) {
    random_library(13, 1200, false);
    const std::string want = reference(db, "all", std::nullopt, "e");

    ScanHelpers never = helpers(6);
    never.post = [](std::function<void()>) {};
    EXPECT_EQ(scanned("all", std::nullopt, "e", never), want);

    std::vector<std::function<void()>> held;
    ScanHelpers late = helpers(6);
    late.post = [&](std::function<void()> task) { held.push_back(std::move(task)); };
    EXPECT_EQ(scanned("all", std::nullopt, "e", late), want);
    ASSERT_EQ(held.size(), 5u);
    for (auto& task : held) task();  // nothing left to take

    ScanHelpers closed = helpers(6);
    closed.open = [] { return open_existing_db("/nonexistent/feed_nook.db"); };
    EXPECT_EQ(scanned("all", std::nullopt, "e", closed), want);
}

TEST_F(ScanTest, InterruptionsEndEveryRange) {
    random_library(17, 3000, false);
    const ListScope all = parse_scope("all", std::nullopt);
    auto run = [&](Db& conn, const ScanHelpers& h, const EncoderFactory& encoder) {
        return scan_articles(conn, all.trash, all.kind, 0, "e", encoder, h);
    };

    // Cancelled before it starts, on one connection or on several.
    for (unsigned threads : {1u, 4u}) {
        ScanHelpers h = helpers(threads);
        h.cancelled = [] { return true; };
        auto conn = open_existing_db(file());
        auto r = run(*conn, h, text_encoder());
        ASSERT_FALSE(r) << threads;
        EXPECT_EQ(r.error().code, SQLITE_INTERRUPT);
    }

    // Cancelled once some rows are read: every range stops, and soon.
    {
        std::atomic<bool> cancel{false};
        std::atomic<int> rows{0};
        ScanHelpers h = helpers(4);
        h.cancelled = [&] { return cancel.load(); };
        auto conn = open_existing_db(file());
        auto r = run(*conn, h, [&](std::string& out) {
            return [&out, &cancel, &rows](const ArticleRowView& row) {
                if (++rows == 50) cancel.store(true);
                out += row_text(row);
            };
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, SQLITE_INTERRUPT);
        EXPECT_LT(rows.load(), 2000);
    }

    // The caller's connection interrupted while its own range runs stops the helpers too.
    // The helpers hold their first row until the caller's thread has read one, so the
    // caller always has a range of its own.
    {
        auto conn = open_existing_db(file());
        sqlite3* handle = conn->raw();
        const auto caller = std::this_thread::get_id();
        std::atomic<bool> interrupted{false};
        std::atomic<int> rows{0};
        auto r = run(*conn, helpers(4), [&](std::string& out) {
            return [&out, &interrupted, &rows, handle, caller](const ArticleRowView& row) {
                ++rows;
                if (std::this_thread::get_id() == caller) {
                    if (!interrupted.load()) sqlite3_interrupt(handle);
                    interrupted.store(true);
                }
                for (int i = 0; i < 10000 && !interrupted.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                out += row_text(row);
            };
        });
        ASSERT_TRUE(interrupted.load()) << "the caller's thread read no row";
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, SQLITE_INTERRUPT);
        EXPECT_LT(rows.load(), 1000);
    }

    // A cancel asked after the statements have ended changes nothing.
    {
        std::atomic<bool> done{false};
        ScanHelpers h = helpers(4);
        h.cancelled = [&] { return done.load(); };
        auto conn = open_existing_db(file());
        auto r = run(*conn, h, text_encoder());
        done.store(true);
        ASSERT_TRUE(r);
        EXPECT_EQ(joined(*r), reference(db, "all", std::nullopt, "e"));
    }
}
