// export_db, validate_db and import_db through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "../fetch/refresh_support.hpp"
#include "support/file_limit.hpp"
#include "support/hostile_files.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

// A library file of its own, made with plain SQL.
void make_db(const fs::path& file, const std::string& sql) {
    // sqlite3_open makes a missing file but not a missing folder, hence this line. An existing
    // file is opened and changed, so the tests also use this helper to edit an exported copy, and
    // SQL that creates a table fails on a second run over one file.
    fs::create_directories(file.parent_path());
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << sql;
    sqlite3_free(msg);
    sqlite3_close(h);
}

// The program's own library with some content, exported from a fresh app.
void sample_library(TestApp& app) {
    // The ids are fixed because the tests name them: the articles get 1 to 3, so `id > 3` finds
    // what a merge added, and `id > 2` does the same for feeds. Merged into an empty library this
    // content counts as 2 categories, 2 feeds and 3 articles. Run it once, on a fresh app.
    app.exec(
        "INSERT INTO categories (id, name, position) VALUES (1, 'News', 1), (2, 'Tech', 2);"
        "INSERT INTO feeds (id, category_id, title, url, feed_type) VALUES"
        " (1, 1, 'A', 'https://a/', 'rss'), (2, 2, 'B', 'https://b/sitemap.xml', 'sitemap');"
        "INSERT INTO articles (feed_id, guid, title, is_read, is_pinned, highlight_color) VALUES"
        " (1, 'a1', 'one', 1, 0, ''), (1, 'a2', 'two', 0, 1, 'red'), (2, 'b1', 'three', 0, 0, '')");
}

// Columns are joined by commas and a semicolon ends each row: two rows of two columns read
// 1,News;2,Tech; and no rows give an empty string. A statement that cannot be prepared gives its
// message in angle brackets; an error while stepping ends the text just as the last row does.
std::string rows(TestApp& app, const std::string& sql) {
    return app.state().database.with([&](DbSlot& slot) {
        auto st = std::get<repo::Db>(slot).prepare(sql);
        if (!st) return "<" + st.error().message + ">";
        std::string out;
        while (st->step().value_or(false)) {
            for (int i = 0; i < st->column_count(); ++i) out += (i ? "," : "") + st->text(i);
            out += ";";
        }
        return out;
    });
}

// Three lists joined by |, sorted so that two libraries with the same content give the same text.
// Article ids, tombstones, the trash and the HTTP cache are not part of it, so equal states say
// nothing about those.
std::string library_state(TestApp& app) {
    return rows(app, "SELECT id, name FROM categories ORDER BY id") + "|" +
           rows(app, "SELECT id, category_id, title, url, feed_type FROM feeds ORDER BY id") + "|" +
           rows(app,
                "SELECT feed_id, guid, title, is_read, is_pinned, highlight_color FROM articles "
                "ORDER BY feed_id, guid");
}

// A success is the object with the counts cats, feeds and arts, a failure the error value, so a
// test tells them apart by comparing with an object or by asking is_string().
json merge(TestApp& app, const fs::path& file) {
    auto r = app.call("import_db", {{"path", file.string()}, {"mode", "merge"}});
    return r ? std::get<json>(*r) : r.error().value;
}

}  // namespace

TEST(ExportDb, ReplacesAnOldFileAndItsCompanionsAndTheCopyImports) {
    TestApp app;
    sample_library(app);
    fs::path out = app.dir() / "backup" / "lib.db";
    // A real database with two stale companions. An old -wal that outlived the export could be
    // read by SQLite as the log of the new file, so the export has to clear all three names.
    make_db(out, "CREATE TABLE stale (x)");
    write_file(out.string() + "-wal", "stale wal");
    write_file(out.string() + "-shm", "stale shm");
    EXPECT_EQ(app.call_ok("export_db", {{"path", out.string()}}), nullptr);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out.parent_path()))
        names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"lib.db"}));
    EXPECT_EQ(app.call_ok("validate_db", {{"path", out.string()}}), nullptr);

    fs::path fresh = app.dir() / "new" / "folder" / "copy.db";
    EXPECT_EQ(app.call_ok("export_db", {{"path", fresh.string()}}), nullptr);
    TestApp other;
    EXPECT_EQ(merge(other, fresh), (json{{"cats", 2}, {"feeds", 2}, {"arts", 3}}));
    TestApp replaced;
    EXPECT_EQ(replaced.call_ok("import_db", {{"path", out.string()}, {"mode", "replace"}}),
              nullptr);
    EXPECT_EQ(library_state(replaced), library_state(app));
}

TEST(ExportDb, TheOpenLibraryIsRefusedWhateverTheSpelling) {
    TestApp app;
    sample_library(app);
    const fs::path live = app.state().db_file;
    // A symlinked folder, a hard link and a symlink name the same file in ways that a comparison
    // of texts misses. The -wal and -shm names are refused as well, because writing there would
    // destroy the open library's log and its index.
    fs::create_directory_symlink(live.parent_path(), app.dir() / "link");
    fs::create_hard_link(live, app.dir() / "hard.db");
    fs::create_symlink(live, app.dir() / "sym.db");
    const std::string before = library_state(app);
    const std::string targets[] = {
        live.string(),
        live.string() + "-wal",
        live.string() + "-shm",
        (app.dir() / "link" / "feed_nook.db").string(),
        (live.parent_path() / "." / ".." / live.parent_path().filename() / "feed_nook.db").string(),
        (app.dir() / "hard.db").string(),
        (app.dir() / "sym.db").string(),
        // The target itself is new, but its companion would be the live library.
        fs::path(live.string() + "-wal").string().substr(0, live.string().size()),
    };
    for (const auto& t : targets) {
        EXPECT_EQ(app.call_err("export_db", {{"path", t}}),
                  "destinazione non valida: è la libreria aperta o uno dei suoi file")
            << t;
        EXPECT_EQ(library_state(app), before) << t;
    }
    // The log must still be there, the file intact and the connection able to write: a refusal
    // that came after a first deletion would show here.
    EXPECT_TRUE(fs::exists(live.string() + "-wal"));
    EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
    app.exec("INSERT INTO categories (name) VALUES ('still writable')");
}

