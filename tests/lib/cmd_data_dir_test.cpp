// data_dir_info and apply_data_dir: the folder of the next start, and copies of the open
// library that never put it at risk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../fetch/refresh_support.hpp"
#include "paths/data_dir.hpp"
#include "support/file_limit.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

// The listing is one level deep. A folder that cannot be opened gives an empty set instead of an
// exception, because the iterator takes `ec`; so an empty result means an empty folder or a
// missing one.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// config.ini stays in the default folder whatever folder it names, so this reads there and not in
// the folder just applied.
std::string configured(TestApp& app) {
    return paths::config_data_dir_from_text(read_text(app.default_data_dir() / "config.ini"));
}

// Opens the file on a connection of its own, so the count comes from the copy on disk and not from
// the running app. A failure gives -1, which COUNT(*) cannot return, so a broken copy is not
// mistaken for an empty one.
int64_t count_in(const fs::path& file, const std::string& sql) {
    auto db = repo::open_existing_db(file);
    if (!db) return -1;
    auto st = db->prepare(sql);
    if (!st || !st->step().value_or(false)) return -1;
    return st->int64(0);
}

// Needs a fresh library, where the new category gets the id 1 that the feeds name. A description
// is 800 characters long (400 random bytes as hex), so 200 feeds make a file of at least 160,000
// bytes.
void add_feeds(TestApp& app, int n) {
    app.exec("INSERT INTO categories (name) VALUES ('c')");
    for (int i = 0; i < n; ++i)
        app.exec("INSERT INTO feeds (category_id, title, url, description) VALUES (1, 't', 'u" +
                 std::to_string(i) + "', hex(randomblob(400)))");
}

// Gives "ok" for an intact database, otherwise the first row of the report. std::get throws when
// the slot holds no open database, so this is for apps whose start-up succeeded.
std::string integrity(TestApp& app) {
    return app.state().database.with([](DbSlot& slot) {
        auto st = std::get<repo::Db>(slot).prepare("PRAGMA integrity_check");
        return st && st->step().value_or(false) ? st->text(0) : std::string("<failed>");
    });
}

// The names of time-stamped copies moved aside in `dir`.
std::vector<std::string> aside_names(const fs::path& dir) {
    // names_in hands over a sorted set, so in a moved trio the plain .db name comes first: it is a
    // prefix of the names ending in -shm and -wal. The live feed_nook.db does not match, as a dot
    // follows its stem and not a hyphen.
    std::vector<std::string> out;
    for (const auto& n : names_in(dir))
        if (n.starts_with("feed_nook-")) out.push_back(n);
    return out;
}

}  // namespace

TEST(DataDirInfo, ReportsTheFoldersInOrder) {
    TestApp app;
    json info = app.call_ok("data_dir_info");
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "custom", "default", "portable"}));
    EXPECT_EQ(info["current"], app.default_data_dir().string());
    EXPECT_EQ(info["custom"], "");
    EXPECT_EQ(info["default"], app.default_data_dir().string());
    EXPECT_EQ(info["portable"], false);

    // The blanks around the path must be gone before it is stored. Without copyDb the folder is
    // made but stays empty, and `current` names it at once, since it reports the folder of the
    // next start.
    fs::path next = app.dir() / "next";
    EXPECT_EQ(
        app.call_ok("apply_data_dir", {{"custom", "  " + next.string() + " "}, {"copyDb", false}}),
        nullptr);
    info = app.call_ok("data_dir_info");
    EXPECT_EQ(info["current"], next.string());
    EXPECT_EQ(info["custom"], next.string());
    EXPECT_TRUE(fs::is_directory(next));
    EXPECT_TRUE(names_in(next).empty());
    // The shared connection stays where start-up opened it.
    EXPECT_EQ(app.state().db_file, app.default_data_dir() / "feed_nook.db");
}

TEST(DataDirInfo, PortableProcess) {
    TestApp app([](const fs::path&) {}, true);
    json info = app.call_ok("data_dir_info");
    EXPECT_EQ(info["portable"], true);
    EXPECT_EQ(info["custom"], "");
    EXPECT_EQ(info["current"], (app.dir() / "portable" / "db").string());
}

