/*
 * Follows a deleted article through a real SQLite file: copied into trash_articles, purged from
 * articles with a tombstone left in deleted_articles, and later restored, emptied or purged from
 * the trash as well. Deletion is two calls in a fixed order, copy first and purge second, because
 * the copy reads the rows that the purge removes. The fixture holds one connection to a small
 * library, and the tests mostly look into the tables with plain SQL, so the repository functions
 * are not judged by their own answers alone.
 */
#include "repo/trash.hpp"

#include <gtest/gtest.h>

#include "repo/article_store.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::repo;
using tidemoor::testing::TempDir;

namespace {

class TrashRepo : public ::testing::Test {
  protected:
    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // library file lies in this directory.
    TempDir tmp;
    Db db;
    void SetUp() override { open_library(tmp / kDbFileName); }
    // A fresh library with two feeds and three articles.
    void open_library(const std::filesystem::path& file) {
        // The assignment replaces the connection of an earlier call, so a test can move on to
        // another library file.
        db = std::move(*open_db(file));
        // A fatal assertion leaves only this function. When SetUp is the caller, googletest still
        // sees the failure and does not run the test body.
        ASSERT_TRUE(init_schema(db));
        // Article 1 carries the marks a restore could lose: read, pinned, a colour and tags with a
        // real newline, as C++ resolves the escape before SQLite sees it. Articles 1 and 2 share
        // feed 1 and article 3 sits in feed 2, so effects on one feed can be told from effects on
        // the other.
        run("INSERT INTO categories (id, name) VALUES (1, 'c');"
            "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'f', 'u1'),"
            " (2, 1, 'g', 'u2');"
            "INSERT INTO articles (id, feed_id, guid, title, is_read, is_pinned, highlight_color,"
            " tags) VALUES (1, 1, 'g1', 'one', 1, 1, 'red', 'a\nb'), (2, 1, 'g2', 'two', 0, 0,"
            " '', ''), (3, 2, 'g3', 'three', 0, 0, '', '')");
    }
    void run(const std::string& sql) {
        auto r = db.exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
    // Answers the first column of the first row, so the query has to yield a row. EXPECT is used
    // because ASSERT returns without a value and does not compile in a function with a result.
    int64_t num(const std::string& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st) << sql;
        EXPECT_TRUE(*st->step()) << sql;
        return st->int64(0);
    }
    std::string text(const std::string& sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st) << sql;
        EXPECT_TRUE(*st->step()) << sql;
        return st->text(0);
    }
    // Moves articles to the trash the way a deletion does; answers the trash ids.
    std::vector<int64_t> trash(const std::vector<int64_t>& ids) {
        auto moved = copy_to_trash(db, ids);
        EXPECT_TRUE(moved);
        EXPECT_TRUE(purge_articles(db, ids));
        return moved ? moved->ids : std::vector<int64_t>{};
    }
};

// The slots are kind, integer, real and bytes; those a kind does not use stay zero or empty. Text
// and Blob share the last one.
SqlValue integer(int64_t v) {
    return {SqlValue::Kind::Integer, v, 0, {}};
}
SqlValue text_value(std::string s) {
    return {SqlValue::Kind::Text, 0, 0, std::move(s)};
}

repo::ParsedItem item(std::string guid) {
    repo::ParsedItem p;
    p.guid = std::move(guid);
    p.title = "fresh";
    return p;
}

}  // namespace

TEST_F(TrashRepo, PurgeSnapshotsOnlyExistingRowsThenDeletesAndTombstonesThem) {
    // Rows come in the order of the request: {2, 99, 1} gives article 2, then article 1, and the
    // unknown 99 leaves neither a gap nor an error.
    auto snap = purge_articles(db, {2, 99, 1});
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->table, "articles");
    ASSERT_FALSE(snap->columns.empty());
    EXPECT_EQ(snap->columns.front(), "id");
    EXPECT_EQ(snap->columns.back(), "tags");
    ASSERT_EQ(snap->rows.size(), 2u);
    EXPECT_EQ(snap->rows[0][0], integer(2));
    EXPECT_EQ(snap->rows[1][0], integer(1));
    EXPECT_EQ(snap->rows[1].back(), text_value("a\nb"));
    EXPECT_EQ(num("SELECT COUNT(*) FROM articles"), 1);
    // A tombstone is the pair of feed id and guid. The sorted subselect is there to give the
    // joined text a fixed order, although article 2 was named first in the purge.
    EXPECT_EQ(text("SELECT group_concat(feed_id || ':' || guid, ',') FROM "
                   "(SELECT * FROM deleted_articles ORDER BY guid)"),
              "1:g1,1:g2");
}

