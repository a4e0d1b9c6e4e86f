// A process killed with SIGKILL in the middle of a library import, an export or a move of the
// data folder leaves the library whole (it passes integrity_check and is either entirely the
// old one or entirely the new one), and leaves nothing behind once the program has started
// again or written to the same place again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "support/kill_child.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildDir = "TIDEMOOR_KILL_CHILD_DIR";
constexpr const char* kChildMode = "TIDEMOOR_KILL_CHILD_MODE";

// The child: a core on `root` that imports or exports until it is killed. It runs before
// gtest's main when the test binary is started with the variables above.
[[noreturn]] void run_child(const fs::path& root, const std::string& mode) {
    ChildCore core(root);
    AppState& state = *core.state;
    announce_ready();
    for (int i = 0;; ++i) {
        json args;
        const char* command = "import_db";
        if (mode == "import") {
            args = {{"path", (root / (i % 2 ? "a.db" : "b.db")).string()}, {"mode", "replace"}};
        } else if (mode == "merge") {
            // Back to the small library, then the large merge into it.
            args = i % 2 ? json{{"path", (root / "m.db").string()}, {"mode", "merge"}}
                         : json{{"path", (root / "a.db").string()}, {"mode", "replace"}};
        } else if (mode == "move") {
            command = "apply_data_dir";
            args = {{"custom", (root / "moved").string()}, {"copyDb", true}};
        } else {
            command = "export_db";
            args = {{"path", (root / "out" / "copy.db").string()}};
        }
        if (!run_command(state, command, args)) std::_Exit(4);
    }
}

// Run for its effect: with either variable unset it yields 0 and the tests go on; with both set
// run_child never returns, so a child never reaches the tests.
const int child_started = [] {
    const char* dir = std::getenv(kChildDir);
    const char* mode = std::getenv(kChildMode);
    if (dir && mode) run_child(dir, mode);
    return 0;
}();

void make_library(const fs::path& file, int categories, int articles) {
    fs::create_directories(file.parent_path());
    auto db = repo::open_db(file);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(repo::init_schema(*db).has_value());
    std::string sql = "BEGIN;";
    for (int c = 0; c < categories; ++c)
        sql += "INSERT INTO categories (name) VALUES ('c" + std::to_string(c) + "');";
    // The literal ids count on a fresh file, where the first category and the first feed get id 1,
    // and on at least one category.
    sql += "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f', 'u');";
    // Each article holds 600 hex digits, so 3000 of them come to about 1.8 MB of content.
    for (int a = 0; a < articles; ++a)
        sql += "INSERT INTO articles (feed_id, guid, content) VALUES (1, 'g" + std::to_string(a) +
               "', hex(randomblob(300)));";
    sql += "COMMIT;";
    ASSERT_TRUE(db->exec(sql).has_value());
}

// "integrity|categories|articles" of a library file.
std::string summary(const fs::path& file) {
    auto db = repo::open_existing_db(file);
    if (!db) return "<" + db.error().message + ">";
    std::string out;
    for (const char* sql : {"PRAGMA integrity_check", "SELECT COUNT(*) FROM categories",
                            "SELECT COUNT(*) FROM articles"}) {
        auto st = db->prepare(sql);
        if (!st) return out + "<" + st.error().message + ">";
        if (!st->step().value_or(false)) return out + "<no row>";
        out += (out.empty() ? "" : "|") + st->text(0);
    }
    return out;
}

void start_and_kill(const fs::path& root, const std::string& mode, std::mt19937& rng,
                    int max_ms = 120) {
    tidemoor::testing::start_and_kill({{kChildDir, root.string()}, {kChildMode, mode}}, rng,
                                      max_ms);
}

