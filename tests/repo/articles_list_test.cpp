/*
 * Checks the article list from the scope text a caller sends to the rows that come back.
 * parse_scope turns the text and an optional id into a table (library or trash) and a kind,
 * article_list_sql builds the statement for them, and query_articles runs it and returns the rows.
 * The first two tests need no database; the others fill a new one through the fixture's helpers
 * and mostly compare the ids in list order. Rows from the trash come back with negated ids.
 */
#include "repo/articles_list.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::repo;
using tidemoor::testing::TempDir;

namespace {

class ListTest : public ::testing::Test {
  protected:
    // The directory must outlive the connection to the file in it; members are destroyed in
    // reverse order, so db goes first.
    TempDir tmp;
    Db db;
    void SetUp() override {
        db = std::move(*open_db(tmp / kDbFileName));
        ASSERT_TRUE(init_schema(db));
        // Two categories; feeds 10 and 11 in category 1, feed 20 in category 2.
        exec(
            "INSERT INTO categories (id, name) VALUES (1, 'one'), (2, 'two');"
            "INSERT INTO feeds (id, category_id, title, url) VALUES"
            " (10, 1, 'f10', 'u10'), (11, 1, 'f11', 'u11'), (20, 2, 'f20', 'u20');");
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // is reported as failed.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << db.error().message; }
    // The guid is made from the id, so each id can be used once per feed without a clash. An
    // omitted date or content is stored as empty text, not NULL; tests that need a NULL insert the
    // row through exec.
    void article(int64_t id, int64_t feed, std::string title, std::string published = "",
                 std::string content = "", int pinned = 0) {
        auto st = db.prepare(
            "INSERT INTO articles (id, feed_id, guid, title, published, content, is_pinned) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        st->bind(1, id).bind(2, feed).bind(3, "g" + std::to_string(id)).bind(4, title);
        st->bind(5, published).bind(6, content).bind(7, pinned);
        ASSERT_TRUE(st->run());
    }
    // The one value bound to ?1 fills both id and orig_id, the latter 1000 higher, so a list that
    // returned orig_id would show it at once: row 7 must come back as -7, not as 1007 or -1007. No
    // date is set, so the order among these rows rests on the pin and the id.
    void trashed(int64_t id, int64_t feed, std::string title, int read = 0, int pinned = 0) {
        auto st = db.prepare(
            "INSERT INTO trash_articles (id, orig_id, feed_id, guid, title, is_read, is_pinned) "
            "VALUES (?1, ?1 + 1000, ?2, ?3, ?4, ?5, ?6)");
        st->bind(1, id).bind(2, feed).bind(3, "t" + std::to_string(id)).bind(4, title);
        st->bind(5, read).bind(6, pinned);
        ASSERT_TRUE(st->run());
    }
    // Takes the whole path from scope text to row ids. A missing id is passed as 0, which filters
    // nothing because parse_scope answers ListKind::all for a feed or category without an id. A
    // failing query is recorded as a test failure and gives an empty list, so an expected empty
    // list still proves that the query ran.
    std::vector<int64_t> ids(std::string_view scope, std::optional<int64_t> id,
                             std::string_view search = "") {
        ListScope s = parse_scope(scope, id);
        auto rows = query_articles(db, s.trash, s.kind, id.value_or(0), search);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
        std::vector<int64_t> out;
        if (rows)
            for (auto& r : *rows) out.push_back(r.id);
        return out;
    }
};

using Ids = std::vector<int64_t>;

}  // namespace

TEST(ArticleScope, ScopeTextRules) {
    struct Case {
        const char* scope;
        std::optional<int64_t> id;
        bool trash;
        ListKind kind;
    };
    // The names match exactly, case and blanks included, and anything unknown widens to all
    // instead of failing. After the prefix "trash" any number of dashes may follow, even none:
    // "trash---category" leaves "category", while "trash_feed" leaves "_feed", which is no kind,
    // so it lists the whole trash.
    const Case cases[] = {
        {"all", std::nullopt, false, ListKind::all},
        {"all", 5, false, ListKind::all},
        {"category", 5, false, ListKind::category},
        {"feed", 5, false, ListKind::feed},
        {"feed", std::nullopt, false, ListKind::all},
        {"category", std::nullopt, false, ListKind::all},
        {"Feed", 5, false, ListKind::all},
        {"feed ", 5, false, ListKind::all},
        {"feeds", 5, false, ListKind::all},
        {"", 5, false, ListKind::all},
        {"xfeed", 5, false, ListKind::all},
        {"trash", -2, true, ListKind::all},
        {"trash", std::nullopt, true, ListKind::all},
        {"trash-", 3, true, ListKind::all},
        {"trash-feed", 3, true, ListKind::feed},
        {"trash-category", 3, true, ListKind::category},
        {"trash-feed", std::nullopt, true, ListKind::all},
        {"trashfeed", 3, true, ListKind::feed},
        {"trash---category", 3, true, ListKind::category},
        {"trash-Feed", 3, true, ListKind::all},
        {"trash_feed", 3, true, ListKind::all},
        {"tras", 3, false, ListKind::all},
        {"Trash-feed", 3, false, ListKind::all},
    };
    for (const auto& c : cases) {
        ListScope s = parse_scope(c.scope, c.id);
        EXPECT_EQ(s.trash, c.trash) << c.scope;
        EXPECT_EQ(s.kind, c.kind) << c.scope;
    }
}

TEST(ArticleScope, StatementsAndParameterNumbers) {
    // The column order is a contract: rows are read by position, and error messages count from 0
    // in this list, which makes is_read 6 and is_pinned 7.
    const std::string cols =
        "SELECT a.id, a.feed_id, a.title, a.url, a.author, a.published,\n"
        "       a.is_read, a.is_pinned, a.highlight_color FROM ";
    // The id comes last to settle ties, so rows with equal pin and date still have one fixed
    // order.
    const std::string order = " ORDER BY a.is_pinned DESC, a.published DESC, a.id DESC";
    struct Case {
        bool trash;
        ListKind kind;
        bool search;
        std::string rest;
    };
    // The search is ?1 when it stands alone and ?2 when a feed or category id takes ?1. The texts
    // are compared whole, so the blank after "articles a " counts: without a WHERE the statement
    // has two blanks before ORDER BY. Only a category needs the join, since the feed id is in the
    // article row itself.
    const Case cases[] = {
        {false, ListKind::all, false, "articles a "},
        {false, ListKind::all, true,
         "articles a NOT INDEXED WHERE sk_match(a.title, a.content, a.summary, ?1)"},
        {false, ListKind::category, false,
         "articles a JOIN feeds f ON a.feed_id = f.id WHERE f.category_id = ?1"},
        {false, ListKind::category, true,
         "articles a JOIN feeds f ON a.feed_id = f.id WHERE f.category_id = ?1 AND "
         "sk_match(a.title, a.content, a.summary, ?2)"},
        {false, ListKind::feed, true,
         "articles a WHERE a.feed_id = ?1 AND sk_match(a.title, a.content, a.summary, ?2)"},
        {true, ListKind::all, false, "trash_articles a "},
        {true, ListKind::feed, false, "trash_articles a WHERE a.feed_id = ?1"},
        {true, ListKind::category, true,
         "trash_articles a JOIN feeds f ON a.feed_id = f.id WHERE f.category_id = ?1 AND "
         "sk_match(a.title, a.content, a.summary, ?2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(article_list_sql(c.trash, c.kind, c.search), cols + c.rest + order) << c.rest;
}

TEST_F(ListTest, ScopesOfLibraryAndTrash) {
    article(1, 10, "a", "2024-01-01 10:00");
    article(2, 11, "b", "2024-01-02 10:00");
    article(3, 20, "c", "2024-01-03 10:00");
    trashed(7, 10, "t7");
    trashed(8, 20, "t8");
    trashed(9, 11, "t9");
    struct Case {
        const char* scope;
        std::optional<int64_t> id;
        Ids expected;
    };
    // Library dates rise with the ids, so newest first reads 3, 2, 1. The trash rows have no dates
    // and fall back to the id, sorted as stored and negated afterwards: 9, 8, 7 becomes -9, -8,
    // -7, which would be the other way round if the negated ids were sorted.
    const Case cases[] = {
        {"all", std::nullopt, {3, 2, 1}},
        {"all", 10, {3, 2, 1}},
        {"category", 1, {2, 1}},
        {"category", 2, {3}},
        {"category", 99, {}},
        {"feed", 10, {1}},
        {"feed", 20, {3}},
        {"feed", std::nullopt, {3, 2, 1}},
        {"Feed", 10, {3, 2, 1}},
        {"unknown", 10, {3, 2, 1}},
        {"trash", -2, {-9, -8, -7}},
        {"trash-feed", 10, {-7}},
        {"trash-feed", 11, {-9}},
        {"trash-category", 1, {-9, -7}},
        {"trash-category", 2, {-8}},
        {"trash-feed", std::nullopt, {-9, -8, -7}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.scope, c.id), c.expected) << c.scope;
}

TEST_F(ListTest, RowsCarryEveryFieldAndTrashIdsAreNegative) {
    // Article 6 has NULL in each nullable text to show that the list reads it as empty text; its
    // pin puts it ahead of article 5.
    exec(
        "INSERT INTO articles (id, feed_id, guid, title, url, author, published, is_read, "
        "is_pinned, highlight_color) VALUES (5, 10, 'g', 'T', 'http://x/1', 'Ann', "
        "'2024-05-06 07:08', 1, 0, 'yellow'),"
        "(6, 10, 'h', NULL, NULL, NULL, NULL, 0, 1, '')");
    trashed(4, 10, "gone", 1, 1);
    auto rows = query_articles(db, false, ListKind::all, 0, "");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (ArticleRow{6, 10, "", "", "", "", false, true, ""}));
    EXPECT_EQ((*rows)[1], (ArticleRow{5, 10, "T", "http://x/1", "Ann", "2024-05-06 07:08", true,
                                      false, "yellow"}));
    auto trash = query_articles(db, true, ListKind::all, 0, "");
    ASSERT_TRUE(trash);
    ASSERT_EQ(trash->size(), 1u);
    // The url and author that trashed() leaves out read as empty text, like the NULLs above.
    EXPECT_EQ((*trash)[0], (ArticleRow{-4, 10, "gone", "", "", "", true, true, ""}));
}

// NULL sorts below every text in SQLite, so in descending order article 8 comes after article 3
// with its empty date, although its id is higher. Articles 6 and 2 share a date, and there the
// higher id does lead.
TEST_F(ListTest, OrderPinnedFirstEmptyDatesLastTiesByNewerId) {
    article(1, 10, "old", "2023-01-01 00:00");
    article(2, 10, "new", "2024-06-01 12:00");
    article(3, 10, "undated", "");
    article(4, 10, "pinned old", "2020-01-01 00:00", "", 1);
    article(5, 10, "pinned undated", "", "", 1);
    article(6, 10, "same date as 2", "2024-06-01 12:00");
    article(7, 10, "pinned new", "2025-01-01 00:00", "", 1);
    exec(
        "INSERT INTO articles (id, feed_id, guid, title, published) VALUES (8, 10, 'n', 'null "
        "date', NULL)");
    // Pinned by date, the pinned undated last; then the rest by date, same dates by id.
    EXPECT_EQ(ids("all", std::nullopt), (Ids{7, 4, 5, 6, 2, 1, 3, 8}));
    trashed(3, 10, "x");
    trashed(9, 10, "y");
    EXPECT_EQ(ids("trash", std::nullopt), (Ids{-9, -3}));
}

TEST_F(ListTest, SearchNormalisesTheTextAndBlanksAddNothing) {
    // Case and runs of white space do not count, and tags are removed first. A paragraph end
    // separates words, so article 2 reads "two words"; a bold end does not, so article 3 reads
    // "twowords" and is found only by that spelling.
    article(1, 10, "TWO\tWORDS here", "2024-01-01 00:00");
    article(2, 10, "other", "2024-01-02 00:00", "<p>two</p><p>words</p>");
    article(3, 20, "nothing", "2024-01-03 00:00", "<b>two</b>words");
    EXPECT_EQ(ids("all", std::nullopt, "  Two   Words "), (Ids{2, 1}));
    EXPECT_EQ(ids("all", std::nullopt, "twowords"), (Ids{3}));
    // A search of white space alone, including the no-break and ideographic spaces, must list
    // everything, not look for a blank.
    for (const char* blanks : {"", " ", " \t\n ", "\u00A0\u3000", "\v"})
        EXPECT_EQ(ids("all", std::nullopt, blanks), (Ids{3, 2, 1})) << blanks;
    EXPECT_EQ(ids("all", std::nullopt, "absent"), (Ids{}));
}

// With the two parameters swapped, the id would be compared with the search text and these lists
// would come out wrong. "in one" also shows that a category gathers its feeds: article 3 is in
// feed 11, article 1 in feed 10.
TEST_F(ListTest, SearchWithinCategoryAndFeedBindsTheSearchSecond) {
    article(1, 10, "alpha in one", "2024-01-01 00:00");
    article(2, 20, "alpha in two", "2024-01-02 00:00");
    article(3, 11, "beta in one", "2024-01-03 00:00");
    trashed(4, 20, "alpha trashed");
    EXPECT_EQ(ids("category", 1, "alpha"), (Ids{1}));
    EXPECT_EQ(ids("category", 2, "alpha"), (Ids{2}));
    EXPECT_EQ(ids("category", 1, "in one"), (Ids{3, 1}));
    EXPECT_EQ(ids("feed", 20, "ALPHA"), (Ids{2}));
    EXPECT_EQ(ids("feed", 10, "beta"), (Ids{}));
    EXPECT_EQ(ids("trash-category", 2, "alpha"), (Ids{-4}));
    EXPECT_EQ(ids("trash-feed", 10, "alpha"), (Ids{}));
}

TEST_F(ListTest, EmptyTablesAnswerEmptyLists) {
    EXPECT_EQ(ids("all", std::nullopt), (Ids{}));
    EXPECT_EQ(ids("trash", std::nullopt), (Ids{}));
    EXPECT_EQ(ids("all", std::nullopt, "x"), (Ids{}));
}

TEST_F(ListTest, WrongColumnTypesFailTheWholeList) {
    article(1, 10, "fine", "2024-01-01 00:00");
    struct Case {
        const char* name;
        const char* sql;
        const char* message;
    };
    // The trash table has no NOT NULL on the marks.
    const Case cases[] = {
        {"NULL mark",
         "INSERT INTO trash_articles (id, feed_id, guid, is_read) VALUES (1, 10, 'x', NULL)",
         "Invalid column type Null at index: 6, name: is_read"},
        {"text as a mark",
         "INSERT INTO trash_articles (id, feed_id, guid, is_pinned) VALUES (1, 10, 'x', 'yes')",
         "Invalid column type Text at index: 7, name: is_pinned"},
    };
    for (const auto& c : cases) {
        // Each case must be the only row in the trash, or the error of the previous one could be
        // reported again.
        exec("DELETE FROM trash_articles");
        exec(c.sql);
        auto rows = query_articles(db, true, ListKind::all, 0, "");
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().message, c.message) << c.name;
    }
    // Invalid UTF-8 is passed on as stored; the answer's writer repairs it.
    exec(
        "INSERT INTO articles (id, feed_id, guid, title) VALUES (2, 10, 'y', CAST(x'61ff' AS "
        "TEXT))");
    auto rows = query_articles(db, false, ListKind::all, 0, "");
    ASSERT_TRUE(rows);
    // Article 2 has no date and so comes second. Its value is of type text, which is why the bad
    // byte stays; the same bytes stored as a blob are repaired.
    EXPECT_EQ(rows->at(1).title, "a\xff");
}

// A blob where text belongs (a foreign or crafted library) reads as its bytes repaired into
// UTF-8, in every text column, listed or searched.
TEST_F(ListTest, BlobsInTextColumnsReadAsText) {
    article(1, 10, "plain match", "2024-01-01 00:00");
    exec(
        "INSERT INTO articles (id, feed_id, guid, title, url, author, published, "
        "highlight_color, content) VALUES (2, 10, 'b', x'61ff62', x'', x'416e6e61', "
        "CAST('2024-02-02 00:00' AS BLOB), x'726564', 'match')");
    // The empty search runs the plain statement, the other one also passes the blobs through
    // sk_match; both must return the same two rows.
    for (const char* search : {"", "match"}) {
        auto rows = query_articles(db, false, ListKind::all, 0, search);
        ASSERT_TRUE(rows) << rows.error().message;
        ASSERT_EQ(rows->size(), 2u) << search;
        // SQLite sorts blobs above text, so the blob date puts article 2 first whatever date it
        // spells.
        const ArticleRow& r = rows->front();
        EXPECT_EQ(r.id, 2);
        // The literal is split because "b" is a hex digit and would otherwise be read as part of
        // the escape before it.
        EXPECT_EQ(r.title,
                  "a\xEF\xBF\xBD"
                  "b");
        EXPECT_EQ(r.url, "");
        EXPECT_EQ(r.author, "Anna");
        EXPECT_EQ(r.published, "2024-02-02 00:00");
        EXPECT_EQ(r.highlight_color, "red");
    }
}

// The search reads such a blob as the list shows it: a blob title or body is found.
TEST_F(ListTest, SearchFindsBlobsAsTheListReadsThem) {
    // Each row hides its words in another column: title, content, summary. In rows 2 and 3 a tag
    // stands inside the phrase searched for, so the blob has to be stripped of tags just as text
    // is.
    exec(
        "INSERT INTO articles (id, feed_id, guid, title, content, summary) VALUES"
        " (1, 10, 'a', CAST('Blob Needle' AS BLOB), NULL, NULL),"
        " (2, 10, 'b', 't', CAST('<p>in the <b>content</b></p>' AS BLOB), NULL),"
        " (3, 10, 'c', 't', NULL, CAST('<i>in the</i> summary' AS BLOB)),"
        " (4, 10, 'd', x'61ff62', NULL, NULL)");
    EXPECT_EQ(ids("all", std::nullopt, "blob needle"), (Ids{1}));
    EXPECT_EQ(ids("all", std::nullopt, "the content"), (Ids{2}));
    EXPECT_EQ(ids("all", std::nullopt, "in the summary"), (Ids{3}));
    // Repaired as the list shows it: the invalid byte is U+FFFD.
    EXPECT_EQ(ids("all", std::nullopt,
                  "a\xEF\xBF\xBD"
                  "b"),
              (Ids{4}));
}

TEST_F(ListTest, SearchReadsContentThenSummary) {
    // The summary is searched only when the content is NULL or blank, as in rows 3 and 1. Row 2
    // has content, so its summary cannot be found, even by its exact words.
    exec(
        "INSERT INTO articles (id, feed_id, guid, title, content, summary) VALUES"
        " (1, 10, 'a', 't', '  ', 'from summary'),"
        " (2, 10, 'b', 't', '<p>from content</p>', 'summary ignored'),"
        " (3, 10, 'c', 't', NULL, '<i>from</i> summary')");
    EXPECT_EQ(ids("all", std::nullopt, "from summary"), (Ids{3, 1}));
    EXPECT_EQ(ids("all", std::nullopt, "summary ignored"), (Ids{}));
    EXPECT_EQ(ids("all", std::nullopt, "from content"), (Ids{2}));
}
