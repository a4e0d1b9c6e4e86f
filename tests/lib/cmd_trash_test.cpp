/*
 * Runs the trash commands through the dispatcher against a small database and checks both the
 * tables and the undo buffer held in memory. In the id lists a positive number names an article
 * and a negative one names a trash row. Deleting an article leaves its guid as a tombstone in
 * deleted_articles and puts a record in the undo buffer: trash ids if it went to the trash, a
 * snapshot of the rows if it was removed for good. restore_removed works through those records and
 * uses them up, while the next successful deletion replaces them, so the order of calls matters in
 * these tests.
 */
#include "lib/cmd_trash.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/dispatch.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;

namespace {

// gtest builds a new fixture object for each test, so the app with its database and undo buffer
// starts afresh every time.
class TrashCmd : public ::testing::Test {
  protected:
    TestApp app;
    // Parents are inserted before children: articles refer to feeds, and feeds to the category.
    void SetUp() override {
        app.exec(
            "INSERT INTO categories (id, name) VALUES (1, 'c');"
            "INSERT INTO feeds (id, category_id, title, url) VALUES (1, 1, 'f', 'u1'),"
            " (2, 1, 'g', 'u2')");
        seed_articles();
    }
    // Kept apart from SetUp so that tests with a loop can refill the table after clearing it. Feed
    // 1 has an unread and a read article, feed 2 one unread article; the expected counts and texts
    // below rest on this.
    void seed_articles() {
        app.exec(
            "INSERT INTO articles (id, feed_id, guid, title, is_read) VALUES"
            " (1, 1, 'g1', 'one', 0), (2, 1, 'g2', 'two', 1), (3, 2, 'g3', 'three', 0)");
    }
    // Answers column 0 of the first row, so the query has to yield a row. The callers use
    // aggregates or a SELECT of subqueries, which do so even on empty tables.
    std::string text(const std::string& sql) {
        return app.state().database.with([&](DbSlot& slot) {
            auto st = std::get<repo::Db>(slot).prepare(sql);
            EXPECT_TRUE(st) << sql;
            EXPECT_TRUE(*st->step()) << sql;
            return st->text(0);
        });
    }
    int64_t count(const std::string& table) { return app.scalar("SELECT COUNT(*) FROM " + table); }
    // Writes the exact text "1", the one value that switches the trash on. Tests switch it off
    // again by deleting the row or changing the value.
    void trash_on() { app.exec("INSERT INTO settings (key, value) VALUES ('trash_enabled', '1')"); }
    // The trash row id of an article moved to the trash.
    int64_t trash_id_of(int64_t orig) {
        // The commands take this id negated: trash row 5 is passed as -5. It is looked up each
        // time because it need not equal orig_id.
        return app.scalar("SELECT id FROM trash_articles WHERE orig_id=" + std::to_string(orig));
    }
    // Counts records, not rows: one deletion of many articles is a single record, and one that
    // covers articles and trash rows makes two.
    size_t undo_records() {
        return app.state().undo_buffer.with([](auto& b) { return b.size(); });
    }
};

}  // namespace

// The first id is valid and names an article, so the unchanged count shows that the whole list is
// checked before anything is deleted.
TEST_F(TrashCmd, ABadIdListChangesNothing) {
    EXPECT_EQ(app.call_err("delete_articles", {{"ids", {1, "2"}}}),
              "invalid args `ids` for command `delete_articles`: invalid type: string \"2\", "
              "expected i64");
    EXPECT_EQ(count("articles"), 3);
}