// The temporary files in `dir`, by name.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// A replacement (staged copy, then the backup) and a large merge (its indexes dropped and built
// again, the pages straight into the file) killed anywhere: the library is the one before or
// after, the next start removes the staged copy and has the library in WAL again.
TEST(KillNine, DuringAnImportTheLibraryIsWhollyOldOrWhollyNew) {
    struct Case {
        const char* mode;
        const char* other;  // the library the child imports besides a.db
        int categories, articles;
        const char* after;  // the library after that import
        int max_ms;
        uint32_t seed;
    };
    const Case cases[] = {
        {"import", "b.db", 40, 3000, "ok|40|3000", 120, 1234},
        // m.db's one feed has a.db's address: its articles merge into that feed.
        {"merge", "m.db", 5, 12000, "ok|5|12000", 400, 4321},
    };
    for (const auto& c : cases) {
        TempDir root;
        fs::path library = child_library(root.path());
        make_library(library, 3, 10);
        make_library(root / "a.db", 3, 10);
        make_library(root / c.other, c.categories, c.articles);
        const std::string a = summary(root / "a.db");
        ASSERT_EQ(a, "ok|3|10");
        std::mt19937 rng(c.seed);
        for (int round = 0; round < 8; ++round) {
            start_and_kill(root.path(), c.mode, rng, c.max_ms);
            std::string now = summary(library);
            EXPECT_TRUE(now == a || now == c.after) << c.mode << " " << round << ": " << now;
            ChildCore next(root.path());
            EXPECT_EQ(leftovers(library.parent_path()), std::vector<std::string>())
                << c.mode << " " << round;
            auto journal = next.state->database.with([](DbSlot& slot) {
                auto st = std::get<repo::Db>(slot).prepare("PRAGMA journal_mode");
                return st && st->step().value_or(false) ? st->text(0) : std::string();
            });
            EXPECT_EQ(journal, "wal") << c.mode << " " << round;
        }
    }
}

TEST(KillNine, DuringAnExportTheLibraryAndTheTargetStayWhole) {
    TempDir root;
    fs::path library = child_library(root.path());
    make_library(library, 40, 3000);
    const std::string before = summary(library);
    std::mt19937 rng(99);
    for (int round = 0; round < 8; ++round) {
        start_and_kill(root.path(), "export", rng);
        EXPECT_EQ(summary(library), before) << "round " << round;
        fs::path copy = root / "out" / "copy.db";
        if (fs::exists(copy)) {
            EXPECT_EQ(summary(copy), before) << "round " << round;
        }
        // The next start removes the copy, wherever it was written (the data folder records
        // it), and so would the next export to the same place.
        ChildCore next(root.path());
        EXPECT_EQ(leftovers(library.parent_path()), std::vector<std::string>()) << round;
        EXPECT_EQ(leftovers(copy.parent_path()), std::vector<std::string>()) << round;
        ASSERT_TRUE(run_command(*next.state, "export_db", {{"path", copy.string()}}));
        EXPECT_EQ(leftovers(copy.parent_path()), std::vector<std::string>()) << round;
        EXPECT_EQ(summary(copy), before) << "round " << round;
    }
}

TEST(KillNine, AKilledMoveOfTheDataFolderLeavesNothingBehind) {
    TempDir root;
    fs::path library = child_library(root.path());
    make_library(library, 40, 3000);
    const std::string before = summary(library);
    const fs::path moved = root / "moved";
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        start_and_kill(root.path(), "move", rng);
        EXPECT_EQ(summary(library), before) << "round " << round;
        // The next start cleans the folder it starts on and the folder the move went to (the
        // data folder records the copy), and the next move into the folder cleans that too.
        ChildCore next(root.path());
        const fs::path in_use = next.state->db_file.parent_path();
        EXPECT_EQ(leftovers(in_use), std::vector<std::string>()) << round;
        EXPECT_EQ(leftovers(next.paths.base_dir()), std::vector<std::string>()) << round;
        ASSERT_TRUE(run_command(*next.state, "apply_data_dir",
                                {{"custom", moved.string()}, {"copyDb", true}}));
        EXPECT_EQ(leftovers(moved), std::vector<std::string>()) << round;
        EXPECT_EQ(leftovers(library.parent_path()), std::vector<std::string>()) << round;
        EXPECT_EQ(summary(moved / "feed_nook.db"), before) << round;
        // Back to the first folder for the next round.
        ASSERT_TRUE(
            run_command(*next.state, "apply_data_dir", {{"custom", ""}, {"copyDb", false}}));
    }
}