TEST_F(TrashRepo, SnapshotValuesKeepTheirStorageClass) {
    // One value for each storage class. The blob holds a zero byte and a byte that is not UTF-8,
    // 2.5 would stay REAL even under integer affinity because converting it loses the fraction,
    // and the empty content must not turn into NULL.
    run("UPDATE articles SET title=NULL, summary=X'00FF01', is_read=2.5, content='' WHERE id=1");
    auto snap = purge_articles(db, {1});
    ASSERT_TRUE(snap && snap->rows.size() == 1);
    // Looks a value up by column name, so the checks do not depend on column order. A missing name
    // fails the test and answers a default value to let the remaining checks run.
    auto at = [&](std::string_view col) {
        for (size_t i = 0; i < snap->columns.size(); ++i)
            if (snap->columns[i] == col) return snap->rows[0][i];
        ADD_FAILURE() << col;
        return SqlValue{};
    };
    EXPECT_EQ(at("title").kind, SqlValue::Kind::Null);
    // The length is given because the bytes start with a zero, where a plain C string would end.
    EXPECT_EQ(at("summary"), (SqlValue{SqlValue::Kind::Blob, 0, 0, std::string("\0\xFF\x01", 3)}));
    EXPECT_EQ(at("is_read"), (SqlValue{SqlValue::Kind::Real, 0, 2.5, {}}));
    EXPECT_EQ(at("content"), text_value(""));
    EXPECT_EQ(at("is_pinned"), integer(1));

    auto back = restore_snapshot(db, *snap);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<int64_t>{1});
    // The typeof results join without separators to null, blob, real, text; quote then shows the
    // exact stored bytes and number.
    EXPECT_EQ(text("SELECT typeof(title) || typeof(summary) || typeof(is_read) || typeof(content)"
                   " || ' ' || quote(summary) || quote(is_read) FROM articles WHERE id=1"),
              "nullblobrealtext X'00FF01'2.5");
    // Putting the row back also takes its tombstone away; otherwise the article would exist and
    // count as deleted at once.
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 0);
}

TEST_F(TrashRepo, TombstonedArticleDoesNotComeBackWhenItsFeedIsStoredAgain) {
    ASSERT_TRUE(purge_articles(db, {1}));  // deleted for good
    trash({2});                            // in the trash
    // Both ways of deleting leave a tombstone, so g1 and g2 are skipped although no row in
    // articles holds them any more.
    auto fresh = store_articles(db, 1, {item("g1"), item("g2"), item("g9")});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, 1);  // only g9
    EXPECT_EQ(text("SELECT group_concat(guid) FROM articles WHERE feed_id=1"), "g9");
    EXPECT_EQ(*count_articles(db, 1), 1);
}