// The answer, the tombstones and the undo look the same to the caller in both modes; the trash
// table and the kind of undo record differ.
TEST_F(TrashCmd, DeleteWithAndWithoutTrashThenUndo) {
    struct Case {
        const char* setting;  // nullptr: no row
        bool to_trash;
    };
    // The setting is compared literally: " 1" with a space and "yes" both leave the trash off.
    const Case cases[] = {
        {nullptr, false}, {"0", false}, {" 1", false}, {"yes", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        app.exec(
            "DELETE FROM articles; DELETE FROM trash_articles; DELETE FROM deleted_articles;"
            "DELETE FROM settings WHERE key='trash_enabled'");
        seed_articles();
        if (c.setting)
            app.exec(std::string("INSERT INTO settings (key, value) VALUES ('trash_enabled', '") +
                     c.setting + "')");
        // 999 names nothing and is not counted. The order 2 before 1 is deliberate, as the undo
        // record and the undo answer must keep it.
        EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {2, 999, 1}}}), 2);
        EXPECT_EQ(count("articles"), 1);
        EXPECT_EQ(count("deleted_articles"), 2);
        if (c.to_trash) {
            EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM trash_articles WHERE orig_id IN (1, 2)"), 2);
            // at(0) throws without a record and std::get throws on the other kind of record, so a
            // wrong mode cannot pass unnoticed.
            auto tids = app.state().undo_buffer.with(
                [](auto& b) { return std::get<repo::TrashIds>(b.at(0)).ids; });
            EXPECT_EQ(tids, (std::vector<int64_t>{trash_id_of(2), trash_id_of(1)}));
        } else {
            EXPECT_EQ(count("trash_articles"), 0);
            auto rows = app.state().undo_buffer.with(
                [](auto& b) { return std::get<repo::RowSnapshot>(b.at(0)).rows.size(); });
            EXPECT_EQ(rows, 2u);
        }
        EXPECT_EQ(app.call_ok("restore_removed"), json({2, 1}));
        EXPECT_EQ(count("articles"), 3);
        EXPECT_EQ(count("trash_articles"), 0);
        EXPECT_EQ(count("deleted_articles"), 0);
        // Id, title and read flag joined: "2two1" shows that article 2 came back still marked as
        // read.
        EXPECT_EQ(text("SELECT group_concat(id || title || is_read) FROM articles"),
                  "1one0,2two1,3three0");
    }
}

TEST_F(TrashCmd, MixOfPositiveNegativeAndMissingIds) {
    trash_on();
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {3}}}), 1);
    const int64_t t3 = trash_id_of(3);
    // Article 3 is now in the trash. With the setting gone, the next call deletes article 1 for
    // good instead of moving it there.
    app.exec("DELETE FROM settings WHERE key='trash_enabled'");
    // Article 1 for good, trash row t3 for good; the rest names nothing or repeats.
    auto n = app.call_ok("delete_articles", {{"ids", {-t3, 1, -999, 0, 888, 1, -t3, INT64_MIN}}});
    // One article and one trash row. INT64_MIN is in the list because its negation does not fit in
    // int64_t; it has to count as an id that names nothing.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(count("articles"), 1);
    EXPECT_EQ(count("trash_articles"), 0);
    EXPECT_EQ(count("deleted_articles"), 2);  // 1 and 3: a trash row deleted keeps its tombstone
    ASSERT_EQ(undo_records(), 2u);
    // The article record comes first, then the trash rows, back under their old trash id.
    EXPECT_EQ(app.call_ok("restore_removed"), json({1, -t3}));
    EXPECT_EQ(trash_id_of(3), t3);
    EXPECT_EQ(count("articles"), 2);
    // Undo removed the tombstone of article 1. That of g3 stays, since article 3 is back in the
    // trash and not in the library.
    EXPECT_EQ(text("SELECT group_concat(guid) FROM deleted_articles"), "g3");
}

// An id listed twice is one row: removed once, counted once, one trash copy, one undo entry.
TEST_F(TrashCmd, AnIdListedTwiceCountsOnce) {
    // The order counts: the round with the trash on comes last, and the part after the loop relies
    // on that setting.
    for (bool to_trash : {false, true}) {
        SCOPED_TRACE(to_trash ? "to the trash" : "for good");
        app.exec(
            "DELETE FROM articles; DELETE FROM trash_articles; DELETE FROM deleted_articles;"
            "DELETE FROM settings WHERE key='trash_enabled'");
        seed_articles();
        if (to_trash) trash_on();
        // The repeats of 2 are dropped and its first position is kept, so the undo answers 2, then
        // 1.
        EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {2, 2, 1, 2}}}), 2);
        EXPECT_EQ(count("articles"), 1);
        EXPECT_EQ(count("trash_articles"), to_trash ? 2 : 0);
        EXPECT_EQ(count("deleted_articles"), 2);
        EXPECT_EQ(app.call_ok("restore_removed"), json({2, 1}));
        EXPECT_EQ(count("articles"), 3);
        EXPECT_EQ(count("trash_articles"), 0);
    }
    // Trash rows listed twice are deleted and counted once as well (the trash is still on).
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {3}}}), 1);
    const int64_t t3 = trash_id_of(3);
    EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {-t3, -t3}}}), 1);
    EXPECT_EQ(count("trash_articles"), 0);
    EXPECT_EQ(app.call_ok("restore_removed"), json({-t3}));
    EXPECT_EQ(count("trash_articles"), 1);
}