TEST(ExportDb, ADiskFullExportLeavesThePreviousTarget) {
    TestApp app;
    app.exec("INSERT INTO categories (id, name) VALUES (1, 'c')");
    // 100 rows of 1,000 hex characters make at least 100,000 bytes, well past the 16,384 allowed
    // below, so the export breaks off before it is complete.
    for (int i = 0; i < 100; ++i)
        app.exec("INSERT INTO feeds (category_id, title, url, description) VALUES (1, 't', 'u" +
                 std::to_string(i) + "', hex(randomblob(500)))");
    fs::path out = app.dir() / "out" / "lib.db";
    write_file(out, "previous");
    json error;
    {
        FileSizeLimit limit(16 * 1024);
        error = app.call_err("export_db", {{"path", out.string()}});
    }
    EXPECT_FALSE(error.get<std::string>().empty());
    EXPECT_EQ(read_text(out), "previous");
    // One entry means that the failed export took its partial file away with it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()),
              1);
}

TEST(ValidateDb, TellsALibraryFromOtherFiles) {
    TestApp app;
    const fs::path d = app.dir();
    write_file(d / "text.txt", "just some words, nothing more, long enough to be read\n");
    // The length is passed because the literal contains zero bytes, at which a constructor from a
    // plain char pointer would stop.
    write_file(d / "image.png",
               std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02", 24) +
                   std::string(100, '\0'));
    // SQLite takes a file of no bytes for an empty database, so this one opens and fails for its
    // missing tables: the answer is "invalid", not that it is no database.
    write_file(d / "empty.db", "");
    make_db(d / "nofeeds.db", "CREATE TABLE categories (id); CREATE TABLE articles (id)");
    // SQLite itself ignores the case of table names, but the check does not: Feeds is not feeds.
    make_db(d / "Feeds.db",
            "CREATE TABLE categories (id); CREATE TABLE Feeds (id); CREATE TABLE articles (id)");
    make_db(d / "ok.db",
            "CREATE TABLE categories (id); CREATE TABLE feeds (id); CREATE TABLE articles (id);"
            "CREATE VIEW v AS SELECT 1");
    struct Case {
        std::string path;
        std::string expected;  // "" for success
    };
    // The three tables are enough: their columns are not looked at and a view is allowed (ok.db).
    // The path with a zero byte inside must fail as a whole; cut at the zero it would name ok.db
    // and pass.
    const Case cases[] = {
        {(d / "text.txt").string(), "file is not a database"},
        {(d / "image.png").string(), "file is not a database"},
        {(d / "empty.db").string(), "invalid"},
        {(d / "nofeeds.db").string(), "invalid"},
        {(d / "Feeds.db").string(), "invalid"},
        {(d / "missing.db").string(), "unable to open database file"},
        {(d / "ok.db").string() + std::string(1, '\0') + "x", "unable to open database file"},
        {(d / "ok.db").string(), ""},
    };
    for (const auto& c : cases) {
        // Validation must leave the bytes alone, and the check after the loop adds that it does
        // not create a missing file, as a plain sqlite3_open would.
        std::string before = fs::exists(c.path) ? read_text(c.path) : "";
        auto r = app.call("validate_db", {{"path", c.path}});
        EXPECT_EQ(r ? json("") : r.error().value, c.expected) << c.path;
        if (fs::exists(c.path)) {
            EXPECT_EQ(read_text(c.path), before) << c.path;
        }
    }
    EXPECT_FALSE(fs::exists(d / "missing.db"));
}

TEST(ImportDbReplace, DropsTriggersAndViewsAndMigratesAnOlderSchema) {
    TestApp app;
    sample_library(app);
    fs::path src = app.dir() / "old.db";
    // An older library: no feed_type, is_pinned, highlight_color, categories or tags; small pages.
    make_db(
        src,
        "PRAGMA page_size = 1024;"
        "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
        " position INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE feeds (id INTEGER PRIMARY KEY AUTOINCREMENT, category_id INTEGER NOT NULL,"
        " title TEXT NOT NULL, url TEXT NOT NULL UNIQUE, site_url TEXT, description TEXT,"
        " favicon_url TEXT, last_updated TEXT, position INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE articles (id INTEGER PRIMARY KEY AUTOINCREMENT, feed_id INTEGER NOT NULL,"
        " guid TEXT NOT NULL, title TEXT, url TEXT, author TEXT, published TEXT, summary TEXT,"
        " content TEXT, is_read INTEGER NOT NULL DEFAULT 0, UNIQUE(feed_id, guid));"
        "INSERT INTO categories (id, name) VALUES (7, 'Old');"
        "INSERT INTO feeds (id, category_id, title, url) VALUES (9, 7, 'O', 'https://o/');"
        "INSERT INTO articles (feed_id, guid, title) VALUES (9, 'o1', 'old one');"
        "CREATE TRIGGER \"tr\"\"q\" AFTER INSERT ON categories BEGIN DELETE FROM feeds; END;"
        "CREATE VIEW \"v\"\"iew\" AS SELECT * FROM feeds;");
    // Kept for the comparison below: the source has pages of 1024 bytes, and the library must keep
    // its own size after taking over the source's content.
    const std::string page_size = rows(app, "PRAGMA page_size");
    // "Merge" with a capital is not the merge mode: the call replaces the library, as the null
    // answer and the state below show. The quotes inside the names of the trigger and the view
    // mean that both must be escaped when they are dropped.
    EXPECT_EQ(app.call_ok("import_db", {{"path", src.string()}, {"mode", "Merge"}}), nullptr);
    EXPECT_EQ(rows(app, "PRAGMA page_size"), page_size);
    EXPECT_EQ(rows(app, "SELECT name FROM sqlite_master WHERE type IN ('trigger','view')"), "");
    // The values that the old schema lacked come from the migration: rss as the feed type, 0 for
    // pinned and an empty colour.
    EXPECT_EQ(library_state(app), "7,Old;|9,7,O,https://o/,rss;|9,o1,old one,0,0,;");
    EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
    // The library goes on working with the current schema (the trigger would have emptied feeds).
    app.exec("INSERT INTO categories (name) VALUES ('new')");
    EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM feeds"), "1;");
    EXPECT_EQ(app.call_ok("set_articles_pinned", {{"ids", {1}}, {"pinned", true}}), nullptr);
}

