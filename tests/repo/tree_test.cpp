/*
 * Checks how categories and feeds are inserted, ordered, listed and counted, on a new in-memory
 * database for each fixture test. Reordering has two halves: reorder_ids moves one id within a
 * list in memory, and rewrite_positions stores a list by giving every row its index, counted from
 * 0. The listings then sort by position, with name or title to settle ties. Other tests pin the
 * errors: SQLite's own messages come through unchanged, a failed rewrite leaves the old positions,
 * and a column of the wrong type fails the listing instead of being skipped.
 */
#include "repo/tree.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tidemoor::repo;

namespace {

class TreeRepo : public ::testing::Test {
  protected:
    void SetUp() override {
        // An in-memory database belongs to its connection, so it lasts as long as db_ and no test
        // sees the rows of another.
        auto db = open_db(":memory:");
        ASSERT_TRUE(db) << db.error().message;
        db_ = std::move(*db);
        auto schema = init_schema(db_);
        ASSERT_TRUE(schema) << schema.error().message;
    }

    void sql(const std::string& s) {
        auto r = db_.exec(s);
        // Throwing ends the whole test, which googletest reports as a failure; an ASSERT here
        // would only leave the helper and let the test run on without its rows.
        if (!r) throw std::runtime_error(s + ": " + r.error().message);
    }
    int64_t scalar(const std::string& s) {
        auto st = db_.prepare(s);
        if (!st) throw std::runtime_error(s + ": " + st.error().message);
        auto row = st->step();
        // Two layers: the outer result is a SQLite error, the inner bool is false when the query
        // has no row. Both end the test.
        if (!row || !*row) throw std::runtime_error(s + ": no row");
        return st->int64(0);
    }
    int64_t category(std::string_view name) {
        auto id = insert_category(db_, name);
        EXPECT_TRUE(id) << id.error().message;
        // After a failed insert the helper answers 0 and the test goes on, already marked as
        // failed.
        return id.value_or(0);
    }
    // The type is fixed to rss, as the tests that use this helper do not look at it.
    int64_t feed(int64_t cat, std::string_view title, std::string_view url) {
        auto id = insert_feed(db_, cat, title, url, "rss");
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(0);
    }
    std::vector<Feed> feeds() {
        auto list = list_feeds_with_counts(db_);
        EXPECT_TRUE(list) << list.error().message;
        return list.value_or(std::vector<Feed>{});
    }

    Db db_;
};

TEST_F(TreeRepo, NewRowsGoAtTheEndStartingFromOne) {
    int64_t a = category("A");
    int64_t b = category("B");
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=" + std::to_string(a)), 1);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=" + std::to_string(b)), 2);

    // Feed positions count per category.
    int64_t f1 = feed(a, "one", "https://a/1");
    int64_t f2 = feed(a, "two", "https://a/2");
    int64_t f3 = feed(b, "three", "https://b/3");
    EXPECT_EQ(scalar("SELECT position FROM feeds WHERE id=" + std::to_string(f1)), 1);
    EXPECT_EQ(scalar("SELECT position FROM feeds WHERE id=" + std::to_string(f2)), 2);
    EXPECT_EQ(scalar("SELECT position FROM feeds WHERE id=" + std::to_string(f3)), 1);

    // A new feed starts with empty site address and description, not NULL.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM feeds WHERE site_url='' AND description=''"), 3);

    // After a rewrite of n rows the next one gets n.
    int64_t c = category("C");
    // C, A and B now hold 0, 1 and 2. A new row goes one past the highest position, so D gets 3,
    // whereas the first row of an empty table got 1.
    ASSERT_TRUE(rewrite_positions(db_, "categories", {c, a, b}));
    int64_t d = category("D");
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=" + std::to_string(d)), 3);
    auto cats = list_categories(db_);
    ASSERT_TRUE(cats);
    ASSERT_EQ(cats->size(), 4u);
    EXPECT_EQ(cats->back().name, "D");
}

TEST_F(TreeRepo, TiesAreOrderedByNameAndTitle) {
    // Zeta and Alpha tie on position 1, and Zeta has the lower id, so only sorting by name puts
    // Alpha first.
    sql("INSERT INTO categories (id, name, position, is_expanded) VALUES "
        "(1, 'Zeta', 1, 1), (2, 'Alpha', 1, 0), (3, 'First', 0, 7)");
    auto cats = list_categories(db_);
    ASSERT_TRUE(cats) << cats.error().message;
    ASSERT_EQ(cats->size(), 3u);
    EXPECT_EQ((*cats)[0].name, "First");
    EXPECT_EQ((*cats)[1].name, "Alpha");
    EXPECT_EQ((*cats)[2].name, "Zeta");
    EXPECT_TRUE((*cats)[0].expanded);  // any non-zero value
    EXPECT_FALSE((*cats)[1].expanded);
    EXPECT_EQ((*cats)[0].position, 0);

    // The feeds list orders across categories by position and title alone.
    sql("INSERT INTO feeds (id, category_id, title, url, position) VALUES "
        "(10, 1, 'b', 'u10', 1), (11, 2, 'a', 'u11', 1), (12, 1, 'c', 'u12', 0), "
        "(13, 2, 'B', 'u13', 1)");
    auto list = feeds();
    std::vector<int64_t> ids;
    for (const auto& f : list) ids.push_back(f.id);
    // Binary text comparison: upper case sorts before lower case.
    EXPECT_EQ(ids, (std::vector<int64_t>{12, 13, 11, 10}));

    // Category 1 holds feeds 10 and 12, ordered by position, not id. An unknown category gives an
    // empty list and no error.
    auto in_one = feed_ids_in_category(db_, 1);
    ASSERT_TRUE(in_one);
    EXPECT_EQ(*in_one, (std::vector<int64_t>{12, 10}));
    auto in_none = feed_ids_in_category(db_, 99);
    ASSERT_TRUE(in_none);
    EXPECT_TRUE(in_none->empty());
}

