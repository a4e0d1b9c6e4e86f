/*
 * The library tests point a fake environment's LOCALAPPDATA at a fresh temporary folder, arrange
 * files in it, call open_library and examine the CoreStart that comes back. Its slot holds either
 * an open database or a failure text, and its db_file names the path that was chosen. The
 * arranging has to be finished before open_library runs, because what is on disk at that moment
 * decides the outcome. The last test stands apart and reads the settings of a newly built HTTP
 * client.
 */
#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using tidemoor::testing::TempDir;
using tidemoor::testing::write_file;

TEST(Startup, SlotHoldsTheConnectionOrTheFailureText) {
    // arrange is a plain function pointer, so the lambdas in the table capture nothing and get the
    // temporary folder as their argument.
    struct Case {
        const char* name;
        void (*arrange)(const TempDir&);
        // "" = connection expected; otherwise the text must start with this (after the
        // database path when `with_path`).
        const char* failure;
        bool with_path;
    };
    const Case cases[] = {
        {"fresh folder", [](const TempDir&) {}, "", false},
        {"folder cannot be created",
         [](const TempDir& t) { write_file(t / "local", "a file where the folder goes"); },
         "impossibile creare la cartella dati: ", false},
        {"not a database",
         [](const TempDir& t) {
             // 2048 bytes of 'z' carry no SQLite header, so SQLite itself supplies the words "file
             // is not a database".
             write_file(t / "local" / "Varnholt" / "Tidemoor" / "feed_nook.db",
                        std::string(2048, 'z'));
         },
         ": file is not a database", true},
        {"schema cannot be created",
         [](const TempDir& t) {
             auto p = t / "local" / "Varnholt" / "Tidemoor" / "feed_nook.db";
             std::filesystem::create_directories(p.parent_path());
             auto db = repo::open_db(p);
             // The file is a valid database, but a view already occupies the name categories, so
             // the failure comes from creating the schema. SQLite's wording is not pinned down:
             // the row expects just the path and ": ".
             ASSERT_TRUE(db->exec("CREATE VIEW categories AS SELECT 1 AS id"));
         },
         ": ", true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        c.arrange(tmp);
        platform::FakeEnvironment env;
        env.vars["LOCALAPPDATA"] = (tmp / "local").string();
        paths::Paths p(env);
        CoreStart start = open_library(p);
        auto expected_file = p.default_base_dir() / "feed_nook.db";
        EXPECT_EQ(start.db_file, expected_file) << c.name;
        // An empty failure text marks the row that must succeed. The continue keeps it away from
        // the checks below, which expect a string in the slot.
        if (*c.failure == 0) {
            EXPECT_TRUE(std::holds_alternative<repo::Db>(start.slot)) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(start.slot)) << c.name;
        std::string text = std::get<std::string>(start.slot);
        // With the path, the expected start is the database file followed by the row's text, as in
        // "<db file>: file is not a database". Without it the row's text stands alone.
        std::string prefix = c.with_path ? expected_file.string() + c.failure : c.failure;
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.name << ": " << text;
        // A prefix ending in ": " only introduces a cause, so the text has to go on after it. This
        // applies to the folder row and the schema row.
        if (prefix.ends_with(": ")) {
            EXPECT_GT(text.size(), prefix.size()) << c.name;
        }
    }
}

TEST(Startup, OneTimeCopyRunsBeforeTheLibraryOpens) {
    TempDir tmp;
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (tmp / "local").string();
    paths::Paths p(env);
    {
        auto old = p.earlier_dir() / "feed_nook.db";
        std::filesystem::create_directories(old.parent_path());
        // The connection closes at the end of this block, so the earlier file is complete and no
        // longer open when open_library runs.
        auto db = repo::open_db(old);
        ASSERT_TRUE(repo::init_schema(*db));
        // This row is the witness: finding it later shows that the library holds the earlier data
        // and not just a new schema.
        ASSERT_TRUE(db->exec("INSERT INTO categories (name) VALUES ('kept')"));
    }
    CoreStart start = open_library(p);
    // std::get throws if the slot holds a failure text, which fails the test here.
    auto& db = std::get<repo::Db>(start.slot);
    auto st = db.prepare("SELECT name FROM categories");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "kept");
}