TEST(ImportDbReplace, AFailingFileLeavesTheLibraryUnchanged) {
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    // Categories and articles have the columns they need, so the failure of a case comes from what
    // it adds to this base.
    const std::string base =
        "CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT, position INTEGER, is_expanded "
        "INTEGER);"
        "CREATE TABLE articles (id INTEGER PRIMARY KEY, feed_id INTEGER, guid TEXT, title TEXT, "
        "url TEXT,"
        " author TEXT, published TEXT, summary TEXT, content TEXT, is_read INTEGER, is_pinned "
        "INTEGER,"
        " highlight_color TEXT, categories TEXT, tags TEXT);";
    struct Case {
        const char* name;
        std::string sql;
        const char* error_part;
    };
    // The first case carries a schema_version table whose CHECK rejects the version that the
    // schema step writes, so the import fails in the middle of the migration. The second lacks
    // columns of feeds, and the message has to name the table and the column.
    const Case cases[] = {
        {"schema step fails",
         base + "CREATE TABLE feeds (id INTEGER PRIMARY KEY, category_id, title, url, site_url,"
                " description, favicon_url, last_updated, position, feed_type);"
                "CREATE TABLE schema_version (version INTEGER CHECK (version > 5));",
         "CHECK constraint failed"},
        {"a needed column is missing",
         base + "CREATE TABLE feeds (id INTEGER PRIMARY KEY, category_id, title, url);",
         "manca la colonna feeds."},
        {"not a library", "CREATE TABLE other (x)", "invalid"},
    };
    for (const auto& c : cases) {
        fs::path src = app.dir() / (std::string(c.name) + ".db");
        make_db(src, c.sql);
        json e = app.call_err("import_db", {{"path", src.string()}, {"mode", "replace"}});
        EXPECT_NE(e.get<std::string>().find(c.error_part), std::string::npos)
            << c.name << ": " << e;
        EXPECT_EQ(library_state(app), before) << c.name;
    }
    // No staging file is left beside the library.
    for (const auto& e : fs::directory_iterator(app.state().db_file.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(ImportDbReplace, ClearsTheUndoBuffer) {
    TestApp app;
    sample_library(app);
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1}}}), 1);
    // Undo entries belong to the articles of the library that is about to go, so they must not
    // survive the replacement.
    auto undo_size = [&] { return app.state().undo_buffer.with([](auto& v) { return v.size(); }); };
    // Stops the test if nothing is buffered, since the size 0 at the end would then prove nothing.
    ASSERT_GT(undo_size(), 0u);
    fs::path src = app.dir() / "copy.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", src.string()}}), nullptr);
    EXPECT_EQ(app.call_ok("import_db", {{"path", src.string()}, {"mode", "replace"}}), nullptr);
    EXPECT_EQ(undo_size(), 0u);
}

// HTTP validators describe what this library fetched: a merge keeps the library's own and
// takes none from the file, and a replacing import starts without any, the file's included.
TEST(ImportDb, ValidatorsStayTheLibrarysOwn) {
    TestApp app;
    sample_library(app);
    // Both feeds get a validator marked "file" before the export; afterwards the library's own for
    // feed 1 is marked "library" and the one for feed 2 is removed. Whatever the merge took from
    // the file would show as the mark "file" or as a second row.
    app.exec(
        "INSERT INTO feed_http_cache VALUES (1, 'https://a/', 'rss', 100, '\"file\"', ''),"
        " (2, 'https://b/sitemap.xml', 'sitemap', 100, '\"file\"', '')");
    fs::path src = app.dir() / "copy.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", src.string()}}), nullptr);
    app.exec(
        "UPDATE feed_http_cache SET etag='\"library\"' WHERE feed_id=1;"
        "DELETE FROM feed_http_cache WHERE feed_id=2");
    // The file's second feed comes back under a new address, with the file's validators.
    make_db(src, "UPDATE feeds SET url='https://c/' WHERE id=2");
    // Under its new address the file's second feed is unknown here, so it is added with its
    // article b1; a1 and a2 are already present.
    EXPECT_EQ(merge(app, src), (json{{"cats", 0}, {"feeds", 1}, {"arts", 1}}));
    EXPECT_EQ(rows(app, "SELECT feed_id, etag FROM feed_http_cache ORDER BY feed_id"),
              "1,\"library\";");
    EXPECT_EQ(app.call_ok("import_db", {{"path", src.string()}, {"mode", "replace"}}), nullptr);
    EXPECT_EQ(library_state(app),
              "1,News;2,Tech;|1,1,A,https://a/,rss;2,2,B,https://c/,sitemap;|"
              "1,a1,one,1,0,;1,a2,two,0,1,red;2,b1,three,0,0,;");
    // The file still holds two cache rows, and neither of them comes in.
    EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM feed_http_cache"), "0;");
}

TEST(ImportDb, RefusedWhileARefreshRunsWithTheFileUntouched) {
    TestApp app;
    sample_library(app);
    fs::path src = app.dir() / "copy.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", src.string()}}), nullptr);
    auto before = fs::last_write_time(src);
    std::string bytes = read_text(src);
    // The flag is set by hand instead of running a refresh. The same bytes, the same time and no
    // -wal beside the copy show that the refusal comes before anything is written to the source or
    // next to it.
    app.state().refresh_running = true;
    for (const char* mode : {"replace", "merge"})
        EXPECT_EQ(app.call_err("import_db", {{"path", src.string()}, {"mode", mode}}),
                  "aggiornamento dei feed in corso: riprova al termine");
    app.state().refresh_running = false;
    EXPECT_EQ(fs::last_write_time(src), before);
    EXPECT_EQ(read_text(src), bytes);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(app.dir())) names.insert(e.path().filename());
    EXPECT_FALSE(names.count("copy.db-wal"));
}

