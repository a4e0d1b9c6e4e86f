// A process killed with SIGKILL while it stores refreshed feeds or sitemaps leaves every feed
// whole: its row, its articles and the validators of one refresh are all there or none, and
// an unchanged answer's store between two refreshes changes nothing of that.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "fetch/refresh_feed.hpp"
#include "lib/startup.hpp"
#include "sitemap/refresh.hpp"
#include "state/app_state.hpp"
#include "state/conditional_fetch.hpp"
#include "support/kill_child.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildDir = "TIDEMOOR_KILL_REFRESH_DIR";
constexpr const char* kChildSitemap = "TIDEMOOR_KILL_REFRESH_SITEMAP";
constexpr int kFeeds = 6;
constexpr int kItems = 40;

// The column in which a round leaves its number: the description for a feed, the stamp of
// the last refresh for a sitemap (the only column its store writes).
const char* round_column(bool sitemap) {
    return sitemap ? "last_updated" : "description";
}

std::string round_sql(bool sitemap, const char* table_prefix) {
    return std::string("CAST(COALESCE(NULLIF(") + table_prefix + round_column(sitemap) +
           ", ''), '0') AS INTEGER)";
}

std::string etag_of(int64_t round) {
    return round == 0 ? std::string() : "\"r" + std::to_string(round) + "\"";
}

// The child: stores round after round for every feed, as refreshes do; round k (the stored
// number + 1, so killed children carry on) writes k and kItems new articles, so a whole feed
// holds kItems * k of them.
[[noreturn]] void run_child(const fs::path& root, bool sitemap) {
    ChildCore core(root);
    AppState& state = *core.state;
    auto reader = state.open_job_connection();
    if (!reader) std::_Exit(5);
    auto last = reader->prepare("SELECT " + round_sql(sitemap, "") + " FROM feeds WHERE id=?1");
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
            std::vector<repo::ParsedItem> items(kItems);
            for (int i = 0; i < kItems; ++i) {
                items[i].guid = std::to_string(round) + "-" + std::to_string(i);
                items[i].content = std::string(2000, 'x');
            }
            const repo::StoredValidators validators{
                "u" + std::to_string(f), "rss", 0, {etag_of(round), "Tue, 05 Mar 2024"}};
            if (sitemap) {
                if (!sitemap::store_sitemap_result(state, f, std::to_string(round), items,
                                                   &validators))
                    std::_Exit(4);
            } else {
                fetch::FeedMeta meta{"feed", "https://site.example", std::to_string(round)};
                if (!fetch::store_feed_result(state, f, meta, items, &validators)) std::_Exit(4);
                // The next check finds the feed unchanged (its stamp is not the round's column).
                if (!store_unchanged(state, f)) std::_Exit(4);
            }
        }
    }
}

const int child_started = [] {
    if (const char* dir = std::getenv(kChildDir)) run_child(dir, std::getenv(kChildSitemap));
    return 0;
}();

}  // namespace

void kill_during_stores(bool sitemap) {
    TempDir root;
    {
        fs::create_directories(child_library(root.path()).parent_path());
        auto db = repo::open_db(child_library(root.path()));
        ASSERT_TRUE(db && repo::init_schema(*db));
        ASSERT_TRUE(db->exec("INSERT INTO categories (name) VALUES ('c')"));
        for (int f = 1; f <= kFeeds; ++f)
            ASSERT_TRUE(db->exec("INSERT INTO feeds (id, category_id, title, url) VALUES (" +
                                 std::to_string(f) + ", 1, 'f', 'u" + std::to_string(f) + "')"));
    }
    std::vector<std::pair<std::string, std::string>> vars{{kChildDir, root.path().string()}};
    if (sitemap) vars.emplace_back(kChildSitemap, "1");
    std::mt19937 rng(4321);
    for (int kill = 0; kill < 8; ++kill) {
        start_and_kill(vars, rng, 300);
        auto db = repo::open_existing_db(child_library(root.path()));
        ASSERT_TRUE(db);
        auto st = db->prepare("SELECT f.id, " + round_sql(sitemap, "f.") +
                              ", (SELECT COUNT(*) FROM articles a WHERE a.feed_id = f.id), "
                              "COALESCE((SELECT etag FROM feed_http_cache c "
                              "WHERE c.feed_id = f.id), '') FROM feeds f");
        ASSERT_TRUE(st);
        while (*st->step()) {
            EXPECT_EQ(st->int64(2), kItems * st->int64(1))
                << "kill " << kill << ", feed " << st->int64(0);
            EXPECT_EQ(st->text(3), etag_of(st->int64(1)))
                << "kill " << kill << ", feed " << st->int64(0);
        }
    }
}

TEST(KillNine, DuringRefreshStoresEveryFeedIsWhole) {
    kill_during_stores(false);
}

TEST(KillNine, DuringSitemapStoresEveryFeedIsWhole) {
    kill_during_stores(true);
}