// Takes the rows through each route in turn: to the trash, out of it for good, undone, restored to
// the library, deleted for good and undone again. After each return the storage classes must equal
// those at the start. The added column is not part of the built-in schema, so the copies have to
// carry it as well.
TEST_F(TrashCmd, SnapshotValuesKeepTheirStorageClassThroughDeleteAndUndo) {
    // A column without a declared type keeps whatever it is given; the INTEGER column keeps a
    // real that is not a whole number.
    app.exec(
        "ALTER TABLE articles ADD COLUMN extra;"
        "ALTER TABLE trash_articles ADD COLUMN extra;"
        "UPDATE articles SET title=NULL, is_read=2.5, is_pinned=7, summary='s', content=X'00FF',"
        " extra=X'' WHERE id=1;"
        "UPDATE articles SET extra=3.25 WHERE id=2");
    // typeof shows the storage class and quote the exact value, so 2.5 turned into text or an
    // empty blob turned into NULL would be seen. Sorting by guid pairs the rows of both tables,
    // whose ids differ.
    const std::string probe =
        "SELECT group_concat(typeof(title) || typeof(is_read) || typeof(is_pinned) || "
        "typeof(summary) || typeof(content) || typeof(extra) || quote(is_read) || "
        "quote(content) || quote(extra), ';') FROM (SELECT * FROM {t} ORDER BY guid)";
    auto at = [&](const std::string& table) {
        std::string sql = probe;
        sql.replace(sql.find("{t}"), 3, table);
        return text(sql);
    };
    const std::string before = at("articles");
    // The part before the first ';' is article 1: six class names, then the three quoted values.
    // This makes sure the odd values were really stored before anything is compared with them.
    ASSERT_EQ(before.substr(0, before.find(';')), "nullrealintegertextblobblob2.5X'00FF'X''");

    trash_on();
    app.call_ok("delete_articles", {{"ids", {1, 2, 3}}});
    const int64_t t1 = trash_id_of(1), t2 = trash_id_of(2), t3 = trash_id_of(3);
    EXPECT_EQ(at("trash_articles"), before);
    // Trash rows deleted for good and put back keep their classes too.
    EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {-t1, -t2, -t3}}}), 3);
    EXPECT_EQ(app.call_ok("restore_removed"), json({-t1, -t2, -t3}));
    EXPECT_EQ(at("trash_articles"), before);
    EXPECT_EQ(app.call_ok("restore_from_trash", {{"ids", {-t1, -t2, -t3}}}), json({1, 2, 3}));
    EXPECT_EQ(at("articles"), before);
    // Deleted for good and undone.
    app.exec("UPDATE settings SET value='0' WHERE key='trash_enabled'");
    // With the setting at "0" the rows live only in the undo snapshot in memory, so this part
    // tests the classes kept there.
    EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {1, 2, 3}}}), 3);
    EXPECT_EQ(count("articles"), 0);
    EXPECT_EQ(app.call_ok("restore_removed"), json({1, 2, 3}));
    EXPECT_EQ(at("articles"), before);
}

TEST_F(TrashCmd, UndoTwiceAnswersEmptyAndAnEmptyDeletionClearsTheBuffer) {
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1}}}), 1);
    EXPECT_EQ(app.call_ok("restore_removed"), json({1}));
    // The first undo used up the record; a second one is not an error.
    EXPECT_EQ(app.call_ok("restore_removed"), json::array());
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {2}}}), 1);
    // An empty list still counts as a deletion and drops the record of article 2, which can then
    // no longer be brought back. That leaves articles 1 and 3.
    EXPECT_EQ(app.call_ok("delete_articles", {{"ids", json::array()}}), 0);
    EXPECT_EQ(undo_records(), 0u);
    EXPECT_EQ(app.call_ok("restore_removed"), json::array());
    EXPECT_EQ(count("articles"), 2);
    // Nothing matched: the buffer holds a record without rows.
    EXPECT_EQ(app.call_ok("delete_articles", {{"ids", {77}}}), 0);
    EXPECT_EQ(undo_records(), 1u);
}

