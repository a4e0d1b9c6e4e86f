/*
 * Checks how store_articles writes a feed's parsed items to a real database file, and how
 * split_list_lines cuts a text into entries. The fixture tests compare the count store_articles
 * returns, which covers new articles but not updates or skipped items, then read the tables back.
 * Each gets a newly built database; the threaded test opens further connections to the same file.
 */
#include "repo/article_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::repo;
using repo::ParsedItem;
using tidemoor::testing::TempDir;

namespace {

class StoreTest : public ::testing::Test {
  protected:
    // Declared before db, so that the connection is destroyed first and the directory after it.
    TempDir tmp;
    Db db;
    // The empty tables give the category id 1 and the feeds ids 1 and 2, the numbers the tests
    // pass as literals.
    void SetUp() override {
        db = std::move(*open_db(tmp / kDbFileName));
        ASSERT_TRUE(init_schema(db));
        ASSERT_TRUE(
            db.exec("INSERT INTO categories (name) VALUES ('c');"
                    "INSERT INTO feeds (category_id, title, url) VALUES (1, 'f', 'u1');"
                    "INSERT INTO feeds (category_id, title, url) VALUES (1, 'g', 'u2');"));
    }
    // Reads the first column of the first row. A query without a row fails here, so absence is
    // checked with COUNT(*).
    std::string text(const std::string& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(*st->step()) << sql;
        return st->text(0);
    }
};

ParsedItem item(std::string guid, std::string title = "t", std::string content = "c") {
    ParsedItem p;
    p.guid = std::move(guid);
    p.title = std::move(title);
    p.content = std::move(content);
    p.categories = "a\nb";
    return p;
}

}  // namespace

TEST_F(StoreTest, NewThenUpdatedKeepsMarks) {
    std::vector<ParsedItem> list{item("1"), item("2"), item("")};
    // Three items but 2 stored: the one without a guid is left out.
    EXPECT_EQ(*store_articles(db, 1, list), 2);
    ASSERT_TRUE(
        db.exec("UPDATE articles SET is_read=1, is_pinned=1, highlight_color='red' "
                "WHERE guid='1'"));
    // Every text the feed changed is replaced, also by an empty one; the marks stay.
    list[0].title = "changed";
    list[0].content = "";
    list[0].url = "http://new";
    list[0].author = "someone";
    list[0].published = "2024-05-01 10:00";
    list[0].summary = "s2";
    list[0].categories = "c";
    list[0].tags = "t1\nt2";
    EXPECT_EQ(*store_articles(db, 1, list), 0);
    // The three marks are joined without separators, hence 11red; a NULL in any column would turn
    // the whole text into NULL.
    EXPECT_EQ(text("SELECT title || '|' || content || '|' || is_read || is_pinned || "
                   "highlight_color || '|' || url || '|' || author || '|' || published || '|' || "
                   "summary || '|' || categories || '|' || tags FROM articles WHERE guid='1'"),
              "changed||11red|http://new|someone|2024-05-01 10:00|s2|c|t1\nt2");
    EXPECT_EQ(*count_articles(db, 1), 2);
    EXPECT_EQ(*count_articles(db, 2), 0);
    EXPECT_EQ(*store_articles(db, 1, {}), 0);
}

TEST_F(StoreTest, SkipsTombstonesAndCountsAGuidTwiceOnce) {
    ASSERT_TRUE(db.exec("INSERT INTO deleted_articles (feed_id, guid) VALUES (1, 'gone')"));
    // The tombstone holds back "gone" and the second "x" updates the row the first one made, so
    // four items count as 2.
    std::vector<ParsedItem> list{item("gone"), item("x", "first"), item("x", "second"), item(" x")};
    EXPECT_EQ(*store_articles(db, 1, list), 2);  // "x" and " x" are different articles
    EXPECT_EQ(text("SELECT title FROM articles WHERE guid='x'"), "second");
    EXPECT_EQ(text("SELECT COUNT(*) FROM articles WHERE guid='gone'"), "0");
    // The tombstone is per feed.
    EXPECT_EQ(*store_articles(db, 2, {item("gone")}), 1);
}

TEST_F(StoreTest, FailureOnTheLastItemStoresNothing) {
    // ABORT by itself undoes only the failing INSERT, so "a" and "b" vanish only if the whole list
    // is one transaction.
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER no_boom BEFORE INSERT ON articles WHEN NEW.guid='boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    auto r = store_articles(db, 1, {item("a"), item("b"), item("boom")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "refused");
    EXPECT_EQ(*count_articles(db, 1), 0);
    auto missing_feed = store_articles(db, 99, {item("a")});
    ASSERT_FALSE(missing_feed);
    EXPECT_EQ(missing_feed.error().message, "FOREIGN KEY constraint failed");
}

TEST_F(StoreTest, InvalidUtf8IsRepaired) {
    EXPECT_EQ(*store_articles(db, 1, {item("g", "bad \xff byte")}), 1);
    EXPECT_EQ(text("SELECT title FROM articles"), "bad \xEF\xBF\xBD byte");
}

// SQLite lets one connection write at a time, so the others must wait their turn rather than fail.
TEST_F(StoreTest, FourConnectionsStoringAtOnce) {
    ASSERT_TRUE(
        db.exec("INSERT INTO feeds (category_id, title, url) VALUES (1, 'h', 'u3');"
                "INSERT INTO feeds (category_id, title, url) VALUES (1, 'i', 'u4');"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int feed = 1; feed <= 4; ++feed) {
        threads.emplace_back([&, feed] {
            auto c = open_db(tmp / kDbFileName);
            // 20 rounds of 50 give the guids 0 to 999 without repeats; the other feeds use the
            // same guids for their own articles.
            for (int round = 0; round < 20; ++round) {
                std::vector<ParsedItem> list;
                for (int i = 0; i < 50; ++i)
                    list.push_back(item(std::to_string(round * 50 + i), std::string(500, 'x')));
                if (!store_articles(*c, feed, list)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    for (int feed = 1; feed <= 4; ++feed) EXPECT_EQ(*count_articles(db, feed), 1000);
}

TEST(SplitListLines, Rules) {
    struct Case {
        const char* in;
        std::vector<std::string> out;
    };
    // Lines are trimmed, blank ones dropped, repeats and order kept: the third case splits into
    // five lines, of which "a" and "b" remain.
    const Case cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"  a \r\n\n \t\nb\n", {"a", "b"}},
        {"x\nx", {"x", "x"}},
        {"\xC2\xA0y\xE3\x80\x80", {"y"}},  // NBSP and ideographic space are white space
    };
    for (const auto& c : cases) EXPECT_EQ(split_list_lines(c.in), c.out) << c.in;
}
