#include "repo/db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "paths/data_dir.hpp"
#include "repo/articles_list.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor::repo;
using tidemoor::testing::TempDir;
using tidemoor::testing::write_file;

namespace {

std::vector<std::string> column_list(Db& db, const std::string& table) {
    auto st = db.prepare("SELECT name FROM pragma_table_info(?1)");
    st->bind(1, table);
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

// Collects the first column of every row. Callers that take element [0] need a query that surely
// yields a row, since an empty result gives an empty vector.
std::vector<std::string> strings(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().message;
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

// The detail column of each step of a statement's query plan.
std::vector<std::string> plan_of(Db& db, const std::string& sql) {
    // The plan is only described, not run, so parameters such as ?1 can stay unbound. A plan row
    // is id, parent, an unused column and the text, hence column 3.
    auto st = db.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(st) << sql << ": " << st.error().message;
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(3));
    return out;
}

// Reads the first row only; a query without rows fails the expectation. Aggregates such as
// COUNT(*) always give one row, even over an empty table.
int64_t scalar(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    EXPECT_TRUE(*st->step());
    return st->int64(0);
}

// Uses EXPECT because ASSERT cannot return from a function that has a result. The connection is
// moved out to the caller, who declares the TempDir first so that the Db is destroyed before the
// folder object.
Db fresh(const TempDir& tmp) {
    auto db = open_db(tmp / kDbFileName);
    EXPECT_TRUE(db);
    EXPECT_TRUE(init_schema(*db));
    return std::move(*db);
}

// A library as an early version wrote it: no pinning, colours, feed types or list indexes.
void write_old_file(const TempDir& tmp) {
    // The connection is local, so the tests open the file again as a later start of the program
    // would. A failed ASSERT here ends only this helper, not the test that called it.
    auto db = open_db(tmp / kDbFileName);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        "INSERT INTO schema_version VALUES (7);"
        "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
        "UNIQUE, position INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE feeds (id INTEGER PRIMARY KEY AUTOINCREMENT, category_id INTEGER NOT "
        "NULL REFERENCES categories(id) ON DELETE CASCADE, title TEXT NOT NULL, url TEXT NOT "
        "NULL UNIQUE, site_url TEXT, description TEXT, favicon_url TEXT, last_updated TEXT, "
        "position INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE articles (id INTEGER PRIMARY KEY AUTOINCREMENT, feed_id INTEGER NOT "
        "NULL REFERENCES feeds(id) ON DELETE CASCADE, guid TEXT NOT NULL, title TEXT, url "
        "TEXT, author TEXT, published TEXT, summary TEXT, content TEXT, is_read INTEGER NOT "
        "NULL DEFAULT 0, UNIQUE(feed_id, guid));"
        "CREATE TABLE trash_articles (id INTEGER PRIMARY KEY AUTOINCREMENT, orig_id INTEGER, "
        "trashed_at TEXT NOT NULL DEFAULT (datetime('now')), feed_id INTEGER NOT NULL "
        "REFERENCES feeds(id) ON DELETE CASCADE, guid TEXT, title TEXT);"
        "INSERT INTO categories (name) VALUES ('c');"
        "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f', 'http://f');"
        "INSERT INTO articles (feed_id, guid, title) VALUES (1, 'g', 't');"));
}

}  // namespace

