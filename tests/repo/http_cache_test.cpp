// The feeds' HTTP validators: when they fit a download, how they are kept beside the
// articles, and what edits of the library do to them.
#include "repo/http_cache.hpp"

#include <gtest/gtest.h>

#include "repo/article_store.hpp"
#include "repo/tree.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor::repo;
using tidemoor::testing::TempDir;

namespace {

// Every test gets a new file with feed 1 in category 1 and feed 2 in category 2, so that one feed
// or category can be deleted while the other stays to be checked.
class HttpCache : public ::testing::Test {
  protected:
    // Declared before db, so that the connection is destroyed first and the folder object after
    // it.
    TempDir tmp;
    Db db;
    void SetUp() override {
        db = std::move(*open_db(tmp / kDbFileName));
        ASSERT_TRUE(init_schema(db));
        ASSERT_TRUE(
            db.exec("INSERT INTO categories (id, name) VALUES (1, 'c'), (2, 'd');"
                    "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'f', 'u1');"
                    "INSERT INTO feeds (id, category_id, title, url) VALUES (2, 2, 'g', 'u2');"));
    }
    // A complete set for an rss feed with a limit of 100; only address and etag vary. The quotes
    // belong to the etag and are stored with it.
    static StoredValidators stored(std::string url, std::string etag = "\"e1\"") {
        return StoredValidators{std::move(url), "rss", 100,
                                HttpValidators{std::move(etag), "Tue, 05 Mar 2024 14:07:59 GMT"}};
    }
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    void put(int64_t feed, const StoredValidators& v) {
        auto r = write_http_validators(db, feed, v);
        ASSERT_TRUE(r) << r.error().message;
    }
    // Keeps two outcomes apart: a failed read is reported as a test failure, while a successful
    // read without a row is simply false.
    bool has(int64_t feed) {
        auto r = read_http_validators(db, feed);
        EXPECT_TRUE(r) << r.error().message;
        return r && r->has_value();
    }
    int64_t scalar(const std::string& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st && *st->step()) << sql;
        return st->int64(0);
    }
};

}  // namespace

// Validators may go out only if an answer of \"not changed\" would leave the stored articles
// complete. Address and type must be equal, and the earlier limit must cover the present one: 100
// covers 50 but not 101.
TEST(MatchingValidators, OnlyForTheSameAddressTypeAndACoveringLimit) {
    const HttpValidators v{"\"e\"", "Tue, 05 Mar 2024 14:07:59 GMT"};
    struct Case {
        const char* url;
        const char* type;
        // In both limits 0 stands for no limit. It is thus the widest value and not the smallest,
        // which a plain comparison of the numbers would get wrong.
        uint64_t stored_limit;
        uint64_t limit;
        bool sent;
    };
    const Case cases[] = {
        {"u", "rss", 100, 100, true},
        {"u", "rss", 100, 50, true},    // fewer entries kept: the stored ones are among them
        {"u", "rss", 100, 101, false},  // more: the first download may have left some out
        {"u", "rss", 100, 0, false},    // no limit now
        {"u", "rss", 0, 0, true},       // no limit then: everything was taken
        {"u", "rss", 0, 7, true},
        {"u2", "rss", 100, 100, false},  // another address
        {"u", "sitemap", 100, 100, false},
        {"u", "rss", UINT64_MAX, UINT64_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.type + " " + std::to_string(c.stored_limit) +
                     " " + std::to_string(c.limit));
        std::optional<StoredValidators> s = StoredValidators{"u", "rss", c.stored_limit, v};
        auto got = matching_validators(s, c.url, c.type, c.limit);
        EXPECT_EQ(got.has_value(), c.sent);
        if (got) EXPECT_EQ(*got, v);
    }
    // Nothing is sent when there is no stored row, nor when the row has neither an etag nor a
    // date.
    EXPECT_FALSE(matching_validators(std::nullopt, "u", "rss", 100));
    EXPECT_FALSE(matching_validators(StoredValidators{"u", "rss", 100, {}}, "u", "rss", 100));
}

TEST_F(HttpCache, RowsAreReplacedAndEmptyValidatorsRemoveThem) {
    EXPECT_FALSE(has(1));
    put(1, stored("u1"));
    StoredValidators big = stored("u1", "W/\"e2\"");
    big.item_limit = UINT64_MAX;  // kept as the largest SQLite integer
    put(1, big);
    auto r = read_http_validators(db, 1);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->url, "u1");
    EXPECT_EQ((*r)->feed_type, "rss");
    // SQLite integers are signed, so the largest unsigned limit is cut down to INT64_MAX when
    // stored.
    EXPECT_EQ((*r)->item_limit, uint64_t(INT64_MAX));
    EXPECT_EQ((*r)->validators.etag, "W/\"e2\"");
    EXPECT_EQ((*r)->validators.last_modified, "Tue, 05 Mar 2024 14:07:59 GMT");
    // The limit asked for has to be cut down in the same way before comparing. Otherwise
    // UINT64_MAX would look larger than the stored INT64_MAX, and the validators would never be
    // sent.
    EXPECT_TRUE(matching_validators(*r, "u1", "rss", UINT64_MAX));

    // Writing a set without validators removes the row, so an answer that carries none does not
    // leave older ones in place.
    put(1, StoredValidators{"u1", "rss", 100, {}});
    EXPECT_FALSE(has(1));
    // A row that no run of this program wrote counts as none.
    ASSERT_TRUE(
        db.exec("INSERT INTO feed_http_cache VALUES (2, 'u2', 'rss', 'lots', 'x', ''),"
                " (1, 'u1', 'rss', -5, 'x', '')"));
    // A limit that is text or negative makes the row count as missing. The read itself still
    // succeeds, which has() checks as well.
    EXPECT_FALSE(has(2));
    EXPECT_FALSE(has(1));
}