TEST(TreeReorder, ReorderIds) {
    struct Case {
        std::vector<int64_t> ids;
        int64_t id;
        const char* direction;
        // The expected result of reorder_ids. It tells whether the move was accepted, not whether
        // the order differs: top on the first id answers true and leaves the list alone, while up
        // on the first id answers false.
        bool changed;
        std::vector<int64_t> after;
    };
    // Directions are matched exactly, so Up, TOP and the empty text are refused like an unknown
    // id, and a refused move must leave the list as it was. Moving to the top or bottom shifts the
    // rest without changing its order: 9 to the top of 5, 7, 9 gives 9, 5, 7.
    const Case cases[] = {
        {{5, 7, 9}, 5, "up", false, {5, 7, 9}},
        {{5, 7, 9}, 7, "up", true, {7, 5, 9}},
        {{5, 7, 9}, 9, "down", false, {5, 7, 9}},
        {{5, 7, 9}, 7, "down", true, {5, 9, 7}},
        {{5, 7, 9}, 5, "top", true, {5, 7, 9}},
        {{5, 7, 9}, 9, "top", true, {9, 5, 7}},
        {{5, 7, 9}, 7, "bottom", true, {5, 9, 7}},
        {{5, 7, 9}, 9, "bottom", true, {5, 7, 9}},
        {{5, 7, 9}, 5, "bottom", true, {7, 9, 5}},
        {{5, 7, 9}, 8, "up", false, {5, 7, 9}},
        {{5, 7, 9}, 8, "top", false, {5, 7, 9}},
        {{5, 7, 9}, 8, "bottom", false, {5, 7, 9}},
        {{5, 7, 9}, 7, "Up", false, {5, 7, 9}},
        {{5, 7, 9}, 7, "TOP", false, {5, 7, 9}},
        {{5, 7, 9}, 7, "", false, {5, 7, 9}},
        {{}, 5, "top", false, {}},
        {{5}, 5, "up", false, {5}},
        {{5}, 5, "down", false, {5}},
        {{5}, 5, "top", true, {5}},
        // The first occurrence moves.
        {{5, 7, 5}, 5, "down", true, {7, 5, 5}},
    };
    // Taken by value because reorder_ids changes the list in place and the table is const.
    for (auto c : cases) {
        EXPECT_EQ(reorder_ids(c.ids, c.id, c.direction), c.changed) << c.id << " " << c.direction;
        EXPECT_EQ(c.ids, c.after) << c.id << " " << c.direction;
    }
}

TEST_F(TreeRepo, RewritePositionsTouchesOnlyTheListedRows) {
    sql("INSERT INTO categories (id, name, position) VALUES "
        "(5, 'five', 10), (7, 'seven', 20), (9, 'nine', 30), (11, 'other', 40)");
    // The index in the list becomes the position: 9 gets 0, 5 gets 1, 7 gets 2. Row 11 is not
    // listed and keeps 40, so a caller who wants a gapless order has to pass every id.
    ASSERT_TRUE(rewrite_positions(db_, "categories", {9, 5, 7}));
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=9"), 0);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=5"), 1);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=7"), 2);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=11"), 40);

    // An unknown id changes nothing and the later ids keep their own indices.
    ASSERT_TRUE(rewrite_positions(db_, "categories", {7, 404, 5}));
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=7"), 0);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=5"), 2);

    EXPECT_TRUE(rewrite_positions(db_, "categories", {}));
    // SQLite refuses BEGIN inside an open transaction, so success here proves that the calls above
    // closed theirs.
    EXPECT_TRUE(db_.exec("BEGIN; COMMIT;"));  // no transaction left open
}

TEST_F(TreeRepo, RewritePositionsRollsBackOnFailure) {
    sql("INSERT INTO categories (id, name, position) VALUES (5, 'five', 10), (7, 'seven', 20), "
        "(9, 'nine', 30)");
    sql("CREATE TRIGGER refuse_seven BEFORE UPDATE ON categories WHEN NEW.id = 7 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Row 7 comes last in the list, so 9 and 5 are updated before the trigger fires. Their old
    // values 30 and 10 below show that this finished work was undone too.
    auto r = rewrite_positions(db_, "categories", {9, 5, 7});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "refused");
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=9"), 30);
    EXPECT_EQ(scalar("SELECT position FROM categories WHERE id=5"), 10);
    EXPECT_TRUE(db_.exec("BEGIN; COMMIT;"));
}