TEST(Startup, ConfiguredFolderThatDoesNotExistIsCreatedAndHoldsTheLibrary) {
    TempDir tmp;
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (tmp / "local").string();
    paths::Paths p(env);
    // Two levels are missing, chosen and deep, so creating just the last one would not be enough.
    const auto chosen = tmp / "chosen" / "deep";
    write_file(p.config_ini_path(), "[paths]\ndata_dir = " + chosen.string() + "\n");
    CoreStart start = open_library(p);
    EXPECT_EQ(start.db_file, chosen / "feed_nook.db");
    EXPECT_TRUE(std::holds_alternative<repo::Db>(start.slot));
    EXPECT_TRUE(std::filesystem::is_regular_file(chosen / "feed_nook.db"));
    // The configured folder replaces the default one: no second database may appear there.
    EXPECT_FALSE(std::filesystem::exists(p.default_base_dir() / "feed_nook.db"));
}

// A start removes the temporary copies and rewrites that a killed process left in the data
// folder and beside config.ini, however fresh, and nothing else: neither other files nor those
// that a running instance is writing (its claim on them is what tells).
TEST(Startup, RemovesTheTemporaryFilesThatNoRunningProcessClaims) {
    TempDir tmp;
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (tmp / "local").string();
    paths::Paths p(env);
    const auto data = tmp / "data";
    const auto base = p.base_dir();
    write_file(p.config_ini_path(), "[paths]\ndata_dir = " + data.string() + "\n");
    struct Case {
        std::filesystem::path file;
        bool removed;
    };
    // The names that go have exactly eight lower-case letters or digits after ".tmp-", and a
    // database copy may also end in -journal, -wal or -shm. The folder counts too: a config.ini
    // rewrite goes from both folders, while a database copy goes from the data folder and stays in
    // the base folder.
    const Case cases[] = {
        {data / "feed_nook.db.tmp-a1b2c3d4", true},
        {data / "feed_nook.db.tmp-a1b2c3d4-journal", true},
        {data / "feed_nook.db.tmp-zz99zz99-wal", true},
        {data / "feed_nook.db.tmp-zz99zz99-shm", true},
        {data / "config.ini.tmp-00000000", true},
        {base / "config.ini.tmp-qwertyui", true},
        // Not ours, or not the shape ours have.
        {data / "notes.txt.tmp-a1b2c3d4", false},
        {data / "feed_nook.db.tmp-a1b2", false},
        {data / "feed_nook.db.tmp-A1B2C3D4", false},
        {data / "feed_nook.db.tmp-a1b2c3d4.bak", false},
        {data / "feed_nook.db.bak", false},
        {base / "feed_nook.db.tmp-a1b2c3d4", false},
    };
    for (const auto& c : cases) write_file(c.file, "left behind");
    // A folder with such a name is not a file of ours.
    std::filesystem::create_directories(data / "feed_nook.db.tmp-folder00");
    // Being written right now, one with the journal SQLite keeps beside it.
    auto copy = platform::ClaimedTemp::create(data / "feed_nook.db");
    // Both claims last until the end of the test, so they are still held while open_library clears
    // the folders.
    auto config = platform::ClaimedTemp::create(base / "config.ini");
    ASSERT_TRUE(copy && config);
    // The journal is a plain file with no claim of its own. It must be spared because of the claim
    // on the copy whose name it extends.
    const std::filesystem::path journal = copy->path().string() + "-journal";
    write_file(journal, "in use");

    CoreStart start = open_library(p);
    ASSERT_TRUE(std::holds_alternative<repo::Db>(start.slot));
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.file), !c.removed) << c.file;
    EXPECT_TRUE(std::filesystem::is_directory(data / "feed_nook.db.tmp-folder00"));
    EXPECT_TRUE(std::filesystem::exists(copy->path()));
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_TRUE(std::filesystem::exists(config->path()));
}

TEST(HttpClient, SendsTheProgramsUserAgent) {
    auto client = net::HttpClient::build();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->settings().user_agent, "Tidemoor/" TIDEMOOR_VERSION);
    EXPECT_EQ(client->settings().connect_timeout.count(), 10000);
}