TEST(ImportDbMerge, Table) {
    TestApp app;
    sample_library(app);
    app.exec("INSERT INTO deleted_articles (feed_id, guid) VALUES (1, 'gone')");
    fs::path self_copy = app.dir() / "self.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", self_copy.string()}}), nullptr);
    EXPECT_EQ(merge(app, self_copy), (json{{"cats", 0}, {"feeds", 0}, {"arts", 0}}));
    EXPECT_EQ(merge(app, app.state().db_file), (json{{"cats", 0}, {"feeds", 0}, {"arts", 0}}));

    // An older source without the late columns, with text where integers belong.
    fs::path src = app.dir() / "src.db";
    // Category names are compared with their case, so news is new beside News while Tech is known.
    // Feed 10 is new, 11 has the address of the library's feed 1, and 12 names a category 99 that
    // does not exist, so it is left out with its article.
    make_db(src,
            "CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT, position INTEGER);"
            "CREATE TABLE feeds (id INTEGER PRIMARY KEY, category_id INTEGER, title TEXT, url TEXT,"
            " site_url TEXT, description TEXT, position INTEGER);"
            "CREATE TABLE articles (id INTEGER PRIMARY KEY, feed_id INTEGER, guid TEXT, title TEXT,"
            " is_read, is_pinned INTEGER, highlight_color TEXT);"
            "INSERT INTO categories VALUES (1, 'news', 1), (2, 'Tech', 2);"
            "INSERT INTO feeds VALUES (10, 1, '', 'https://n/', 'https://site/', 'd', 1),"
            " (11, 2, 'A again', 'https://a/', NULL, NULL, 2),"
            " (12, 99, 'Orphan', 'https://orphan/', NULL, NULL, 3);"
            "INSERT INTO articles VALUES (1, 10, 'n1', 'marked', 1, 1, 'blue'),"
            " (2, 10, '', 'no guid', 0, 0, ''),"
            " (3, 11, 'a1', 'already there', 0, 0, ''),"
            " (4, 11, 'gone', 'tombstoned', 0, 0, ''),"
            " (5, 11, 'a3', 'text read', 'yes', 0, NULL),"
            " (6, 12, 'o1', 'orphan article', 0, 0, '');");
    // Two articles arrive: n1, and a3, which joins the library's feed A. Left out are the one
    // without a guid, a1 (known, and its title stays "one"), gone (tombstoned above) and the
    // orphan's.
    EXPECT_EQ(merge(app, src), (json{{"cats", 1}, {"feeds", 1}, {"arts", 2}}));
    EXPECT_EQ(rows(app, "SELECT name FROM categories ORDER BY id"), "News;Tech;news;");
    // The empty title is filled with the address, and the feed type, for which the source has no
    // column, becomes rss.
    EXPECT_EQ(
        rows(app, "SELECT title, url, feed_type, site_url, description FROM feeds WHERE id > 2"),
        "https://n/,https://n/,rss,https://site/,d;");
    // The read mark "yes" is not a number and becomes 0, and the NULL colour becomes an empty
    // text.
    EXPECT_EQ(rows(app,
                   "SELECT f.url, a.guid, a.title, a.is_read, a.is_pinned, a.highlight_color "
                   "FROM articles a JOIN feeds f ON f.id = a.feed_id WHERE a.id > 3 ORDER BY a.id"),
              "https://n/,n1,marked,1,1,blue;https://a/,a3,text read,0,0,;");
    EXPECT_EQ(rows(app, "SELECT title FROM articles WHERE guid = 'a1'"), "one;");
    EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM feeds WHERE url = 'https://orphan/'"), "0;");
}

TEST(ImportDbMerge, AStrictColumnOfTheWrongTypeAbortsWithTheLibraryUnchanged) {
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    fs::path src = app.dir() / "bad.db";
    // feed_id is declared without a type, so the text "one" stays text. The category, the feed and
    // the article g1 are valid, so the unchanged state shows that the merge is undone as a whole.
    make_db(src,
            "CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT, position INTEGER);"
            "CREATE TABLE feeds (id INTEGER PRIMARY KEY, category_id INTEGER, title TEXT, url "
            "TEXT, position INTEGER);"
            "CREATE TABLE articles (id INTEGER PRIMARY KEY, feed_id, guid TEXT);"
            "INSERT INTO categories VALUES (1, 'Brand new', 1);"
            "INSERT INTO feeds VALUES (1, 1, 'N', 'https://new/', 1);"
            "INSERT INTO articles VALUES (1, 1, 'g1'), (2, 'one', 'g2');");
    json e = merge(app, src);
    EXPECT_TRUE(e.is_string()) << e;
    EXPECT_NE(e.get<std::string>().find("feed_id"), std::string::npos) << e;
    EXPECT_EQ(library_state(app), before);
}

class ImportBesideARefresh : public RefreshFixture {};