TEST_F(TrashRepo, CopyToTrashKeepsEveryColumnAndOrigId) {
    auto ids = trash({1, 42});
    ASSERT_EQ(ids.size(), 1u);
    // In SQL, || with a NULL operand gives NULL, so one lost column would spoil the whole text.
    // The part 11red is is_read 1, is_pinned 1 and the colour.
    EXPECT_EQ(text("SELECT orig_id || '|' || feed_id || '|' || guid || '|' || title || '|' || "
                   "is_read || is_pinned || highlight_color || '|' || tags || '|' || "
                   "(trashed_at IS NOT NULL) FROM trash_articles WHERE id=" +
                   std::to_string(ids[0])),
              "1|1|g1|one|11red|a\nb|1");
    EXPECT_EQ(num("SELECT COUNT(*) FROM articles WHERE id=1"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles WHERE guid='g1'"), 1);
}

TEST_F(TrashRepo, RestoreTrashRows) {
    struct Case {
        // Names the case in failure output and also its database file, so it must be unique and
        // fit for a file name.
        const char* name;
        const char* arrange;  // run after article 1 went to the trash
        int64_t answered;     // -1: a new id, 0: nothing
        bool stays_in_trash;  // trash row and tombstone kept
    };
    const Case cases[] = {
        {"orig id free", "", 1, false},
        {"orig id taken", "INSERT INTO articles (id, feed_id, guid) VALUES (1, 2, 'other')", -1,
         false},
        {"orig id null", "UPDATE trash_articles SET orig_id=NULL", -1, false},
        // The same feed and guid came back meanwhile: that article is the answer.
        {"guid present", "INSERT INTO articles (id, feed_id, guid) VALUES (7, 1, 'g1')", 7, false},
        // The library refuses a NULL here; the row must not be lost.
        {"null refused", "UPDATE trash_articles SET highlight_color=NULL", 0, true},
        {"null guid", "UPDATE trash_articles SET guid=NULL", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, since the arranged rows and the trash of one case would
        // upset the ids and counts of the next.
        open_library(tmp / (std::string(c.name) + ".db"));
        auto tid = trash({1});
        ASSERT_EQ(tid.size(), 1u);
        run(c.arrange);
        // The first id is not in the trash. It is passed over: the call succeeds and the answer
        // has no entry for it.
        auto got = restore_trash_rows(db, {tid[0] + 100, tid[0]});
        ASSERT_TRUE(got) << got.error().message;
        const int64_t in_trash = num("SELECT COUNT(*) FROM trash_articles");
        const int64_t tombs = num("SELECT COUNT(*) FROM deleted_articles");
        // A row that cannot be restored does not fail the call. It is missing from the answer, and
        // both its trash row and its tombstone remain, so nothing is lost.
        if (c.stays_in_trash) {
            EXPECT_TRUE(got->empty());
            EXPECT_EQ(in_trash, 1);
            EXPECT_EQ(tombs, 1);
            continue;
        }
        ASSERT_EQ(got->size(), 1u);
        if (c.answered > 0) {
            EXPECT_EQ((*got)[0], c.answered);
        } else {
            // The old id 1 is either taken or no longer known, so the restored article must appear
            // under another one.
            EXPECT_NE((*got)[0], 1);
        }
        EXPECT_EQ(num("SELECT COUNT(*) FROM articles WHERE feed_id=1 AND guid='g1' AND id=" +
                      std::to_string((*got)[0])),
                  1);
        EXPECT_EQ(in_trash, 0);
        EXPECT_EQ(tombs, 0);
    }
}

TEST_F(TrashRepo, RestoredArticleKeepsItsMarks) {
    auto tid = trash({1});
    ASSERT_EQ(*restore_trash_rows(db, tid), std::vector<int64_t>{1});
    EXPECT_EQ(text("SELECT title || is_read || is_pinned || highlight_color || tags FROM articles "
                   "WHERE id=1"),
              "one11reda\nb");
}

TEST_F(TrashRepo, ForeignColumnsWithQuotesTravelBothWays) {
    // The column is named we"ird; SQL doubles the quote inside a quoted name, and C++ escapes each
    // of them once more.
    run("ALTER TABLE articles ADD COLUMN \"we\"\"ird\" TEXT DEFAULT 'x'");
    ASSERT_TRUE(init_schema(db));  // gives the trash the column too
    run("UPDATE articles SET \"we\"\"ird\"='kept' WHERE id=1");
    // The names come back already quoted, ready to be pasted into SQL, and the list starts at
    // feed_id, without id.
    auto cols = article_columns(db);
    ASSERT_TRUE(cols);
    EXPECT_EQ(cols->front(), "\"feed_id\"");
    EXPECT_EQ(cols->back(), "\"we\"\"ird\"");
    auto tid = trash({1});
    ASSERT_EQ(tid.size(), 1u);
    EXPECT_EQ(text("SELECT \"we\"\"ird\" FROM trash_articles"), "kept");
    ASSERT_EQ(*restore_trash_rows(db, tid), std::vector<int64_t>{1});
    EXPECT_EQ(text("SELECT \"we\"\"ird\" FROM articles WHERE id=1"), "kept");
}

TEST_F(TrashRepo, InsideACallersTransactionAFailureUndoesOnlyThatCall) {
    // ABORT undoes only the statement that fired the trigger and leaves the transaction open. What
    // purge_articles did before that, such as its work for article 1, it has to undo itself.
    run("CREATE TRIGGER boom BEFORE DELETE ON articles WHEN OLD.id=2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    run("BEGIN IMMEDIATE");
    auto moved = copy_to_trash(db, {1, 2});
    ASSERT_TRUE(moved);
    auto purged = purge_articles(db, {1, 2});
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().message, "refused");
    // The caller's transaction is still open, with the copies but none of the purge.
    EXPECT_FALSE(sqlite3_get_autocommit(db.raw()));
    EXPECT_EQ(num("SELECT COUNT(*) FROM trash_articles"), 2);
    EXPECT_EQ(num("SELECT COUNT(*) FROM articles"), 3);
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 0);
    run("ROLLBACK");
    // The copies vanish with the caller's rollback, so copy_to_trash had not committed on its own.
    EXPECT_EQ(num("SELECT COUNT(*) FROM trash_articles"), 0);
}

TEST_F(TrashRepo, StandaloneFailureRollsBackEverything) {
    run("CREATE TRIGGER boom BEFORE DELETE ON articles WHEN OLD.id=2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_FALSE(purge_articles(db, {1, 2}));
    // Autocommit is on again, which means that the failed call left no transaction open.
    EXPECT_TRUE(sqlite3_get_autocommit(db.raw()));
    EXPECT_EQ(num("SELECT COUNT(*) FROM articles"), 3);
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 0);
}

TEST_F(TrashRepo, DeletingAFeedRemovesItsTrashRowsAndKeepsItsTombstones) {
    trash({1, 3});
    ASSERT_TRUE(purge_articles(db, {2}));
    run("DELETE FROM feeds WHERE id=1");
    EXPECT_EQ(num("SELECT COUNT(*) FROM trash_articles WHERE feed_id=1"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM trash_articles WHERE feed_id=2"), 1);
    // Two remain: g1, which went through the trash, and g2, purged directly. The tombstone of g3
    // belongs to feed 2.
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles WHERE feed_id=1"), 2);
}

TEST_F(TrashRepo, CountsAndEmptying) {
    run("UPDATE articles SET is_read=1 WHERE id=2");
    run("INSERT INTO articles (id, feed_id, guid, is_read) VALUES (4, 1, 'g4', 0)");
    trash({1, 2, 3, 4});  // feed 1: ids 1 (read), 2 (read), 4; feed 2: id 3
    auto counts = trash_counts(db);
    ASSERT_TRUE(counts);
    ASSERT_EQ(counts->size(), 2u);
    EXPECT_EQ((*counts)[0].feed_id, 1);
    EXPECT_EQ((*counts)[0].total, 3);
    EXPECT_EQ((*counts)[0].unread, 1);
    EXPECT_EQ((*counts)[1].feed_id, 2);
    EXPECT_EQ((*counts)[1].total, 1);
    EXPECT_EQ((*counts)[1].unread, 1);
    EXPECT_EQ(*empty_trash(db), 4);
    // Emptying an empty trash is no error and answers 0 rows.
    EXPECT_EQ(*empty_trash(db), 0);
    EXPECT_TRUE(trash_counts(db)->empty());
    // Emptying drops the copies but not the tombstones, so the four articles still count as
    // deleted.
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 4);
}

TEST_F(TrashRepo, PurgeTrashRowsSnapshotsAndKeepsTombstones) {
    auto tid = trash({1, 2});
    // The ids are passed in reverse with an unknown one between them, to show that the snapshot
    // follows the request and not the table.
    auto snap = purge_trash_rows(db, {tid[1], 999, tid[0]});
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->table, "trash_articles");
    EXPECT_EQ(snap->columns.front(), "id");
    ASSERT_EQ(snap->rows.size(), 2u);
    EXPECT_EQ(snap->rows[0][0], integer(tid[1]));
    EXPECT_EQ(num("SELECT COUNT(*) FROM trash_articles"), 0);
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 2);
    // Back into the trash under the old ids, answered negated; tombstones untouched.
    auto back = restore_snapshot(db, *snap);
    ASSERT_TRUE(back);
    // The minus sign tells trash rows from articles, whose ids a restore answers as positive
    // numbers.
    EXPECT_EQ(*back, (std::vector<int64_t>{-tid[1], -tid[0]}));
    EXPECT_EQ(num("SELECT COUNT(*) FROM deleted_articles"), 2);
}
