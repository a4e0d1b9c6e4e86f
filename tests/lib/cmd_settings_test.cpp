// startup_info, get_setting, set_setting, stats and feed_icons through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "lib/cmd_update.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;
namespace fs = std::filesystem;

namespace {

// Two categories and three feeds (ids 1 to 3).
void add_library(TestApp& app) {
    // The feed rows name categories 1 and 2, which fits only a library that has handed out no
    // category ids yet: call this once, on a fresh app.
    app.exec(
        "INSERT INTO categories (name) VALUES ('a'), ('b');"
        "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f1', 'u1'), (1, 'f2', 'u2'),"
        " (2, 'f3', 'u3');");
}

// Keeps the order in which the object holds its keys, so comparing with a list checks the order of
// the answer's fields as well as their names.
std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> out;
    for (auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

}  // namespace

TEST(StartupInfo, ReportsAWorkingLibrary) {
    TestApp app;
    json info = app.call_ok("startup_info");
    EXPECT_EQ(keys_of(info),
              (std::vector<std::string>{"dbError", "dbPath", "portable", "selfUpdate"}));
    EXPECT_TRUE(info["dbError"].is_null());
    EXPECT_EQ(info["dbPath"], (app.default_data_dir() / "feed_nook.db").string());
    EXPECT_EQ(info["portable"], false);
    EXPECT_EQ(info["selfUpdate"], cmd::kSelfUpdate);
}

// The path is worked out anew from config.ini at each call, while the open connection is not
// moved. After a change of folder the answer can thus name a file other than the one in use.
TEST(StartupInfo, DbPathFollowsTheConfiguredFolderOfTheMoment) {
    TestApp app;
    fs::path opened = app.state().db_file;
    fs::path elsewhere = app.dir() / "elsewhere";
    tidemoor::testing::write_file(app.default_data_dir() / "config.ini",
                                  "[paths]\ndata_dir = " + elsewhere.string() + "\n");
    EXPECT_EQ(app.call_ok("startup_info")["dbPath"], (elsewhere / "feed_nook.db").string());
    // The shared connection stays on the file that start-up opened.
    EXPECT_EQ(app.state().db_file, opened);
}

// Each row spoils the data folder through `prepare`, which has to run before the app opens its
// library so that the failure happens during start-up. The text in `dbError` is then the exact
// answer of the four database commands tried below.
TEST(StartupInfo, ReportsAStartUpFailureWhileDbCommandsAnswerIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> prepare;
        // The folder message is expected only up to its colon, since the detail after it may
        // differ between systems.
        std::function<std::string(const fs::path& data_dir)> expected_prefix;
    };
    const fs::path data_dir_rel = fs::path("appdata") / "Varnholt" / "Tidemoor";
    const Case cases[] = {
        {"not a database",
         [&](const fs::path& root) {
             // The file needs content: SQLite takes an empty one for a new database, while this
             // text makes it refuse the file.
             tidemoor::testing::write_file(
                 root / data_dir_rel / "feed_nook.db",
                 std::string(4096, 'x') + "this is plain text, not a library");
         },
         [](const fs::path& dir) {
             return (dir / "feed_nook.db").string() + ": file is not a database";
         }},
        {"data folder cannot be created",
         [&](const fs::path& root) {
             // A plain file sits where the folder should be, so the folder cannot be made.
             tidemoor::testing::write_file(root / data_dir_rel, "a file");
         },
         [](const fs::path&) { return std::string("impossibile creare la cartella dati: "); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app(c.prepare);
        json info = app.call_ok("startup_info");
        ASSERT_TRUE(info["dbError"].is_string());
        std::string failure = info["dbError"];
        EXPECT_TRUE(failure.starts_with(c.expected_prefix(app.default_data_dir()))) << failure;
        EXPECT_EQ(info["dbPath"], (app.default_data_dir() / "feed_nook.db").string());
        EXPECT_EQ(info["portable"], false);

        EXPECT_EQ(app.call_err("get_setting", {{"key", "language"}}), failure);
        EXPECT_EQ(app.call_err("set_setting", {{"key", "k"}, {"value", "v"}}), failure);
        EXPECT_EQ(app.call_err("stats"), failure);
        EXPECT_EQ(app.call_err("feed_icons"), failure);
        // Commands without the database work as usual.
        app.host().language = "es-ES";
        EXPECT_EQ(app.call_ok("system_language"), "es-ES");
        EXPECT_EQ(app.call_ok("open_url", {{"url", "https://example.org/"}}), nullptr);
    }
}

// The default stands in only for a missing row. A stored empty text is a value and wins, which is
// why `language`, seeded empty, answers "" and not "it". Keys are compared as they are, with their
// spaces and case.
TEST(SettingCommands, GetSettingDefaults) {
    TestApp app;
    app.call_ok("set_setting", {{"key", "empty"}, {"value", ""}});
    app.call_ok("set_setting", {{"key", "theme"}, {"value", "dark"}});
    struct Case {
        const char* name;
        json args;
        const char* expected;
    };
    const Case cases[] = {
        {"absent, no default", {{"key", "nope"}}, ""},
        {"absent, null default", {{"key", "nope"}, {"default", nullptr}}, ""},
        {"absent, default", {{"key", "nope"}, {"default", "d"}}, "d"},
        {"stored", {{"key", "theme"}, {"default", "light"}}, "dark"},
        {"stored empty beats the default", {{"key", "empty"}, {"default", "d"}}, ""},
        {"seeded at creation", {{"key", "refresh_interval_minutes"}}, "60"},
        {"seeded empty", {{"key", "language"}, {"default", "it"}}, ""},
        {"key not trimmed", {{"key", " theme"}, {"default", "d"}}, "d"},
        {"key case kept", {{"key", "Theme"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app.call_ok("get_setting", c.args), c.expected) << c.name;

    // `theme` is stored and would not need its default, yet the wrong type fails the call: a bad
    // argument counts even when its value would go unused.
    EXPECT_EQ(app.call_err("get_setting", {{"key", "theme"}, {"default", 1}}),
              "invalid args `default` for command `get_setting`: invalid type: integer `1`, "
              "expected a string");
    EXPECT_EQ(app.call_err("get_setting", json::object()),
              "invalid args `key` for command `get_setting`: command get_setting missing "
              "required key key");
}

TEST(SettingCommands, SetSettingInsertsAndReplacesUnchanged) {
    TestApp app;
    EXPECT_EQ(app.call_ok("set_setting", {{"key", " odd key "}, {"value", "  spaced  "}}), nullptr);
    EXPECT_EQ(app.call_ok("get_setting", {{"key", " odd key "}}), "  spaced  ");
    EXPECT_EQ(app.call_ok("set_setting", {{"key", " odd key "}, {"value", "second"}}), nullptr);
    EXPECT_EQ(app.call_ok("get_setting", {{"key", " odd key "}}), "second");
    // The second write replaced the row instead of adding one beside it.
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM settings WHERE key=' odd key '"), 1);

    app.call_ok("set_setting", {{"key", "language"}, {"value", "fr"}});
    EXPECT_EQ(app.call_ok("get_setting", {{"key", "language"}}), "fr");

    EXPECT_EQ(app.call_err("set_setting", {{"key", "k"}}),
              "invalid args `value` for command `set_setting`: command set_setting missing "
              "required key value");
    // The message tells a null from a missing value. Neither call leaves a row behind.
    EXPECT_EQ(app.call_err("set_setting", {{"key", "k"}, {"value", nullptr}}),
              "invalid args `value` for command `set_setting`: invalid type: null, expected a "
              "string");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM settings WHERE key='k'"), 0);
}

TEST(Stats, FreshLibraryCountsZero) {
    TestApp app;
    json s = app.call_ok("stats");
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"feeds", "categories", "articles", "read",
                                                    "unread", "pinned", "highlighted", "trashed"}));
    for (auto& [k, v] : s.items()) {
        // The type is checked too, since a JSON 0.0 would compare equal to 0.
        EXPECT_TRUE(v.is_number_integer()) << k;
        EXPECT_EQ(v, 0) << k;
    }
}

TEST(Stats, CountsArticlesMarksAndTrash) {
    TestApp app;
    add_library(app);
    app.exec(
        "INSERT INTO articles (feed_id, guid, is_read, is_pinned, highlight_color) VALUES"
        " (1, 'a', 1, 1, 'yellow'),"  // read, pinned and highlighted
        " (1, 'b', 0, 0, ''),"
        " (2, 'c', 2, 0, ''),"  // any non-zero is read
        " (2, 'd', 0, 1, ''),"
        " (3, 'e', 0, 0, 'red');"
        "INSERT INTO trash_articles (orig_id, feed_id) VALUES (90, 1), (91, 3);");
    // Worked from the rows above: read are a and c, unread b, d and e, pinned a and d, highlighted
    // a and e. One article can count in several fields. The two trash rows are counted apart and
    // are not part of the 5 articles.
    json expected = {{"feeds", 3},  {"categories", 2}, {"articles", 5},    {"read", 2},
                     {"unread", 3}, {"pinned", 2},     {"highlighted", 2}, {"trashed", 2}};
    EXPECT_EQ(app.call_ok("stats"), expected);
}

TEST(FeedIcons, AnswersStoredIconsWhoseTypePasses) {
    TestApp app;
    EXPECT_EQ(app.call_ok("feed_icons"), json::object());

    add_library(app);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold and would round to an even
    // neighbour. The answer uses ids as text keys, so this one has to come back digit for digit.
    app.exec(
        "INSERT INTO feeds (id, category_id, title, url) VALUES (9007199254740993, 1, 'big',"
        " 'u-big'), (4, 1, 'f4', 'u4'), (5, 1, 'f5', 'u5'), (6, 1, 'f6', 'u6')");
    app.exec(
        "INSERT INTO feed_icons (feed_id, mime, data) VALUES"
        " (1, 'IMAGE/JPG; q=1', x'FFD8'),"     // read as image/jpeg
        " (2, 'text/html', x'3C68746D6C3E'),"  // not an image type: left out
        " (3, '', x''),"                       // the empty row of a fruitless search
        " (4, 'image/png', NULL),"             // no bytes
        " (5, '', x'89504E47'),"               // bytes without a type: left out
        " (6, ' image/svg+xml ', x'3C7376672F3E'),"
        " (9007199254740993, 'image/x-icon', x'00000100')");
    // Three of the seven rows pass. Their types are put into a plain form first: upper case, the
    // parameter and the outer spaces go, and jpg becomes jpeg. The bytes FF D8 give the base64
    // text "/9g=".
    json expected = {{"1", "data:image/jpeg;base64,/9g="},
                     {"6", "data:image/svg+xml;base64,PHN2Zy8+"},
                     {"9007199254740993", "data:image/x-icon;base64,AAABAA=="}};
    json got = app.call_ok("feed_icons");
    // The loop below visits the expected keys only, so the size is what catches an icon that
    // should have been left out.
    EXPECT_EQ(got.size(), expected.size()) << got.dump();
    for (auto& [k, v] : expected.items()) EXPECT_EQ(got[k], v) << k;
}

// SQLite keeps a type with each value, so a text can sit in the data column. One such row fails
// the whole command, although feed 1 has bytes of the right type; no partial list is answered.
TEST(FeedIcons, IconBytesStoredAsTextFailTheCommand) {
    TestApp app;
    add_library(app);
    app.exec(
        "INSERT INTO feed_icons (feed_id, mime, data) VALUES (1, 'image/png', x'89'),"
        " (2, 'image/png', 'text bytes')");
    EXPECT_EQ(app.call_err("feed_icons"), "invalid column type: data is not a blob");
}