// Validators describe the document at one address read as one type. Changing either makes them
// meaningless, and they must not outlive their feed.
TEST_F(HttpCache, AnEditOfAddressOrTypeDropsThemAndDeletionsTakeThem) {
    put(1, stored("u1"));
    put(2, stored("u2"));
    struct Case {
        const char* url;
        int64_t category;
        const char* type;
        const char* title;
        bool kept;
    };
    const Case cases[] = {
        {"u1", 2, "rss", "renamed", true},  // title and category are not the document's
        {"u1", 2, "sitemap", "renamed", false},
        {"u1-moved", 1, "rss", "f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.type);
        put(1, stored("u1"));
        ASSERT_TRUE(update_feed(db, 1, FeedEdit{c.url, c.title, c.category, c.type}));
        EXPECT_EQ(has(1), c.kept);
        // Puts the feed back to its first state, so each case starts from the same address, type
        // and category.
        ASSERT_TRUE(update_feed(db, 1, FeedEdit{"u1", "f", 1, "rss"}));
    }
    // A failed edit (the address belongs to another feed) leaves them.
    put(1, stored("u1"));
    // The address is UNIQUE among feeds and belongs to feed 2. The validators may go only together
    // with a successful edit, so they are still there afterwards.
    EXPECT_FALSE(update_feed(db, 1, FeedEdit{"u2", "f", 1, "rss"}));
    EXPECT_TRUE(has(1));

    ASSERT_TRUE(delete_feed(db, 1));
    EXPECT_FALSE(has(1));
    ASSERT_TRUE(delete_category(db, 2));
    // Feed 2 went with its category and took its row along. Feed 1 was deleted before, so the
    // whole table must be empty.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM feed_http_cache"), 0);
}

TEST_F(HttpCache, ATableOfAnotherShapeIsMadeAnewAndAWholeOneKept) {
    put(1, stored("u1"));
    // A table of the right shape is left alone, rows included, so a restart does not throw the
    // validators away.
    ASSERT_TRUE(init_schema(db));
    EXPECT_TRUE(has(1));
    ASSERT_TRUE(
        db.exec("DROP TABLE feed_http_cache;"
                "CREATE TABLE feed_http_cache (feed_id INTEGER PRIMARY KEY, etag TEXT);"
                "INSERT INTO feed_http_cache VALUES (1, 'x')"));
    ASSERT_TRUE(init_schema(db));
    // The old row is not carried over. Losing validators costs no articles, only the chance to
    // skip a download.
    EXPECT_FALSE(has(1));
    // Writing works again, which it could not in the table of two columns.
    put(1, stored("u1"));
    EXPECT_TRUE(has(1));
    ASSERT_TRUE(clear_http_validators(db));
    EXPECT_FALSE(has(1));
}

// The validators are written in the transaction of the articles they describe: a failed
// article store keeps the old ones, so the next download is compared against what is stored.
TEST_F(HttpCache, AreWrittenOnlyWithTheArticlesTheyDescribe) {
    put(1, stored("u1", "\"old\""));
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER no_boom BEFORE INSERT ON articles WHEN NEW.guid='boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const StoredValidators fresh = stored("u1", "\"new\"");
    // The store calls this step with its own connection, so the time stamp falls into the same
    // transaction as the articles.
    auto stamp = [](Db& d) { return set_feed_last_updated(d, 1, "2024-01-01 00:00"); };
    ParsedItem boom;
    boom.guid = "boom";
    // The step is given the address of fresh, which has to stay alive until the store returns. The
    // trigger refuses the article, and the whole store fails with it.
    auto failed = store_refreshed_feed(db, 1, stamp, {boom}, http_validators_step(1, &fresh));
    ASSERT_FALSE(failed);
    // If the new etag had been kept, the server could answer \"not changed\" next time and the
    // refused article would not be fetched again.
    EXPECT_EQ((*read_http_validators(db, 1))->validators.etag, "\"old\"");

    ParsedItem ok;
    ok.guid = "ok";
    auto stored_ok = store_refreshed_feed(db, 1, stamp, {ok}, http_validators_step(1, &fresh));
    ASSERT_TRUE(stored_ok) << stored_ok.error();
    EXPECT_EQ((*read_http_validators(db, 1))->validators.etag, "\"new\"");
    // Without validators there is no step at all: the result is empty and tests as false.
    EXPECT_FALSE(http_validators_step(1, nullptr));
}

// The counterpart for a download that brought nothing new: only last_updated may change, while the
// title and articles stay as they are.
TEST_F(HttpCache, AnUnchangedFeedGetsItsStampAndCountOnly) {
    ASSERT_TRUE(db.exec(
        "INSERT INTO articles (feed_id, guid, title) VALUES (1, 'a', 'mine'), (1, 'b', 'x');"
        "UPDATE feeds SET title=' spaced ', last_updated='old' WHERE id=1"));
    auto r = store_unchanged_feed(db, 1, "2024-05-06 07:08");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->new_count, 0);
    // The total counts the articles already stored, here a and b.
    EXPECT_EQ(r->total, 2);
    auto st = db.prepare("SELECT title, last_updated FROM feeds WHERE id=1");
    ASSERT_TRUE(*st->step());
    // The spaces around the title show that it was not trimmed or written anew.
    EXPECT_EQ(st->text(0), " spaced ");
    EXPECT_EQ(st->text(1), "2024-05-06 07:08");
    // A feed deleted while its download was running has no row left to stamp, and the caller gets
    // an error instead of a count of 0.
    auto gone = store_unchanged_feed(db, 99, "2024-05-06 07:08");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Query returned no rows");
}