TEST_F(TreeRepo, DuplicatesAndMissingCategoryAnswerSqliteTexts) {
    int64_t a = category("News");
    auto dup = insert_category(db_, "News");
    ASSERT_FALSE(dup);
    // The text is SQLite's own, naming table and column; code that shows or compares it depends on
    // it passing through unaltered.
    EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: categories.name");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM categories"), 1);

    feed(a, "one", "https://a/feed");
    // The title differs and only the address repeats, so it is the address alone that must be
    // unique.
    auto dup_feed = insert_feed(db_, a, "again", "https://a/feed", "rss");
    ASSERT_FALSE(dup_feed);
    EXPECT_EQ(dup_feed.error().message, "UNIQUE constraint failed: feeds.url");

    // SQLite checks foreign keys only where they are switched on, so this failure also shows that
    // they are on for this connection.
    auto orphan = insert_feed(db_, 404, "orphan", "https://b/feed", "rss");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM feeds"), 1);
}

TEST_F(TreeRepo, CountsLeaveOutTrashRows) {
    int64_t a = category("A");
    int64_t empty = feed(a, "empty", "https://a/empty");
    int64_t busy = feed(a, "busy", "https://a/busy");
    const std::string b = std::to_string(busy);
    // The is_read values are 0, 1, 0 and 2, so two articles are unread and four count in total.
    // The two trash rows below belong to the same feed and would raise this to three and six if
    // they were counted.
    sql("INSERT INTO articles (feed_id, guid, is_read) VALUES (" + b + ", 'g1', 0), (" + b +
        ", 'g2', 1), (" + b + ", 'g3', 0), (" + b + ", 'g4', 2)");
    sql("INSERT INTO trash_articles (feed_id, guid, is_read) VALUES (" + b + ", 't1', 0), (" + b +
        ", 't2', 1)");
    auto list = feeds();
    ASSERT_EQ(list.size(), 2u);
    for (const auto& f : list) {
        // A feed without articles must still be listed, with zeros, and not drop out for want of
        // matching rows.
        if (f.id == empty) {
            EXPECT_EQ(f.unread_count, 0);
            EXPECT_EQ(f.total_count, 0);
        } else {
            // Unread means is_read exactly 0.
            EXPECT_EQ(f.unread_count, 2);
            EXPECT_EQ(f.total_count, 4);
        }
    }
}

TEST_F(TreeRepo, NullSiteAddressAndDescriptionReadAsEmpty) {
    int64_t a = category("A");
    // Written with plain SQL because insert_feed stores empty texts and could not produce the
    // NULLs.
    sql("INSERT INTO feeds (category_id, title, url, site_url, description, position, feed_type) "
        "VALUES (" +
        std::to_string(a) + ", 'old', 'https://old/feed', NULL, NULL, 1, 'sitemap')");
    auto list = list_feeds_with_counts(db_);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    const Feed& f = list->front();
    EXPECT_EQ(f.category_id, a);
    EXPECT_EQ(f.title, "old");
    EXPECT_EQ(f.url, "https://old/feed");
    EXPECT_EQ(f.site_url, "");
    EXPECT_EQ(f.description, "");
    EXPECT_EQ(f.feed_type, "sitemap");
    EXPECT_EQ(f.position, 1);
}

TEST_F(TreeRepo, StrictColumnsFailTheWholeListing) {
    int64_t a = category("A");
    feed(a, "good", "https://a/good");
    // A title stored as a blob reads as its bytes made UTF-8; a number is no text.
    sql("INSERT INTO feeds (category_id, title, url) VALUES (" + std::to_string(a) +
        ", X'41FF', 'https://a/blob')");
    auto list = list_feeds_with_counts(db_);
    // Byte 41 is A, and FF can't occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. SQLite
    // sorts blobs after text, so it is not the title that puts this row first but its position,
    // which the insert left at the default, while the helper gave the other feed 1.
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(list->at(0).title, "A\xEF\xBF\xBD");  // sorted before "good"

    // A position that is not an integer fails the categories listing.
    sql("INSERT INTO categories (name, position) VALUES ('odd', 'high')");
    auto cats = list_categories(db_);
    ASSERT_FALSE(cats);
    EXPECT_NE(cats.error().message.find("position"), std::string::npos) << cats.error().message;
}

TEST_F(TreeRepo, RowFirstI64IsStrict) {
    auto st = db_.prepare("SELECT NULL");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    // NULL is an error here and not 0, so a caller can tell a missing value from a real zero.
    EXPECT_FALSE(row_first_i64(*st));
    auto ok = db_.prepare("SELECT 42");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(*ok->step());
    // If the read failed, value_or would give 0 and the comparison with 42 would fail, without
    // reading an absent value.
    EXPECT_EQ(row_first_i64(*ok).value_or(0), 42);
}

}  // namespace