// Pins the complete layout of a new file. A column or index added to the schema has to be added
// here too, in the position where init_schema creates it.
TEST(Schema, NewFile) {
    TempDir tmp;
    Db db = fresh(tmp);
    // Ordering by rowid lists the objects in the order they were created. The filter leaves out
    // SQLite's own entries, such as the sequence table of AUTOINCREMENT and the automatic indexes
    // behind UNIQUE.
    EXPECT_EQ(strings(db,
                      "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                      "ORDER BY rowid"),
              (std::vector<std::string>{
                  "schema_version", "categories", "feeds", "articles", "trash_articles",
                  "trash_articles_feed", "feed_icons", "deleted_articles", "settings",
                  "articles_list", "articles_feed_list", "articles_feed_read", "feeds_category",
                  "trash_articles_list", "trash_articles_feed_list", "feed_http_cache"}));
    EXPECT_EQ(column_list(db, "categories"),
              (std::vector<std::string>{"id", "name", "position", "is_expanded"}));
    EXPECT_EQ(
        column_list(db, "feeds"),
        (std::vector<std::string>{"id", "category_id", "title", "url", "site_url", "description",
                                  "favicon_url", "last_updated", "position", "feed_type"}));
    const std::vector<std::string> article_cols{
        "id",        "feed_id",         "guid",       "title",   "url",
        "author",    "published",       "summary",    "content", "is_read",
        "is_pinned", "highlight_color", "categories", "tags"};
    EXPECT_EQ(column_list(db, "articles"), article_cols);
    auto trash = column_list(db, "trash_articles");
    // The trash has four leading columns of its own, then the article columns other than id and
    // feed_id: 4 + (14 - 2) = 16.
    ASSERT_EQ(trash.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(trash.begin(), trash.begin() + 4),
              (std::vector<std::string>{"id", "orig_id", "trashed_at", "feed_id"}));
    EXPECT_EQ(trash.back(), "tags");
    EXPECT_EQ(column_list(db, "feed_icons"),
              (std::vector<std::string>{"feed_id", "mime", "data", "fetched_at"}));
    EXPECT_EQ(column_list(db, "deleted_articles"),
              (std::vector<std::string>{"feed_id", "guid", "deleted_at"}));
    EXPECT_EQ(column_list(db, "feed_http_cache"),
              (std::vector<std::string>{"feed_id", "url", "feed_type", "item_limit", "etag",
                                        "last_modified"}));
    // Trash columns drop NOT NULL but keep type and default.
    auto st = db.prepare(
        "SELECT type, \"notnull\", dflt_value FROM pragma_table_info('trash_articles') "
        "WHERE name='is_read'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "INTEGER");
    // NOT NULL is dropped while the default stays, so a trash row may leave is_read out and still
    // reads as 0.
    EXPECT_EQ(st->int64(1), 0);
    EXPECT_EQ(st->text(2), "0");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM schema_version"), 1);
    // A new file is stamped 1, whereas the old file further down keeps its 7. The number therefore
    // does not tell which columns a file has.
    EXPECT_EQ(scalar(db, "SELECT version FROM schema_version"), 1);
    EXPECT_EQ(strings(db, "SELECT key || '=' || value FROM settings ORDER BY rowid"),
              (std::vector<std::string>{"refresh_interval_minutes=60", "auto_refresh_on_startup=1",
                                        "max_articles_per_feed=100", "confirm_delete_article=1",
                                        "all_feeds_expanded=1", "language="}));
    // The journal mode is stored in the file, but foreign key enforcement belongs to the
    // connection and has to be switched on at each opening. Without it the ON DELETE CASCADE
    // clauses would do nothing.
    EXPECT_EQ(strings(db, "PRAGMA journal_mode")[0], "wal");
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
}

// init_schema runs on files already in use, so it may fill gaps but must not overwrite. The test
// changes one setting and deletes another: the changed value has to survive and the deleted key
// has to come back.
TEST(Schema, SecondRunChangesNothing) {
    TempDir tmp;
    Db db = fresh(tmp);
    ASSERT_TRUE(
        db.exec("UPDATE settings SET value='0' WHERE key='max_articles_per_feed';"
                "DELETE FROM settings WHERE key='language'"));
    // Compares the stored CREATE texts and not just the names, because ALTER TABLE ADD COLUMN
    // rewrites the text of its table. A needless second migration would show up here.
    auto before = strings(db, "SELECT sql FROM sqlite_master ORDER BY rowid");
    ASSERT_TRUE(init_schema(db));
    EXPECT_EQ(strings(db, "SELECT sql FROM sqlite_master ORDER BY rowid"), before);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM schema_version"), 1);
    EXPECT_EQ(strings(db, "SELECT value FROM settings WHERE key='max_articles_per_feed'")[0], "0");
    EXPECT_EQ(strings(db, "SELECT value FROM settings WHERE key='language'")[0], "");
}

// The old file already holds a category, a feed and an article, so this also checks which values
// existing rows get for the added columns.
TEST(Schema, MigratesAnOldFileWithRows) {
    TempDir tmp;
    write_old_file(tmp);
    auto db = open_db(tmp / kDbFileName);
    ASSERT_TRUE(init_schema(*db));
    EXPECT_EQ(column_list(*db, "categories").back(), "is_expanded");
    EXPECT_EQ(column_list(*db, "feeds").back(), "feed_type");
    auto cols = column_list(*db, "articles");
    // ADD COLUMN appends, so the four newer columns stand at the end in the same order as in a new
    // file. Code that reads by position sees one layout for both.
    EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
              (std::vector<std::string>{"is_pinned", "highlight_color", "categories", "tags"}));
    // In SQL, joining anything with NULL gives NULL. One comparison thus proves that none of the
    // four new values in the old row is NULL.
    EXPECT_EQ(strings(*db,
                      "SELECT is_pinned || '|' || highlight_color || '|' || categories || "
                      "'|' || tags FROM articles")[0],
              "0|||");
    EXPECT_EQ(strings(*db, "SELECT feed_type FROM feeds")[0], "rss");
    EXPECT_EQ(scalar(*db, "SELECT is_expanded FROM categories"), 1);
    // The version row is left as it was found, neither raised nor doubled.
    EXPECT_EQ(scalar(*db, "SELECT version FROM schema_version"), 7);
    // The old trash table knew only guid and title of the article columns. The others are added
    // from the articles table, giving the same 16 columns as in a new file.
    EXPECT_EQ(column_list(*db, "trash_articles").size(), 16u);
    EXPECT_EQ(scalar(*db,
                     "SELECT \"notnull\" FROM pragma_table_info('trash_articles') WHERE "
                     "name='highlight_color'"),
              0);
}

// The lists walk their own indexes, also in a file written before the indexes existed: every
// step of each plan names an index, and the lists of everything and of a feed need no sort.
TEST(Schema, ListPlansUseTheListIndexesOfAnOldFile) {
    TempDir tmp;
    write_old_file(tmp);
    auto db = open_db(tmp / kDbFileName);
    ASSERT_TRUE(init_schema(*db));
    struct Case {
        bool trash;
        ListKind kind;
        // The expected detail texts in plan order. They are SQLite's own wording, so another
        // SQLite release may phrase them differently without any index being lost.
        std::vector<std::string> plan;
    };
    const std::string unread =
        "SELECT COUNT(*) FROM articles a WHERE a.feed_id = ?1 AND a.is_read = 0";
    // COVERING means that the index holds every column the query reads, so the table itself is not
    // visited. Only the category lists may sort: each feed's part comes ordered from the index,
    // but the parts of several feeds still have to be merged.
    const Case cases[] = {
        {false, ListKind::all, {"SCAN a USING COVERING INDEX articles_list"}},
        {false,
         ListKind::category,
         {"SEARCH f USING COVERING INDEX feeds_category (category_id=?)",
          "SEARCH a USING COVERING INDEX articles_feed_list (feed_id=?)",
          "USE TEMP B-TREE FOR ORDER BY"}},
        {false, ListKind::feed, {"SEARCH a USING COVERING INDEX articles_feed_list (feed_id=?)"}},
        {true, ListKind::all, {"SCAN a USING COVERING INDEX trash_articles_list"}},
        {true,
         ListKind::category,
         {"SEARCH f USING COVERING INDEX feeds_category (category_id=?)",
          "SEARCH a USING COVERING INDEX trash_articles_feed_list (feed_id=?)",
          "USE TEMP B-TREE FOR ORDER BY"}},
        {true,
         ListKind::feed,
         {"SEARCH a USING COVERING INDEX trash_articles_feed_list (feed_id=?)"}},
    };
    for (const auto& c : cases) {
        const std::string sql = article_list_sql(c.trash, c.kind, false);
        EXPECT_EQ(plan_of(*db, sql), c.plan) << sql;
    }
    // Both conditions must appear in the brackets. With feed_id alone, the count would step
    // through all articles of the feed, read ones included.
    EXPECT_EQ(plan_of(*db, unread),
              (std::vector<std::string>{
                  "SEARCH a USING COVERING INDEX articles_feed_read (feed_id=? AND is_read=?)"}));
}

// init_schema builds the missing trash columns from whatever the articles table declares, so
// names, types and defaults found in the file end up in new SQL. The odd columns here check that
// each is carried over as data or left out, and that start-up still succeeds.
TEST(Schema, CraftedArticlesTableCannotInjectIntoTrash) {
    TempDir tmp;
    {
        auto db = open_db(tmp / kDbFileName);
        ASSERT_TRUE(db->exec(
            "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
            "UNIQUE, position INTEGER NOT NULL DEFAULT 0, is_expanded INTEGER NOT NULL DEFAULT "
            "1);"
            "CREATE TABLE feeds (id INTEGER PRIMARY KEY AUTOINCREMENT, category_id INTEGER NOT "
            "NULL, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE, site_url TEXT, description "
            "TEXT, favicon_url TEXT, last_updated TEXT, position INTEGER NOT NULL DEFAULT 0, "
            "feed_type TEXT NOT NULL DEFAULT 'rss');"
            // A quoted type that reads like a constraint, an expression default and an
            // upper-case twin of a column the trash already has.
            "CREATE TABLE articles (id INTEGER PRIMARY KEY AUTOINCREMENT, feed_id INTEGER NOT "
            "NULL, guid TEXT NOT NULL, \"evil\" \"TEXT CHECK(0)\", stamp TEXT DEFAULT "
            "(datetime('now')), FEED_ID2 INTEGER, \"we\"\"ird\" TEXT DEFAULT 'x', "
            "UNIQUE(feed_id, guid));"
            "CREATE TABLE trash_articles (id INTEGER PRIMARY KEY AUTOINCREMENT, orig_id INTEGER, "
            "trashed_at TEXT NOT NULL DEFAULT (datetime('now')), feed_id INTEGER NOT NULL, "
            "feed_id2 INTEGER);"));
    }
    auto db = open_db(tmp / kDbFileName);
    auto r = init_schema(*db);
    ASSERT_TRUE(r) << r.error().message;
    auto trash = column_list(*db, "trash_articles");
    EXPECT_NE(std::find(trash.begin(), trash.end(), "evil"), trash.end());
    // The default of this column is an expression, which ADD COLUMN can refuse. The column must
    // arrive all the same.
    EXPECT_NE(std::find(trash.begin(), trash.end(), "stamp"), trash.end());
    // SQL writes a quote inside a quoted name twice, so \"we\"\"ird\" in the statement is the name
    // we\"ird here.
    EXPECT_NE(std::find(trash.begin(), trash.end(), "we\"ird"), trash.end());
    // SQLite compares column names without regard to case, so adding FEED_ID2 beside feed_id2
    // would fail as a duplicate and take the whole migration with it. std::count does regard case
    // and finds only the upper-case spelling.
    EXPECT_EQ(std::count(trash.begin(), trash.end(), "FEED_ID2"), 0);  // twin of feed_id2
    // The quoted type did not become a CHECK constraint: a row goes in.
    EXPECT_TRUE(
        db->exec("INSERT INTO categories (name) VALUES ('c');"
                 "INSERT INTO feeds (category_id, title, url) VALUES (1, 't', 'u');"
                 "INSERT INTO trash_articles (feed_id, evil) VALUES (1, 'v')"));
    // The row gave no value for this column, so the x comes from the default copied along with it.
    EXPECT_EQ(strings(*db, "SELECT \"we\"\"ird\" FROM trash_articles")[0], "x");
    // And start-up keeps working on that file.
    EXPECT_TRUE(init_schema(*db));
}

TEST(Schema, FailedMigrationRollsBack) {
    TempDir tmp;
    {
        auto db = open_db(tmp / kDbFileName);
        // A view where the feeds table belongs makes its ALTER TABLE fail.
        ASSERT_TRUE(
            db->exec("CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT);"
                     "CREATE VIEW feeds AS SELECT 1 AS id;"));
    }
    auto db = open_db(tmp / kDbFileName);
    auto r = init_schema(*db);
    ASSERT_FALSE(r);
    // Schema changes in SQLite belong to the transaction like any other write. Neither an added
    // categories column nor the schema_version table may remain, or the next start would meet a
    // half-migrated file.
    EXPECT_EQ(column_list(*db, "categories"), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name='schema_version'"), 0);
}

TEST(OpenDb, ErrorsAreTheDatabaseTexts) {
    TempDir tmp;
    // SQLite opens a file lazily and notices a bad header only at the first read. open_db
    // therefore has to touch the content before it reports success.
    write_file(tmp / "feed_nook.db", std::string(4096, 'x'));
    auto db = open_db(tmp / "feed_nook.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "file is not a database");
    // SQLite creates a missing file but not the folders above it.
    auto missing = open_db(tmp / "no" / "such" / "feed_nook.db");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "unable to open database file");
    EXPECT_FALSE(open_existing_db(tmp / "absent.db"));
    // A failed look for an existing library must not leave an empty file behind, which a later
    // open would take for a library.
    EXPECT_FALSE(std::filesystem::exists(tmp / "absent.db"));
}

TEST(Settings, LookupWithDefault) {
    TempDir tmp;
    Db db = fresh(tmp);
    ASSERT_TRUE(db.exec("INSERT INTO settings VALUES ('n', NULL), ('e', ''), ('b', x'35')"));
    // A stored NULL counts as absent and gives the default, while a value that is present wins
    // over it.
    EXPECT_EQ(*get_setting_or(db, "n", "d"), "d");
    EXPECT_EQ(*get_setting_or(db, "e", "d"), "");
    EXPECT_EQ(*get_setting_or(db, "absent", "d"), "d");
    EXPECT_EQ(*get_setting_or(db, "max_articles_per_feed", "d"), "100");
    // A value of the wrong type is an error and not a reason to fall back to the default.
    EXPECT_FALSE(get_setting_or(db, "b", "d"));  // a blob is no text
}

TEST(Sql, QuoteIdent) {
    EXPECT_EQ(quote_ident("a"), "\"a\"");
    // The inner quote is doubled and a pair is put around the whole, so the three characters a\"b
    // become six.
    EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(quote_ident(""), "\"\"");
}

TEST(Transactions, TwoConnectionsWritingAtOnceNeverSeeLocked) {
    TempDir tmp;
    { fresh(tmp); }
    // This connection is a temporary and is gone at the end of the statement, before the writers
    // open theirs.
    ASSERT_TRUE(open_db(tmp / kDbFileName)->exec("CREATE TABLE t (n INTEGER)"));
    // Both threads add to it, so it has to be atomic.
    std::atomic<int> failures{0};
    auto writer = [&] {
        // Each thread opens a connection of its own; the test is about locks between connections,
        // not about sharing one.
        auto db = open_db(tmp / kDbFileName);
        for (int i = 0; i < 200; ++i) {
            // Read first, then write: the pattern that fails at once in a deferred transaction.
            auto r = in_transaction(*db, [](Db& c) -> DbResult<void> {
                // In WAL mode a transaction that has read cannot turn into a writer once another
                // connection has committed; SQLite then fails immediately instead of waiting.
                // in_transaction must therefore take the write lock at its start, before this
                // read.
                auto st = c.prepare("SELECT COUNT(*) FROM t");
                if (!st) return std::unexpected(st.error());
                if (auto s = st->step(); !s) return std::unexpected(s.error());
                int64_t n = st->int64(0);
                auto ins = c.prepare("INSERT INTO t VALUES (?1)");
                ins->bind(1, n);
                return ins->run();
            });
            if (!r) ++failures;
        }
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    auto check = open_db(tmp / kDbFileName);
    // Two writers with 200 inserts each: a lost or repeated transaction would change the 400.
    EXPECT_EQ(scalar(*check, "SELECT COUNT(*) FROM t"), 400);
}

TEST(Transactions, RolledBackUnlessCommitted) {
    TempDir tmp;
    Db db = fresh(tmp);
    auto r = in_transaction(db, [](Db& c) -> DbResult<void> {
        if (auto e = c.exec("INSERT INTO categories (name) VALUES ('a')"); !e) return e;
        return c.exec("INSERT INTO categories (name) VALUES ('a')");  // UNIQUE fails
    });
    ASSERT_FALSE(r);
    // The text is that of the failed INSERT, so it has to be kept before the rollback runs on the
    // same connection and replaces the last error.
    EXPECT_EQ(r.error().message, "UNIQUE constraint failed: categories.name");
    // The first INSERT had succeeded, so a count of 0 shows that it was undone as well.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM categories"), 0);
    // BEGIN fails inside an open transaction, which makes this a test for one left behind.
    EXPECT_TRUE(db.exec("BEGIN; COMMIT"));  // no transaction left open
}

TEST(DbPath, FollowsTheConfiguredFolderOfTheMoment) {
    TempDir tmp;
    tidemoor::platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (tmp / "local").string();
    tidemoor::paths::Paths paths(env);
    tidemoor::paths::set_process_paths(&paths);
    // The process-wide pointer refers to a local object. The guard is declared after paths and so
    // is destroyed before it, also when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { tidemoor::paths::set_process_paths(nullptr); }
    } restore;

    EXPECT_EQ(db_path(), paths.default_base_dir() / kDbFileName);
    ASSERT_TRUE(paths.set_configured_data_dir((tmp / "moved").string()));
    // db_path has to work out the folder at each call; a result remembered from the first call
    // would fail here.
    EXPECT_EQ(db_path(), tmp / "moved" / kDbFileName);
    ASSERT_TRUE(paths.set_configured_data_dir(""));
    EXPECT_EQ(db_path(), paths.default_base_dir() / kDbFileName);
}

// Commits that each add a few pages to a log that never starts over (the hand-off here does
// not checkpoint, as while other connections keep writing): a checkpoint falls due once per
// 1000 pages of growth, not at every commit past the first 1000.
TEST(Checkpoints, DueOncePerThousandPagesOfLog) {
    TempDir tmp;
    { fresh(tmp); }
    // Closing the last connection of a WAL database folds the log into the file and removes it, so
    // the growth counted below begins with this connection.
    auto db = open_db(tmp / kDbFileName);
    ASSERT_TRUE(db);
    int due = 0;
    const CheckpointHandoff count{[](void* n) { ++*static_cast<int*>(n); }, &due};
    hand_off_checkpoints(*db, &count);
    ASSERT_TRUE(db->exec("CREATE TABLE t (b BLOB)"));
    auto ins = db->prepare("INSERT INTO t VALUES (zeroblob(3000))");
    ASSERT_TRUE(ins);
    const int commits = 1500;
    // Outside a transaction each run is a commit of its own. The statement is reset before it is
    // run again.
    for (int i = 0; i < commits; ++i) {
        ins->reset();
        ASSERT_TRUE(ins->run());
    }
    // A WAL file is a 32 byte header followed by frames of a 24 byte header and one page. With
    // 4096 byte pages, a file of 10300032 bytes holds (10300032 - 32) / 4120 = 2500 frames. It is
    // measured while the connection is open, since closing would remove the log.
    const auto page = static_cast<uintmax_t>(scalar(*db, "PRAGMA page_size"));
    const auto frames =
        (std::filesystem::file_size(tmp / (std::string(kDbFileName) + "-wal")) - 32) / (page + 24);
    // Makes sure that the log passes the threshold more than once; otherwise a hand-off that fires
    // a single time would pass too.
    ASSERT_GT(frames, 2000u);
    // The division rounds down, so 2500 frames mean 2 calls. A hand-off at every commit beyond the
    // first 1000 frames would give hundreds.
    EXPECT_EQ(static_cast<uintmax_t>(due), frames / 1000)
        << frames << " pages, " << commits << " commits";

    // The real checkpoint copies the log into the file.
    const auto before = std::filesystem::file_size(tmp / kDbFileName);
    ASSERT_TRUE(checkpoint_passive(*db));
    // Until now the inserted rows were only in the log, so the database file has to grow by more
    // than 1000 pages.
    EXPECT_GT(std::filesystem::file_size(tmp / kDbFileName), before + 1000 * page);
}

TEST(KeptStatements, ReusedResetAndNeverSharedAtOnce) {
    TempDir tmp;
    Db db = fresh(tmp);
    ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
    const char* sql = "SELECT COUNT(*) FROM t WHERE n >= ?1";
    // Only compared, never used to run anything: it tells whether a later Stmt wraps the same
    // SQLite statement.
    sqlite3_stmt* first = nullptr;
    {
        auto st = db.prepare_kept(sql);
        ASSERT_TRUE(st);
        // Of the rows 1, 2 and 3, two are at least 2, hence the count of 2 below.
        st->bind(1, int64_t{2});
        ASSERT_TRUE(*st->step());  // left in the middle of its rows
        EXPECT_EQ(st->int64(0), 2);
        first = st->raw();
        // A second use while the first is alive gets a statement of its own.
        auto other = db.prepare_kept(sql);
        ASSERT_TRUE(other);
        EXPECT_NE(other->raw(), first);
    }
    // The schema changes under the kept statement: it is prepared again by SQLite.
    ASSERT_TRUE(db.exec("ALTER TABLE t ADD COLUMN m TEXT; INSERT INTO t (n) VALUES (4)"));
    // Both handles ended with the block above, so the first statement is free to be handed out
    // again.
    auto again = db.prepare_kept(sql);
    ASSERT_TRUE(again);
    // SQLite prepares it anew inside the same handle after the schema change, so the pointer stays
    // equal.
    EXPECT_EQ(again->raw(), first);
    // Reset, with the earlier binding cleared: NULL matches no row.
    ASSERT_TRUE(*again->step());
    // Had the old binding of 2 survived, the rows 2, 3 and 4 would count and this would be 3.
    EXPECT_EQ(again->int64(0), 0);
    // Gives the statement back before the transaction and the close, so no handle of the test
    // outlives the connection.
    again = Stmt();
    // No statement is left running: a write transaction begins and commits.
    EXPECT_TRUE(db.exec("BEGIN IMMEDIATE; DELETE FROM t; COMMIT"));
    db.close();
}
