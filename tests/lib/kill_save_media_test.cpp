// A save_media killed with SIGKILL leaves its staged file beside the user's target; the next
// start (or the next save) removes it, but never the staged file of a save still running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "lib/cmd_system.hpp"
#include "lib/dispatch.hpp"
#include "support/kill_child.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kChildDir = "TIDEMOOR_KILL_SAVE_DIR";
constexpr const char* kChildUrl = "TIDEMOOR_KILL_SAVE_URL";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Waits until `dir` holds the staged file of a save of "clip.bin".
bool wait_for_staged(const fs::path& dir, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& name : names_in(dir))
            if (name.starts_with("clip.bin.tmp-")) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

// The child: saves a medium that trickles in, and is killed while its staged file is written.
[[noreturn]] void run_child(const fs::path& root, const std::string& url) {
    ChildCore core(root);
    const fs::path out = root / "saved";
    std::thread save([&] {
        (void)run_command(*core.state, "save_media",
                          {{"url", url}, {"path", (out / "clip.bin").string()}});
    });
    if (!wait_for_staged(out)) std::_Exit(5);
    announce_ready();
    save.join();
    std::_Exit(6);  // the download is far longer than the test waits
}

const int child_started = [] {
    const char* dir = std::getenv(kChildDir);
    const char* url = std::getenv(kChildUrl);
    if (dir && url) run_child(dir, url);
    return 0;
}();

Route trickle() {
    Route r;
    r.body = std::string(64u << 20, 'm');
    r.chunk_size = 4096;
    r.chunk_delay = 20ms;
    return r;
}

TEST(KillSaveMedia, TheNextStartOrSaveRemovesTheStagedFileOfAKilledSave) {
    TestServer server;
    server.route("/clip.bin", trickle());
    TempDir root;
    const fs::path out = root / "saved";
    fs::create_directories(out);
    write_file(out / "mine.bin.tmp-abcd1234", "the user's own file of that shape");
    server.route("/pic.png", "png", "image/png");
    // An instance that was running all along.
    ChildCore running(root.path());
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        start_and_kill({{kChildDir, root.path().string()}, {kChildUrl, server.url("/clip.bin")}},
                       rng, 50);
        // The killed save's file stays until a process of the same data folder starts or saves.
        auto left = names_in(out);
        ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
        EXPECT_TRUE(left[0].starts_with("clip.bin.tmp-")) << left[0];
        if (round % 2 == 0) {
            ChildCore next(root.path());
        } else {
            const fs::path elsewhere = root / "elsewhere.png";
            ASSERT_TRUE(
                run_command(*running.state, "save_media",
                            {{"url", server.url("/pic.png")}, {"path", elsewhere.string()}}));
        }
        EXPECT_EQ(names_in(out), std::vector<std::string>{"mine.bin.tmp-abcd1234"});
        EXPECT_TRUE(
            names_in(child_library(root.path()).parent_path() / cmd::kSavesRegistry).empty());
    }
}

TEST(KillSaveMedia, ASaveStillRunningKeepsItsStagedFile) {
    TestServer server;
    Route slow = trickle();
    slow.body.resize(256u << 10);
    server.route("/clip.bin", slow);
    server.route("/pic.png", "png", "image/png");
    TempDir root;
    const fs::path out = root / "saved";
    fs::create_directories(out);
    ChildCore writer(root.path());
    auto running = std::async(std::launch::async, [&] {
        return run_command(
            *writer.state, "save_media",
            {{"url", server.url("/clip.bin")}, {"path", (out / "clip.bin").string()}});
    });
    ASSERT_TRUE(wait_for_staged(out));
    // A second instance on the same data folder starts and saves while the first one writes.
    ChildCore other(root.path());
    ASSERT_TRUE(
        run_command(*other.state, "save_media",
                    {{"url", server.url("/pic.png")}, {"path", (out / "pic.png").string()}}));
    auto during = names_in(out);
    ASSERT_EQ(during.size(), 2u) << ::testing::PrintToString(during);
    EXPECT_TRUE(during[0].starts_with("clip.bin.tmp-")) << during[0];
    EXPECT_EQ(during[1], "pic.png");
    auto r = running.get();
    ASSERT_TRUE(r) << r.error().value;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"clip.bin", "pic.png"}));
    EXPECT_EQ(fs::file_size(out / "clip.bin"), slow.body.size());
}

}  // namespace