// An import that waits for the lock while a refresh lists its feeds must see the refresh.
TEST_F(ImportBesideARefresh, AnImportQueuedBehindTheListingIsRefused) {
    // The gate holds back the feed's answer, so the refresh is still running when the import is
    // judged; without it the refresh might finish first and the import be allowed.
    auto held = gate();
    serve_rss("/f.xml", "F", 2, held);
    add_feed("/f.xml", "F");
    fs::path src = app.dir() / "copy.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", src.string()}}), nullptr);

    std::promise<void> listing;
    // A promise can be set once and throws on a second set_value, so this flag lets later
    // statements with the same text pass.
    bool signalled = false;
    struct Probe {
        std::promise<void>* listing;
        bool* signalled;
    } probe{&listing, &signalled};
    // SQLite wants a plain C function, so the lambda captures nothing and gets its state through
    // `ctx`. For SQLITE_TRACE_STMT the last argument is the SQL text and the call comes as the
    // statement starts, while the refresh holds the database lock. A text with unread_count marks
    // the listing.
    auto on_stmt = [](unsigned, void* ctx, void*, void* x) -> int {
        auto* p = static_cast<Probe*>(ctx);
        const char* sql = static_cast<const char*>(x);
        if (!*p->signalled && sql &&
            std::string_view(sql).find("unread_count") != std::string_view::npos) {
            *p->signalled = true;
            p->listing->set_value();
            // Give the importer time to queue on the lock while the listing holds it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    };
    app.state().database.with([&](DbSlot& slot) {
        sqlite3_trace_v2(std::get<repo::Db>(slot).raw(), SQLITE_TRACE_STMT, on_stmt, &probe);
    });
    std::thread refresher([&] {
        EXPECT_EQ(app.call_ok("refresh_feeds", {{"scope", "all"}}), true);
    });
    listing.get_future().wait();
    json e = app.call_err("import_db", {{"path", src.string()}, {"mode", "replace"}});
    refresher.join();
    // `probe` lives on this stack, so the callback is taken off before the test ends.
    app.state().database.with([&](DbSlot& slot) {
        sqlite3_trace_v2(std::get<repo::Db>(slot).raw(), 0, nullptr, nullptr);
    });
    EXPECT_EQ(e, "aggiornamento dei feed in corso: riprova al termine");
    // The gate opens before wait_done, which would otherwise wait for a refresh that waits for the
    // gate.
    held->release();
    wait_done();
}

// A library file is opened by SQLite, which would wait forever on a named pipe (or on one in
// place of its journal): validation and both imports refuse anything but regular files at
// once, links followed, and the library stays as it was.
TEST(ImportDb, PipesDevicesAndFoldersAreRefusedWithoutWaiting) {
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    const fs::path d = app.dir() / "files";
    fs::path good = d / "good.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", good.string()}}), nullptr);
    make_fifo(d / "pipe.db");
    fs::create_symlink(d / "pipe.db", d / "to-pipe.db");
    fs::create_directories(d / "folder.db");
    // Good libraries whose companion is a pipe: SQLite opens -journal and -wal by name when it
    // reads the database, so looking at the main file is not enough.
    fs::copy_file(good, d / "journal.db");
    make_fifo(d / "journal.db-journal");
    fs::copy_file(good, d / "wal.db");
    make_fifo(d / "wal.db-wal");
    struct Case {
        fs::path file;
        fs::path fifo;  // what a reader that waits would wait on
    };
    const Case cases[] = {
        {d / "pipe.db", d / "pipe.db"},
        {d / "to-pipe.db", d / "pipe.db"},
        {"/dev/zero", {}},
        {d / "folder.db", {}},
        {d / "journal.db", d / "journal.db-journal"},
        {d / "wal.db", d / "wal.db-wal"},
    };
    for (const auto& c : cases) {
        const json calls[] = {
            {"validate_db", {{"path", c.file.string()}}},
            {"import_db", {{"path", c.file.string()}, {"mode", "replace"}}},
            {"import_db", {{"path", c.file.string()}, {"mode", "merge"}}},
        };
        for (const auto& call : calls) {
            // The lambda releases the pipe for a call that got stuck on it, so a command that
            // waits fails the test instead of hanging it. For the device and the folder the path
            // is empty, as there is no pipe to release.
            auto r = call_without_waiting(app, call[0].get<std::string>(), call[1],
                                          [&] { release_fifo(c.fifo); });
            ASSERT_FALSE(r) << call;
            EXPECT_EQ(r.error().value, "file non valido: non è un file regolare") << call;
            EXPECT_EQ(library_state(app), before) << call;
        }
    }
    EXPECT_EQ(app.call_ok("validate_db", {{"path", good.string()}}), nullptr);
}

// A path is a file name, never an SQLite URI, even a relative one that begins with "file:".
TEST(ExportAndImportDb, APathThatBeginsWithFileIsAFileName) {
    TestApp app;
    sample_library(app);
    const fs::path d = app.dir() / "cwd";
    fs::create_directories(d);
    struct Cwd {
        // The member initialiser runs before the constructor's body and so saves the old folder
        // before the change. The destructor restores it on every way out of the test; as `cwd` is
        // declared after `app`, that happens before `app` is destroyed.
        fs::path before = fs::current_path();
        explicit Cwd(const fs::path& to) { fs::current_path(to); }
        ~Cwd() { fs::current_path(before); }
    } cwd(d);
    // Read as a URI this would mean lib.db, opened read-only; as a name it is a file with a
    // question mark in it. The two checks after the export tell which of them happened.
    const std::string uri = "file:lib.db?mode=ro";
    EXPECT_EQ(app.call_ok("export_db", {{"path", uri}}), nullptr);
    EXPECT_TRUE(fs::is_regular_file(d / uri));
    EXPECT_FALSE(fs::exists(d / "lib.db"));
    EXPECT_EQ(app.call_ok("validate_db", {{"path", uri}}), nullptr);
    const std::string rw = "file:lib.db?mode=rw";
    fs::copy_file(d / uri, d / rw);
    EXPECT_EQ(app.call_ok("validate_db", {{"path", rw}}), nullptr);
    TestApp other;
    EXPECT_EQ(merge(other, rw), (json{{"cats", 2}, {"feeds", 2}, {"arts", 3}}));
    TestApp replaced;
    EXPECT_EQ(replaced.call_ok("import_db", {{"path", uri}, {"mode", "replace"}}), nullptr);
    EXPECT_EQ(library_state(replaced), library_state(app));
    // A name that no file has stays missing; a URI would have been created.
    EXPECT_EQ(app.call_err("validate_db", {{"path", "file:none.db?mode=rwc"}}),
              "unable to open database file");
    EXPECT_FALSE(fs::exists(d / "none.db"));
}