TEST_F(TrashCmd, SnapshotRowsWhoseFeedIsGoneOrWhoseIdIsTakenAreNotPutBack) {
    // The trash is off, so the undo has to insert the rows again from the snapshot. The two
    // statements below get in its way: article 3 loses its feed, and id 2 goes to another article.
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, 3, 2}}}), 3);
    app.exec("DELETE FROM feeds WHERE id=2");
    app.exec("INSERT INTO articles (id, feed_id, guid) VALUES (2, 1, 'newcomer')");
    // Rows that cannot go back are skipped without an error and are missing from the answer.
    EXPECT_EQ(app.call_ok("restore_removed"), json({1}));
    EXPECT_EQ(text("SELECT group_concat(guid) FROM (SELECT guid FROM articles ORDER BY id)"),
              "g1,newcomer");
    // g2 was not inserted but lost its tombstone, so its feed may bring it back; g3's feed is
    // gone and its tombstone stays.
    EXPECT_EQ(text("SELECT group_concat(guid) FROM deleted_articles"), "g3");
}

TEST_F(TrashCmd, RestoreFromTrashWithOrigIdFreeAndTaken) {
    trash_on();
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, 2}}}), 2);
    const int64_t t1 = trash_id_of(1), t2 = trash_id_of(2);
    app.exec("INSERT INTO articles (id, feed_id, guid) VALUES (2, 2, 'holder')");
    // Positive ids and 0 do not name trash rows, even when they equal an orig_id, so nothing is
    // restored.
    EXPECT_EQ(app.call_ok("restore_from_trash", {{"ids", {1, 2, 0}}}), json::array());
    EXPECT_EQ(count("trash_articles"), 2);
    auto got = app.call_ok("restore_from_trash", {{"ids", {-t1, -t2, -12345}}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], 1);
    // Id 2 is held by another article, so g2 gets a new id. It lies above 3 because article 3 is
    // still in the table.
    EXPECT_GT(got[1].get<int64_t>(), 3);
    EXPECT_EQ(app.scalar("SELECT id FROM articles WHERE guid='g2'"), got[1].get<int64_t>());
    EXPECT_EQ(count("trash_articles"), 0);
    EXPECT_EQ(count("deleted_articles"), 0);
    // restore_from_trash leaves the undo buffer alone: the undo finds nothing left to restore.
    EXPECT_EQ(undo_records(), 1u);
    EXPECT_EQ(app.call_ok("restore_removed"), json::array());
}

TEST_F(TrashCmd, TrashRowTheLibraryRefusesStaysInTheTrash) {
    trash_on();
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, 2}}}), 2);
    const int64_t t1 = trash_id_of(1), t2 = trash_id_of(2);
    // The trash table takes a NULL here, but the articles table refuses the row when it is copied
    // back.
    app.exec("UPDATE trash_articles SET is_read=NULL WHERE id=" + std::to_string(t1));
    // One refused row does not fail the call or hold back the others; it stays in the trash with
    // its tombstone and can be tried again.
    EXPECT_EQ(app.call_ok("restore_from_trash", {{"ids", {-t1, -t2}}}), json({2}));
    EXPECT_EQ(trash_id_of(1), t1);
    EXPECT_EQ(text("SELECT group_concat(guid) FROM deleted_articles"), "g1");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE guid='g1'"), 0);
}

