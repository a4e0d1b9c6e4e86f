// A process killed with SIGKILL in the middle of a library import or export leaves the library
// whole: it passes integrity_check and is either entirely the old one or entirely the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildDir = "TIDEMOOR_KILL_CHILD_DIR";
constexpr const char* kChildMode = "TIDEMOOR_KILL_CHILD_MODE";

// The child: a core on `root` that imports or exports until it is killed. It runs before
// gtest's main when the test binary is started with the variables above.
[[noreturn]] void run_child(const fs::path& root, const std::string& mode) {
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (root / "appdata").string();
    paths::Paths p(env);
    auto start = open_library(p);
    auto client = net::HttpClient::build();
    if (!client) std::_Exit(3);
    Runtime runtime(1, 1);
    RecordingHost host;
    AppState state(std::move(start.slot), std::move(*client), start.db_file, p, host, runtime);
    ::write(STDOUT_FILENO, "ready\n", 6);
    for (int i = 0;; ++i) {
        json args;
        const char* command = "import_db";
        if (mode == "import")
            args = {{"path", (root / (i % 2 ? "a.db" : "b.db")).string()}, {"mode", "replace"}};
        else {
            command = "export_db";
            args = {{"path", (root / "out" / "copy.db").string()}};
        }
        if (!run_command(state, command, args)) std::_Exit(4);
    }
}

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
    sql += "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f', 'u');";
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

// Starts the child, waits until it is ready, lets it work for a random while and kills it.
void start_and_kill(const fs::path& root, const std::string& mode, std::mt19937& rng) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildDir) + "=" + root.string());
    env_text.push_back(std::string(kChildMode) + "=" + mode);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=-*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buf[8];
    ASSERT_EQ(read(out[0], buf, 6), 6);  // "ready\n"
    close(out[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 120)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself: " << status;
}

}  // namespace

TEST(KillNine, DuringAnImportTheLibraryIsWhollyOldOrWhollyNew) {
    TempDir root;
    fs::path library = root.path() / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db";
    make_library(library, 3, 10);
    make_library(root / "a.db", 3, 10);
    make_library(root / "b.db", 40, 3000);
    const std::string a = summary(root / "a.db"), b = summary(root / "b.db");
    ASSERT_EQ(a, "ok|3|10");
    ASSERT_EQ(b, "ok|40|3000");
    std::mt19937 rng(1234);
    for (int round = 0; round < 8; ++round) {
        start_and_kill(root.path(), "import", rng);
        std::string now = summary(library);
        EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now;
    }
}

TEST(KillNine, DuringAnExportTheLibraryAndTheTargetStayWhole) {
    TempDir root;
    fs::path library = root.path() / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db";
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
    }
}