// The program reads integer columns strictly and text columns as text, a blob or (where its
// schema allows) NULL. A replacement whose rows do not fit is refused before it replaces
// anything, as the merge refuses the same file, instead of leaving a library that every list
// then fails to read.
TEST(ImportDbReplace, RowsThatTheProgramCannotReadAreRefused) {
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    fs::path good = app.dir() / "good.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", good.string()}}), nullptr);
    // A table of the same name and columns without the declared types, so that any storage
    // class sticks.
    auto untyped = [](const char* table, const char* columns) {
        // INSERT with SELECT * copies by position, so `columns` must list the table's columns in
        // their own order. Without a declared type a column converts nothing: the number 5 stays a
        // number, where a TEXT column would store it as the text 5.
        return std::string("ALTER TABLE ") + table + " RENAME TO old_" + table + "; CREATE TABLE " +
               table + " (" + columns + "); INSERT INTO " + table + " SELECT * FROM old_" + table +
               "; DROP TABLE old_" + table + ";";
    };
    const std::string untyped_articles = untyped(
        "articles",
        "id INTEGER PRIMARY KEY, feed_id, guid, title, url, author, published, summary, content, "
        "is_read, is_pinned, highlight_color, categories, tags");
    const std::string untyped_feeds = untyped(
        "feeds",
        "id INTEGER PRIMARY KEY, category_id, title, url, site_url, description, favicon_url, "
        "last_updated, position, feed_type");
    struct Case {
        const char* name;
        std::string sql;         // run on a copy of the program's own library
        const char* error_part;  // "" when the copy must be accepted
    };
    // An INTEGER column converts what it can, so the values are chosen to resist: "one" is no
    // number, 1.5 has a fraction and a blob is not converted. They are stored as they are, and the
    // import's own check has to find them.
    const Case cases[] = {
        {"text in an integer column", "UPDATE articles SET feed_id = 'one' WHERE guid = 'a1'",
         "articles.feed_id"},
        {"a real in an integer column", "UPDATE categories SET position = 1.5 WHERE id = 1",
         "categories.position"},
        {"a blob in an integer column", "UPDATE articles SET is_read = x'01' WHERE guid = 'a2'",
         "articles.is_read"},
        {"NULL where the program always writes a number",
         "INSERT INTO trash_articles (feed_id, guid, is_read) VALUES (1, 't', NULL)",
         "trash_articles.is_read"},
        {"a number in a text column",
         untyped_articles + "UPDATE articles SET title = 5 WHERE guid = 'a1'", "articles.title"},
        {"NULL in a column that must hold text",
         untyped_feeds + "UPDATE feeds SET url = NULL WHERE id = 2", "feeds.url"},
        {"text in the icon data",
         "INSERT INTO feed_icons VALUES (1, 'image/png', 'not a blob', NULL)", "feed_icons.data"},
        // Accepted: what the readers take.
        {"a blob and NULL in text columns",
         "UPDATE articles SET title = CAST('blob title' AS BLOB), url = NULL WHERE guid = 'a1'",
         ""},
        {"NULL in a column left empty by the program",
         "INSERT INTO trash_articles (orig_id, feed_id, guid) VALUES (NULL, 1, 'kept')", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        fs::path src = app.dir() / ("case" + std::to_string(i) + ".db");
        fs::copy_file(good, src);
        make_db(src, c.sql);
        auto r = app.call("import_db", {{"path", src.string()}, {"mode", "replace"}});
        // An accepted copy has replaced the library, so the good one is imported again to bring
        // back the state that the next cases compare with.
        if (*c.error_part == '\0') {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().value.dump());
            EXPECT_EQ(app.call_ok("import_db", {{"path", good.string()}, {"mode", "replace"}}),
                      nullptr);
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        const std::string e = r.error().value.get<std::string>();
        EXPECT_NE(e.find("libreria non valida"), std::string::npos) << c.name << ": " << e;
        EXPECT_NE(e.find(c.error_part), std::string::npos) << c.name << ": " << e;
        EXPECT_EQ(library_state(app), before) << c.name;
    }
    EXPECT_EQ(library_state(app), before);
    for (const char* scope : {"all", "trash"})
        EXPECT_TRUE(app.call("load_articles", {{"scope", scope}})) << scope;
}

// Virtual tables go with the triggers and views, whether their module is known or not.
TEST(ImportDbReplace, DropsVirtualTables) {
    TestApp app;
    fs::path src = app.dir() / "virtual.db";
    ASSERT_EQ(app.call_ok("export_db", {{"path", src.string()}}), nullptr);
    // CREATE VIRTUAL TABLE fails for an unknown module, so alien is written into the schema table
    // directly, which writable_schema permits; its root page is 0, as for any virtual table. The
    // quote in the third name has to be escaped when that table is dropped.
    make_db(src,
            "CREATE VIRTUAL TABLE words USING fts5(x);"
            "INSERT INTO words VALUES ('hello');"
            "CREATE VIRTUAL TABLE boxes USING rtree(id, x0, x1);"
            "CREATE VIRTUAL TABLE \"odd\"\"name\" USING fts4(y);"
            "PRAGMA writable_schema = ON;"
            "INSERT INTO sqlite_master VALUES ('table', 'alien', 'alien', 0,"
            " 'CREATE VIRTUAL TABLE alien USING no_such_module(a)');"
            "PRAGMA writable_schema = OFF;");
    EXPECT_EQ(app.call_ok("import_db", {{"path", src.string()}, {"mode", "replace"}}), nullptr);
    // Finds virtual tables alone: the plain tables in which fts5, fts4 and rtree keep their data
    // have SQL that begins with CREATE TABLE.
    EXPECT_EQ(rows(app, "SELECT name FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL%'"), "");
    EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
    EXPECT_EQ(app.call_ok("load_articles", {{"scope", "all"}}), json::array());
}