TEST(ApplyDataDir, EmptyCustomRemovesTheSettingAndCreatesNothing) {
    TestApp app;
    // A value of blanks means back to the default folder. The data_dir line has to go while the
    // section header and the other section stay byte for byte, and copyDb has no effect, as there
    // is no target.
    write_file(app.default_data_dir() / "config.ini", "[paths]\ndata_dir = /somewhere\n[x]\nk=v\n");
    auto before = names_in(app.dir());
    EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", "  "}, {"copyDb", true}}), nullptr);
    EXPECT_EQ(read_text(app.default_data_dir() / "config.ini"), "[paths]\n[x]\nk=v\n");
    EXPECT_EQ(names_in(app.dir()), before);
}

TEST(ApplyDataDir, CopiesTheLibraryIntoANewFolder) {
    TestApp app;
    add_feeds(app, 3);
    fs::path next = app.dir() / "new" / "deeper";
    EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", next.string()}, {"copyDb", true}}),
              nullptr);
    // One complete file: no companions, no temporary file left.
    EXPECT_EQ(names_in(next), (std::set<std::string>{"feed_nook.db"}));
    EXPECT_EQ(count_in(next / "feed_nook.db", "SELECT COUNT(*) FROM feeds"), 3);
    EXPECT_EQ(configured(app), next.string());
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 3);
}

TEST(ApplyDataDir, AnExistingLibraryInTheTargetIsMovedAsideNotDeleted) {
    TestApp app;
    add_feeds(app, 2);
    fs::path next = app.dir() / "next";
    // Plain text will do, because these files are to be moved and not opened. A -wal left beside
    // the new feed_nook.db would be taken by SQLite for that database's own log.
    write_file(next / "feed_nook.db", "old library");
    write_file(next / "feed_nook.db-wal", "old wal");
    write_file(next / "feed_nook.db-shm", "old shm");
    EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", next.string()}, {"copyDb", true}}),
              nullptr);
    EXPECT_EQ(count_in(next / "feed_nook.db", "SELECT COUNT(*) FROM feeds"), 2);
    EXPECT_FALSE(fs::exists(next / "feed_nook.db-wal"));
    auto aside = aside_names(next);
    ASSERT_EQ(aside.size(), 3u);
    // Still a trio under one name, so it opens as the library it was.
    fs::path db = next / aside[0];
    EXPECT_TRUE(aside[0].ends_with(".db")) << aside[0];
    EXPECT_EQ(read_text(db), "old library");
    EXPECT_EQ(read_text(db.string() + "-wal"), "old wal");
    EXPECT_EQ(read_text(db.string() + "-shm"), "old shm");
    EXPECT_EQ(names_in(next).size(), 4u);

    // A second move in the same second takes a free name.
    EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", next.string()}, {"copyDb", true}}),
              nullptr);
    // The copy made by the first call is a single file, so the second call moves one more name
    // aside: 3 + 1 = 4.
    EXPECT_EQ(aside_names(next).size(), 4u);
    EXPECT_EQ(count_in(next / "feed_nook.db", "SELECT COUNT(*) FROM feeds"), 2);
}

TEST(ApplyDataDir, ControlCharactersAreRefusedBeforeAnyFolderIsMade) {
    TestApp app;
    // A newline would cut the data_dir line of config.ini in two. The refusal has to come before
    // the folder is made and before the setting is written.
    for (const char* bad : {"x\x01y", "x\ny", "x\x7fy"}) {
        fs::path p = app.dir() / bad;
        EXPECT_EQ(app.call_err("apply_data_dir", {{"custom", p.string()}, {"copyDb", true}}),
                  paths::kControlCharsRefusal);
        EXPECT_FALSE(fs::exists(p));
    }
    EXPECT_FALSE(fs::exists(app.default_data_dir() / "config.ini"));
}

TEST(ApplyDataDir, ARelativeFolderIsMadeAbsolute) {
    TestApp app;
    fs::path old_cwd = fs::current_path();
    fs::current_path(app.dir());
    auto r = app.call("apply_data_dir", {{"custom", "rel/lib"}, {"copyDb", true}});
    // The working folder belongs to the whole process, so it is put back before an assertion can
    // leave the test. The path is stored absolute, which keeps it valid for a start from another
    // folder.
    fs::current_path(old_cwd);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(configured(app), (app.dir() / "rel/lib").string());
    EXPECT_TRUE(fs::exists(app.dir() / "rel/lib/feed_nook.db"));
}