// Each trigger breaks a different step of the deletion. Three of them fire for article 2 alone,
// which is listed after article 1, so work may already be done when the error comes.
TEST_F(TrashCmd, ForcedFailureInTheMiddleOfDeleteChangesNothing) {
    struct Case {
        const char* name;
        const char* trigger;
    };
    const Case cases[] = {
        {"trash copy", "BEFORE INSERT ON trash_articles WHEN NEW.orig_id=2"},
        {"tombstone", "BEFORE INSERT ON deleted_articles WHEN NEW.guid='g2'"},
        {"purge", "BEFORE DELETE ON articles WHEN OLD.id=2"},
        {"trash row", "BEFORE DELETE ON trash_articles"},
    };
    trash_on();
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {3}}}), 1);  // the undo record to keep
    const int64_t t3 = trash_id_of(3);
    // Joining with NULL gives NULL, and group_concat over no rows is NULL, so each of the three
    // tables must hold a row. They do: articles 1 and 2, the trash row of 3 and the tombstone g3.
    const std::string state_sql =
        "SELECT (SELECT group_concat(id) FROM articles) || '|' || "
        "(SELECT group_concat(id || ':' || orig_id) FROM trash_articles) || '|' || "
        "(SELECT group_concat(guid) FROM deleted_articles)";
    const std::string before = text(state_sql);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
        // command itself has to roll back the earlier steps.
        app.exec(std::string("CREATE TRIGGER boom ") + c.trigger +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_EQ(app.call_err("delete_articles", {{"ids", {1, 2, -t3}}}), "refused");
        app.exec("DROP TRIGGER boom");
        EXPECT_EQ(text(state_sql), before);
        auto kept = app.state().undo_buffer.with(
            [](auto& b) { return std::get<repo::TrashIds>(b.at(0)).ids; });
        // The record of the earlier deletion must survive, so the buffer may be replaced only
        // after a deletion has succeeded.
        EXPECT_EQ(kept, std::vector<int64_t>{t3});
    }
    EXPECT_EQ(app.call_ok("restore_removed"), json({3}));
}

TEST_F(TrashCmd, BusyFailureDuringRestoreKeepsTheRecords) {
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, 2}}}), 2);
    auto other = repo::open_db(app.state().db_file);
    ASSERT_TRUE(other);
    // Takes the write lock on a second connection, so the app can still read but cannot write.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    // Shortens the wait for the lock to 20 ms, so the failure comes quickly.
    app.state().database.with(
        [](DbSlot& slot) { sqlite3_busy_timeout(std::get<repo::Db>(slot).raw(), 20); });
    EXPECT_EQ(app.call_err("restore_removed"), "database is locked");
    // The failed undo must not use up its record, or the retry after the rollback would find
    // nothing.
    EXPECT_EQ(undo_records(), 1u);
    ASSERT_TRUE(other->exec("ROLLBACK"));
    EXPECT_EQ(app.call_ok("restore_removed"), json({1, 2}));
    EXPECT_EQ(count("articles"), 3);
}

TEST_F(TrashCmd, FailureOnALaterRecordKeepsOnlyTheRecordsNotRestored) {
    trash_on();
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {3}}}), 1);
    const int64_t t3 = trash_id_of(3);
    app.exec("DELETE FROM settings WHERE key='trash_enabled'");
    // Makes two records in one call: the snapshot of article 1 and the trash row of article 3. The
    // trigger below refuses inserts into the trash alone, so the first record can be restored and
    // the second cannot.
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, -t3}}}), 2);
    app.exec(
        "CREATE TRIGGER boom BEFORE INSERT ON trash_articles "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(app.call_err("restore_removed"), "refused");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE id=1"), 1);  // first record done
    // Each record is finished on its own. Had the first stayed in the buffer, the next undo would
    // try to insert article 1 again.
    EXPECT_EQ(undo_records(), 1u);
    app.exec("DROP TRIGGER boom");
    EXPECT_EQ(app.call_ok("restore_removed"), json({-t3}));
    EXPECT_EQ(app.call_ok("restore_removed"), json::array());
}

TEST_F(TrashCmd, CountsAndEmptyTrash) {
    trash_on();
    EXPECT_EQ(app.call_ok("trash_counts"), json::array());
    ASSERT_EQ(app.call_ok("delete_articles", {{"ids", {1, 2, 3}}}), 3);
    auto counts = app.call_ok("trash_counts");
    // Feed 1 has articles 1 and 2 in the trash, with 2 already read, hence a total of 2 and 1
    // unread. dump() writes the keys in sorted order, so the text can be compared directly.
    EXPECT_EQ(counts.dump(),
              R"([{"feedId":1,"total":2,"unread":1},{"feedId":2,"total":1,"unread":1}])");
    EXPECT_EQ(app.call_ok("empty_trash"), 3);
    EXPECT_EQ(app.call_ok("trash_counts"), json::array());
    // Emptying the trash keeps the tombstones, which still record the three guids as deleted.
    EXPECT_EQ(count("deleted_articles"), 3);
    EXPECT_EQ(app.call_ok("empty_trash"), 0);
    // The undo record's trash rows are gone: nothing comes back, and nothing fails.
    EXPECT_EQ(app.call_ok("restore_removed"), json::array());
    EXPECT_EQ(count("articles"), 0);
}