// A source feed without an address could never be refreshed and would take the empty address
// from every later one: it is skipped with its articles. An address of another type than text
// stops the merge, as the other strict columns do.
TEST(ImportDbMerge, AFeedWithoutAnAddressIsSkippedWithItsArticles) {
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    fs::path src = app.dir() / "src.db";
    // title and url carry no type, so NULL, blobs and integers stay what they are. The category
    // and the other columns are valid, which leaves the address as the one thing on trial.
    const std::string schema =
        "CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT, position INTEGER);"
        "CREATE TABLE feeds (id INTEGER PRIMARY KEY, category_id INTEGER, title, url, "
        "position INTEGER);"
        "CREATE TABLE articles (id INTEGER PRIMARY KEY, feed_id INTEGER, guid TEXT, title TEXT);"
        "INSERT INTO categories VALUES (1, 'New', 1);";
    make_db(src, schema +
                     "INSERT INTO feeds VALUES (1, 1, 'no url', NULL, 1), (2, 1, 'empty', '', 2),"
                     " (3, 1, 'blank', '  ', 3), (4, 1, 'kept', 'https://kept/', 4);"
                     "INSERT INTO articles VALUES (1, 1, 'n', 'of no url'), (2, 2, 'e', 'of "
                     "empty'), (3, 3, 'b', 'of blank'), (4, 4, 'k', 'kept');");
    // NULL, the empty text and two blanks count as no address, so one of the four feeds gets in,
    // with its one article.
    EXPECT_EQ(merge(app, src), (json{{"cats", 1}, {"feeds", 1}, {"arts", 1}}));
    EXPECT_EQ(rows(app, "SELECT url FROM feeds WHERE id > 2"), "https://kept/;");
    EXPECT_EQ(rows(app, "SELECT title FROM articles WHERE id > 3"), "kept;");

    TestApp other;
    sample_library(other);
    // A blob literal and an integer: neither is text, so both must stop the merge, unlike the
    // missing addresses above.
    for (const char* url : {"x'68747470733a2f2f622f'", "42"}) {
        fs::path bad = other.dir() / "bad.db";
        // make_db would open the file of the first round, where CREATE TABLE fails, so it is
        // removed.
        fs::remove(bad);
        make_db(bad, schema + "INSERT INTO feeds VALUES (1, 1, 'typed', " + url +
                         ", 1); INSERT INTO articles VALUES (1, 1, 'g', 't');");
        json e = merge(other, bad);
        ASSERT_TRUE(e.is_string()) << url << ": " << e;
        EXPECT_NE(e.get<std::string>().find("url"), std::string::npos) << e;
        EXPECT_EQ(library_state(other), before) << url;
    }
}

namespace {

// A library file of the program's schema with `articles` articles over two feeds (one of them
// already in sample_library), made in SQL.
void large_source(TestApp& maker, const fs::path& file, int articles,
                  const std::string& extra = "") {
    // Needs a fresh app for the ids 1 and 3. Article i goes to feed 1 when 7 divides i and to feed
    // 3 otherwise: of 12,000, 1,714 and 10,286. Its guid is g and the number, odd ones are read,
    // and the day runs from 01 to 28. `extra` runs last, just before the export.
    maker.exec(
        "INSERT INTO categories (id, name, position) VALUES (1, 'News', 1), (3, 'Big', 3);"
        "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'A', 'https://a/'),"
        " (3, 3, 'Big', 'https://big/');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(articles) +
        ") INSERT INTO articles (feed_id, guid, title, content, is_read, published) "
        "SELECT CASE WHEN i % 7 = 0 THEN 1 ELSE 3 END, 'g' || i, 'title ' || i, "
        "'<p>' || hex(randomblob(40)) || '</p>', i % 2, printf('2024-01-%02d', 1 + i % 28) FROM "
        "n;" +
        extra);
    ASSERT_EQ(maker.call_ok("export_db", {{"path", file.string()}}), nullptr);
}

// Names and SQL in a fixed order, so comparing two texts shows an index that was lost, added or
// made anew in another form.
std::string index_sql(TestApp& app) {
    return rows(app, "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
}

}  // namespace

// A merge that brings most of the library writes it in bulk (indexes built after the rows,
// pages straight into the file while nothing else has it open): the answer, the rows, the
// indexes and the journal are those of any merge, also when another connection is open.
TEST(ImportDbMerge, ALargeMergeEndsAsAnyMerge) {
    TestApp maker;
    fs::path src = maker.dir() / "large.db";
    large_source(maker, src, 12000);
    for (bool other_connection : {false, true}) {
        TestApp app;
        sample_library(app);
        // 7 divides 14, so g14 belongs to feed 1 and meets this tombstone.
        app.exec("INSERT INTO deleted_articles (feed_id, guid) VALUES (1, 'g14')");
        const std::string indexes = index_sql(app);
        // Held open until the round ends, so in the second round the merge does not have the file
        // to itself.
        std::optional<repo::Db> other;
        if (other_connection) other.emplace(*app.state().open_job_connection());
        // 12,000 in the source; g14 is tombstoned; a1 and a2 stay as they are.
        EXPECT_EQ(merge(app, src), (json{{"cats", 1}, {"feeds", 1}, {"arts", 11999}}));
        // The 11,999 new ones and the three of the sample.
        EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM articles"), "12002;");
        EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM articles WHERE guid = 'g14'"), "0;");
        EXPECT_EQ(rows(app, "SELECT title, is_read FROM articles WHERE guid = 'g7'"), "title 7,1;");
        EXPECT_EQ(index_sql(app), indexes);
        EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
        EXPECT_EQ(rows(app, "PRAGMA journal_mode"), "wal;");
        EXPECT_FALSE(fs::exists(app.state().db_file.string() + "-journal"));
        // Everything is there already.
        EXPECT_EQ(merge(app, src), (json{{"cats", 0}, {"feeds", 0}, {"arts", 0}}));
        // The new feed gets the id 3 after the sample's two and holds the 12,000 - 1,714 articles
        // whose number 7 does not divide.
        EXPECT_EQ(app.call_ok("load_articles", {{"scope", "feed"}, {"id", 3}}).size(), 10286u);
    }
}

// A large merge that fails after its first rows leaves the library as it was, indexes too.
TEST(ImportDbMerge, ALargeMergeThatFailsLeavesTheLibraryAndItsIndexes) {
    TestApp maker;
    fs::path src = maker.dir() / "bad.db";
    // The source's own schema lets a text into feed_id.
    large_source(maker, src, 12000);
    // replace() changes the schema only where the text matches the stored CREATE TABLE exactly.
    // The update runs in a second make_db, whose new connection reads the schema as rewritten.
    make_db(src,
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = replace(sql, 'feed_id INTEGER NOT NULL', 'feed_id') "
            "WHERE name = 'articles';"
            "PRAGMA writable_schema = OFF;");
    // Article 11,000 of 12,000: the others are valid, so there is plenty for a failing merge to
    // undo.
    make_db(src, "UPDATE articles SET feed_id = 'three' WHERE guid = 'g11000'");
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app), indexes = index_sql(app);
    json e = merge(app, src);
    ASSERT_TRUE(e.is_string()) << e;
    EXPECT_NE(e.get<std::string>().find("feed_id"), std::string::npos) << e;
    EXPECT_EQ(library_state(app), before);
    // Indexes that are built after the rows must also be there when the merge leaves through an
    // error.
    EXPECT_EQ(index_sql(app), indexes);
    EXPECT_EQ(rows(app, "PRAGMA journal_mode"), "wal;");
}

