#include "state/search_connections.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using tidemoor::testing::TempDir;

namespace {

int64_t count_categories(repo::Db& db) {
    auto st = db.prepare("SELECT count(*) FROM categories");
    EXPECT_TRUE(st && st->step().value_or(false));
    return st ? st->int64(0) : -1;
}

}  // namespace

// Kept connections serve later takes in place of new ones, at most as many as asked for; they
// read what was written after they were kept, and close with close_idle and close.
TEST(SearchConnections, KeptConnectionsServeLaterReadsAndClose) {
    TempDir tmp;
    const std::filesystem::path file = tmp / repo::kDbFileName;
    auto library = repo::open_db(file);
    ASSERT_TRUE(library && repo::init_schema(*library));
    SearchConnections pool(file, 2);

    auto a = pool.take(), b = pool.take(), c = pool.take();
    ASSERT_TRUE(a && b && c);
    sqlite3* const kept = b->raw();
    ASSERT_EQ(count_categories(*b), 0);
    pool.keep(std::move(*a));
    pool.keep(std::move(*b));
    pool.keep(std::move(*c));  // one too many: closed
    EXPECT_EQ(pool.idle(), 2u);

    ASSERT_TRUE(library->exec("INSERT INTO categories (id, name) VALUES (1, 'new')"));
    auto again = pool.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), kept);
    EXPECT_EQ(count_categories(*again), 1);
    EXPECT_EQ(pool.idle(), 1u);
    pool.keep(std::move(*again));

    pool.close_idle();
    EXPECT_EQ(pool.idle(), 0u);
    auto fresh = pool.take();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(count_categories(*fresh), 1);
    pool.keep(std::move(*fresh));
    EXPECT_EQ(pool.idle(), 1u);

    pool.close();
    EXPECT_EQ(pool.idle(), 0u);
    auto late = pool.take();
    ASSERT_TRUE(late);
    pool.keep(std::move(*late));
    EXPECT_EQ(pool.idle(), 0u);

    // The pool never makes the file it is asked for.
    SearchConnections missing(tmp / "none" / repo::kDbFileName, 2);
    EXPECT_FALSE(missing.take());
    EXPECT_FALSE(std::filesystem::exists(tmp / "none"));
}
