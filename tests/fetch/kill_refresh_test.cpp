// A process killed with SIGKILL while it stores refreshed feeds leaves every feed whole: its
// row and its articles of one refresh are both there or both not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "fetch/refresh_feed.hpp"
#include "lib/startup.hpp"
#include "state/app_state.hpp"
#include "support/kill_child.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildDir = "TIDEMOOR_KILL_REFRESH_DIR";
constexpr int kFeeds = 6;
constexpr int kItems = 40;

fs::path library_of(const fs::path& root) {
    return root / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db";
}

// The child: stores round after round for every feed, as refreshes do; round k (the stored
// description + 1, so killed children carry on) writes k as the feed's description and kItems
// new articles, so a whole feed holds kItems * k of them.
[[noreturn]] void run_child(const fs::path& root) {
    ChildCore core(root);
    AppState& state = *core.state;
    auto reader = state.open_job_connection();
    if (!reader) std::_Exit(5);
    auto last = reader->prepare(
        "SELECT CAST(COALESCE(NULLIF(description, ''), '0') AS INTEGER) FROM feeds WHERE id=?1");
    if (!last) std::_Exit(5);
    // As in a refresh run: the stores go through the run's one writing connection.
    state.refresh_writer.begin_run();
    announce_ready();
    for (;;) {
        for (int f = 1; f <= kFeeds; ++f) {
            last->reset();
            last->bind(1, int64_t{f});
            if (!last->step().value_or(false)) std::_Exit(5);
            const int64_t round = last->int64(0) + 1;
            last->reset();
            fetch::FeedMeta meta{"feed", "https://site.example", std::to_string(round)};
            std::vector<repo::ParsedItem> items(kItems);
            for (int i = 0; i < kItems; ++i) {
                items[i].guid = std::to_string(round) + "-" + std::to_string(i);
                items[i].content = std::string(2000, 'x');
            }
            if (!fetch::store_feed_result(state, f, meta, items)) std::_Exit(4);
        }
    }
}

const int child_started = [] {
    if (const char* dir = std::getenv(kChildDir)) run_child(dir);
    return 0;
}();

}  // namespace

TEST(KillNine, DuringRefreshStoresEveryFeedIsWhole) {
    TempDir root;
    {
        fs::create_directories(library_of(root.path()).parent_path());
        auto db = repo::open_db(library_of(root.path()));
        ASSERT_TRUE(db && repo::init_schema(*db));
        ASSERT_TRUE(db->exec("INSERT INTO categories (name) VALUES ('c')"));
        for (int f = 1; f <= kFeeds; ++f)
            ASSERT_TRUE(db->exec("INSERT INTO feeds (id, category_id, title, url) VALUES (" +
                                 std::to_string(f) + ", 1, 'f', 'u" + std::to_string(f) + "')"));
    }
    std::mt19937 rng(4321);
    for (int kill = 0; kill < 8; ++kill) {
        start_and_kill({{kChildDir, root.path().string()}}, rng, 300);
        auto db = repo::open_existing_db(library_of(root.path()));
        ASSERT_TRUE(db);
        auto st = db->prepare(
            "SELECT f.id, CAST(COALESCE(NULLIF(f.description, ''), '0') AS INTEGER), "
            "(SELECT COUNT(*) FROM articles a WHERE a.feed_id = f.id) FROM feeds f");
        ASSERT_TRUE(st);
        while (*st->step())
            EXPECT_EQ(st->int64(2), kItems * st->int64(1))
                << "kill " << kill << ", feed " << st->int64(0);
    }
}