// A replacement, alone with the library or beside another connection, ends in the WAL journal
// without a rollback journal or a log the library's size.
TEST(ImportDbReplace, EndsInTheLogJournalWhetherAloneOrNot) {
    TestApp maker;
    fs::path src = maker.dir() / "large.db";
    large_source(maker, src, 3000);
    for (bool other_connection : {false, true}) {
        TestApp app;
        std::optional<repo::Db> other;
        if (other_connection) other.emplace(*app.state().open_job_connection());
        EXPECT_EQ(app.call_ok("import_db", {{"path", src.string()}, {"mode", "replace"}}), nullptr);
        EXPECT_EQ(rows(app, "SELECT COUNT(*) FROM articles"), "3000;");
        EXPECT_EQ(rows(app, "PRAGMA journal_mode"), "wal;");
        EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
        EXPECT_FALSE(fs::exists(app.state().db_file.string() + "-journal"));
        // This connection was opened before the import. It must see the 3,000 new rows, which it
        // would not if the library had been swapped for another file under the same name.
        if (other) {
            auto st = other->prepare("SELECT COUNT(*) FROM articles");
            ASSERT_TRUE(st && st->step().value_or(false));
            EXPECT_EQ(st->int64(0), 3000);
        }
    }
}

// A search of a large library leaves its helpers' connections for the next search; the
// replacement closes them first, and the searches after it read the new library.
TEST(ImportDbReplace, TheSearchesAfterItReadTheNewLibrary) {
    TestApp maker, other_maker;
    fs::path first = maker.dir() / "first.db", second = other_maker.dir() / "second.db";
    large_source(maker, first, 12000);
    // The titles become "other" and the id, so no title of the first library can be found in the
    // second.
    large_source(other_maker, second, 9000, "UPDATE articles SET title = 'other ' || id;");
    TestApp app;
    ASSERT_EQ(app.call_ok("import_db", {{"path", first.string()}, {"mode", "replace"}}), nullptr);
    auto found = [&](const char* query) {
        return app.call_ok("load_articles", {{"scope", "all"}, {"query", query}}).size();
    };
    // 11, 110 to 119, 1100 to 1199 and 11000 to 11999.
    EXPECT_EQ(found("title 11"), 1111u);
    SearchConnections& kept = *app.state().search_connections;
    // The helpers give their connections back after the answer.
    for (int i = 0; i < 1000 && kept.idle() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits about ten seconds at most (1,000 times 10 ms). Without an idle
    // connection the replacement would have nothing to close, and the checks below would prove
    // little.
    ASSERT_GT(kept.idle(), 0u);

    ASSERT_EQ(app.call_ok("import_db", {{"path", second.string()}, {"mode", "replace"}}), nullptr);
    EXPECT_EQ(found("title 11"), 0u);
    // 11, 110 to 119 and 1100 to 1199: 1 + 10 + 100.
    EXPECT_EQ(found("other 11"), 111u);  // ids up to 9,000
    EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
}

// A damaged library is refused before it replaces anything, also when it is otherwise the
// program's own export (which is checked where it lies instead of through a staged copy).
TEST(ImportDbReplace, ADamagedFileIsRefused) {
    TestApp maker;
    fs::path src = maker.dir() / "damaged.db";
    large_source(maker, src, 2000);
    {
        // Leaf pages of the articles table overwritten past their headers: the schema, the
        // small tables and the list index all still read, only the bodies do not.
        std::vector<int64_t> pages;
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(src.c_str(), &h), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // dbstat is SQLite's table of pages by the b-tree they belong to; the leaf pages of a
        // table hold the rows themselves.
        ASSERT_EQ(sqlite3_prepare_v2(h,
                                     "SELECT pageno FROM dbstat WHERE name = 'articles' AND "
                                     "pagetype = 'leaf' ORDER BY pageno LIMIT 20",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(h);
        ASSERT_EQ(pages.size(), 20u);
        std::string bytes = read_text(src);
        // A fixed seed gives the same damage on each run. Pages are counted from 1 and taken as
        // 4,096 bytes long, so page 3 starts at byte 8,192 and is overwritten from 8,256 to
        // 12,287.
        std::mt19937 rng(5);
        for (int64_t page : pages)
            for (size_t i = 64; i < 4096; ++i)
                bytes[static_cast<size_t>(page - 1) * 4096 + i] = static_cast<char>(rng());
        write_file(src, bytes);
    }
    TestApp app;
    sample_library(app);
    const std::string before = library_state(app);
    // validate_db accepts this file, as the tables it looks for are still listed in the schema;
    // the import has to find the damage in the rows itself.
    EXPECT_EQ(app.call_ok("validate_db", {{"path", src.string()}}), nullptr);
    json e = app.call_err("import_db", {{"path", src.string()}, {"mode", "replace"}});
    EXPECT_FALSE(e.get<std::string>().empty());
    EXPECT_EQ(library_state(app), before) << e;
    EXPECT_EQ(rows(app, "PRAGMA integrity_check"), "ok;");
    for (const auto& entry : fs::directory_iterator(app.state().db_file.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}