TEST(ApplyDataDir, PortableModeRefusesFirst) {
    TestApp app([](const fs::path&) {}, true);
    fs::path next = app.dir() / "next";
    for (bool copy : {false, true}) {
        EXPECT_EQ(app.call_err("apply_data_dir", {{"custom", next.string()}, {"copyDb", copy}}),
                  paths::kPortableRefusal);
        EXPECT_EQ(app.call_err("apply_data_dir", {{"custom", ""}, {"copyDb", copy}}),
                  paths::kPortableRefusal);
    }
    EXPECT_FALSE(fs::exists(next));
    EXPECT_FALSE(fs::exists(app.dir() / "portable" / "config.ini"));
}

TEST(ApplyDataDir, AFailedCopyLeavesTheTargetAndTheLibraryAsTheyWere) {
    TestApp app;
    add_feeds(app, 200);  // far above the limit below
    fs::path next = app.dir() / "next";
    write_file(next / "feed_nook.db", "old library");
    write_file(next / "feed_nook.db-wal", "old wal");
    json error;
    {
        // The limit lasts for this block: it stops the copy at 16,384 bytes but does not touch the
        // checks that follow.
        FileSizeLimit limit(16 * 1024);
        error = app.call_err("apply_data_dir", {{"custom", next.string()}, {"copyDb", true}});
    }
    EXPECT_FALSE(error.get<std::string>().empty());
    // The exact set shows that no temporary file is left and that the old files were not moved
    // aside for a copy that failed.
    EXPECT_EQ(names_in(next), (std::set<std::string>{"feed_nook.db", "feed_nook.db-wal"}));
    EXPECT_EQ(read_text(next / "feed_nook.db"), "old library");
    EXPECT_EQ(read_text(next / "feed_nook.db-wal"), "old wal");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 200);
    EXPECT_EQ(integrity(app), "ok");
    EXPECT_FALSE(fs::exists(app.default_data_dir() / "config.ini"));
}

class ApplyOntoTheOpenFolder : public RefreshFixture {};

TEST_F(ApplyOntoTheOpenFolder, NothingIsDeletedAndRefreshesStillWrite) {
    fs::path open_dir = app.default_data_dir();
    fs::create_directory_symlink(open_dir, app.dir() / "link");
    fs::create_directories(app.dir() / "hard");
    fs::create_hard_link(open_dir / "feed_nook.db", app.dir() / "hard" / "feed_nook.db");
    // Four names for the open library: through a symlink, with . and .. parts, with a trailing
    // slash, and a different folder whose feed_nook.db is a hard link to the open file. Comparing
    // folder paths would miss the last one.
    const std::string spellings[] = {
        (app.dir() / "link").string(),
        (open_dir / "." / "..").string() + "/Tidemoor/./",
        open_dir.string() + "/",
        (app.dir() / "hard").string(),
    };
    int64_t feed = add_feed("/f.xml", "F");
    for (const auto& s : spellings) {
        SCOPED_TRACE(s);
        EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", s}, {"copyDb", true}}), nullptr);
        EXPECT_TRUE(aside_names(open_dir).empty());
        EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 1);
    }
    serve_rss("/f.xml", "F", 3);
    EXPECT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", feed}}), true);
    wait_done();
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 3);
    EXPECT_EQ(integrity(app), "ok");
}

TEST(ApplyDataDir, AStartUpFailureAnswersItsTextOnlyWhenCopying) {
    // The library file is spoilt before start-up opens it. With copying there is no library to
    // copy from, so the start-up error is the answer; without copying the setting can still be
    // changed, and the user is not tied to a folder whose library does not open.
    TestApp app([](const fs::path& root) {
        write_file(root / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db",
                   "not a database, at all");
    });
    fs::path next = app.dir() / "next";
    json e = app.call_err("apply_data_dir", {{"custom", next.string()}, {"copyDb", true}});
    EXPECT_NE(e.get<std::string>().find("file is not a database"), std::string::npos) << e;
    EXPECT_TRUE(names_in(next).empty());
    EXPECT_EQ(configured(app), "");
    EXPECT_EQ(app.call_ok("apply_data_dir", {{"custom", next.string()}, {"copyDb", false}}),
              nullptr);
    EXPECT_EQ(configured(app), next.string());
}
