// The file and folder dialog commands against the recording host.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_app.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;
namespace fs = std::filesystem;

TEST(DialogCommands, ArgumentsReachTheHostAsGiven) {
    TestApp app;
    // The unknown key `extra` must be ignored, not refused, and the host must get the filters in
    // the order given.
    json filters = json::array({{{"name", "OPML files"}, {"extensions", {"opml", "xml"}}},
                                {{"name", "All files"}, {"extensions", {"*"}}, {"extra", 1}}});
    app.call_ok("pick_open_file", {{"title", "Apri"}, {"filters", filters}});
    app.call_ok("pick_save_file",
                {{"title", "Salva"}, {"defaultName", "feeds.opml"}, {"filters", json::array()}});
    const auto& d = app.host().dialogs;
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].kind, "open");
    EXPECT_EQ(d[0].title, "Apri");
    ASSERT_EQ(d[0].filters.size(), 2u);
    EXPECT_EQ(d[0].filters[0].name, "OPML files");
    EXPECT_EQ(d[0].filters[0].extensions, (std::vector<std::string>{"opml", "xml"}));
    EXPECT_EQ(d[0].filters[1].name, "All files");
    EXPECT_EQ(d[0].filters[1].extensions, (std::vector<std::string>{"*"}));
    EXPECT_EQ(d[1].kind, "save");
    EXPECT_EQ(d[1].default_name, "feeds.opml");
    EXPECT_TRUE(d[1].filters.empty());
}

TEST(DialogCommands, FolderStartsOnlyInAnExistingFolder) {
    TestApp app;
    fs::path folder = app.dir() / "start here";
    fs::create_directories(folder);
    tidemoor::testing::write_file(app.dir() / "a file", "x");
    struct Case {
        const char* name;
        json args;
        std::optional<std::string> start;
    };
    // A start that is not an existing folder is no error: the dialog opens without one. Nothing is
    // trimmed, so the folder's name with a blank behind it is another path, which does not exist.
    const Case cases[] = {
        {"existing folder", {{"title", "T"}, {"start", folder.string()}}, folder.string()},
        {"missing", {{"title", "T"}}, std::nullopt},
        {"null", {{"title", "T"}, {"start", nullptr}}, std::nullopt},
        {"empty", {{"title", "T"}, {"start", ""}}, std::nullopt},
        {"a file", {{"title", "T"}, {"start", (app.dir() / "a file").string()}}, std::nullopt},
        {"no such path", {{"title", "T"}, {"start", (app.dir() / "nope").string()}}, std::nullopt},
        {"not trimmed", {{"title", "T"}, {"start", folder.string() + " "}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The host keeps adding to its record, so it is emptied for dialogs[0] to be this case's.
        // No answer is queued, hence the null.
        app.host().dialogs.clear();
        EXPECT_EQ(app.call_ok("pick_folder", c.args), nullptr) << c.name;
        ASSERT_EQ(app.host().dialogs.size(), 1u) << c.name;
        EXPECT_EQ(app.host().dialogs[0].kind, "folder");
        EXPECT_EQ(app.host().dialogs[0].start, c.start) << c.name;
    }
}

TEST(DialogCommands, AnswersThePathOrNull) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        json expected;
    };
    // The bytes ff and fe occur in no valid UTF-8, so that path cannot be sent as JSON text and is
    // answered like a cancel.
    const Case cases[] = {
        {"chosen", "/home/u/feeds è.opml", "/home/u/feeds è.opml"},
        {"cancelled or failed", std::nullopt, nullptr},
        {"not UTF-8", std::string("/home/u/\xff\xfe.opml"), nullptr},
    };
    const std::pair<const char*, json> commands[] = {
        {"pick_open_file", {{"title", "T"}, {"filters", json::array()}}},
        {"pick_save_file", {{"title", "T"}, {"defaultName", "x"}, {"filters", json::array()}}},
        {"pick_folder", {{"title", "T"}}},
    };
    TestApp app;
    for (const auto& [command, args] : commands)
        for (const auto& c : cases) {
            // Each of the nine calls takes the one answer queued for it, so the queue is empty
            // again when the last call, after the loops, relies on that.
            app.host().dialog_answers.push_back(c.answer);
            EXPECT_EQ(app.call_ok(command, args), c.expected) << command << ": " << c.name;
        }
    // An empty answer queue is a cancel too.
    EXPECT_EQ(app.call_ok("pick_folder", {{"title", "T"}}), nullptr);
}

TEST(DialogCommands, BadFiltersAreArgumentErrorsAndShowNoDialog) {
    TestApp app;
    // In order: no extensions, no name, a name that is not text, an extension that is not text,
    // and no array at all.
    const json bad[] = {
        json::array({{{"name", "x"}}}),
        json::array({{{"extensions", {"a"}}}}),
        json::array({{{"name", 1}, {"extensions", {"a"}}}}),
        json::array({{{"name", "x"}, {"extensions", {1}}}}),
        json("opml"),
    };
    for (const auto& f : bad) {
        json e = app.call_err("pick_open_file", {{"title", "T"}, {"filters", f}});
        // The beginning is compared, as it names the argument and the command; the rest may differ
        // with the mistake.
        EXPECT_TRUE(
            e.get<std::string>().starts_with("invalid args `filters` for command `pick_open_file`"))
            << e;
    }
    // Looked at once after the five calls: the arguments must be read before the host is asked for
    // anything.
    EXPECT_TRUE(app.host().dialogs.empty());
}
