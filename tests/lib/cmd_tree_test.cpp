/*
 * Runs the category and feed tree commands by name with JSON arguments and checks both the JSON
 * answer and the rows they leave in SQLite. The fixture's helpers read ids, positions and texts
 * straight from the database, so a write is not judged by another command's answer. Rows appended
 * by a command or seeded by SQL are numbered from 1, while a command that rewrites a list numbers
 * it from 0, so the positions reveal whether a list was rewritten. A derived fixture adds
 * dependent rows for the deletes. The last test replaces the open database by an error text and
 * expects that text from each command.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.hpp"
#include "support/test_app.hpp"

using namespace tidemoor;
using tidemoor::testing::TestApp;

namespace {

// The last test compares the length of this list with its own table of calls, so a name added here
// needs a call there too.
const char* const kTreeCommands[] = {
    "load_tree",       "set_category_expanded", "add_category",
    "rename_category", "delete_category",       "move_category",
    "add_feed",        "update_feed",           "delete_feed",
    "move_feed",       "move_feed_to_category", "place_feed",
};

// GoogleTest builds a new fixture object for each test, so `app` and what the helpers see are not
// carried from one test to the next.
class TreeCommands : public ::testing::Test {
  protected:
    // Every id of `sql`'s first column, in the order of the query.
    std::vector<int64_t> ints(const std::string& sql) {
        return app.state().database.with([&](DbSlot& slot) {
            // std::get throws when the slot holds the start-up error text instead of a database,
            // so this helper works only while the database is open.
            auto& db = std::get<repo::Db>(slot);
            std::vector<int64_t> out;
            auto st = db.prepare(sql);
            EXPECT_TRUE(st) << sql;
            // EXPECT_TRUE records the failure but does not leave the function, and a failed
            // statement must not be stepped. The caller then gets an empty list.
            if (!st) return out;
            while (st->step().value_or(false)) out.push_back(st->int64(0));
            return out;
        });
    }
    // Feeds with equal positions are ordered by title, so the result is predictable when the
    // titles differ.
    std::vector<int64_t> order_of(int64_t category) {
        return ints("SELECT id FROM feeds WHERE category_id=" + std::to_string(category) +
                    " ORDER BY position, title");
    }
    // Uses the same ordering as order_of, so entry k of both lists belongs to the same feed.
    std::vector<int64_t> positions_of(int64_t category) {
        return ints("SELECT position FROM feeds WHERE category_id=" + std::to_string(category) +
                    " ORDER BY position, title");
    }
    int64_t add_category(const std::string& name) {
        return app.call_ok("add_category", {{"name", name}}).get<int64_t>();
    }
    // The title may repeat between feeds, which is why it has a default, but the address must be
    // new because feeds.url is unique.
    int64_t add_feed(int64_t category, const std::string& url, const std::string& title = "t") {
        return app.call_ok("add_feed", {{"categoryId", category}, {"title", title}, {"url", url}})
            .get<int64_t>();
    }
    // The column name is pasted into the SQL because SQLite cannot bind an identifier as a
    // parameter; the id is bound as a value.
    std::string text_of(const std::string& column, int64_t feed) {
        return app.state().database.with([&](DbSlot& slot) {
            auto& db = std::get<repo::Db>(slot);
            auto st = db.prepare("SELECT " + column + " FROM feeds WHERE id=?1");
            st->bind(1, feed);
            // value_or(false) turns both a step error and a missing row into a failed expectation.
            EXPECT_TRUE(st->step().value_or(false));
            return st->text(0);
        });
    }
    // Categories A (1) with feeds 1, 2, 3 and B (2) with feeds 4..7, positions 1..n.
    void two_categories() {
        // The ids are fixed so that tests can name them, hence no rows with these ids may exist
        // yet. Positions start at 1 so that a later renumbering from 0 is visible.
        app.exec(
            "INSERT INTO categories (id, name, position) VALUES (1, 'A', 1), (2, 'B', 2);"
            "INSERT INTO feeds (id, category_id, title, url, position) VALUES "
            "(1, 1, 'f1', 'u1', 1), (2, 1, 'f2', 'u2', 2), (3, 1, 'f3', 'u3', 3),"
            "(4, 2, 'f4', 'u4', 1), (5, 2, 'f5', 'u5', 2), (6, 2, 'f6', 'u6', 3),"
            "(7, 2, 'f7', 'u7', 4);");
    }

    TestApp app;
};

TEST_F(TreeCommands, LoadTreeOfAnEmptyLibrary) {
    // Comparing the serialized text also pins the key order and the absence of white space, which
    // a comparison of JSON values might let pass.
    EXPECT_EQ(app.call_ok("load_tree").dump(), R"({"categories":[],"feeds":[]})");
    // Extra keys are ignored.
    EXPECT_EQ(app.call_ok("load_tree", {{"x", 1}}).dump(), R"({"categories":[],"feeds":[]})");
}

TEST_F(TreeCommands, LoadTreeAnswerShape) {
    int64_t cat = add_category("News");
    int64_t f = add_feed(cat, "https://example.com/feed", "Example");
    // One unread and one read article give unreadCount 1 and totalCount 2. The trash row added
    // next must not raise either number.
    app.exec("INSERT INTO articles (feed_id, guid, is_read) VALUES (" + std::to_string(f) +
             ", 'a', 0), (" + std::to_string(f) + ", 'b', 1)");
    app.exec("INSERT INTO trash_articles (feed_id, guid) VALUES (" + std::to_string(f) + ", 'c')");
    // A NULL site_url has to be answered as an empty string, not as JSON null.
    app.exec("UPDATE feeds SET site_url=NULL WHERE id=" + std::to_string(f));
    json tree = app.call_ok("load_tree");
    EXPECT_EQ(
        tree.dump(),
        R"({"categories":[{"id":1,"name":"News","position":1,"isExpanded":true}],)"
        R"("feeds":[{"id":1,"categoryId":1,"title":"Example","url":"https://example.com/feed",)"
        R"("siteUrl":"","description":"","feedType":"rss","position":1,"unreadCount":1,)"
        R"("totalCount":2}]})");
    EXPECT_TRUE(tree["feeds"][0]["id"].is_number_integer());
    // The column holds 0 or 1, so the command has to convert it to a JSON boolean.
    EXPECT_TRUE(tree["categories"][0]["isExpanded"].is_boolean());
}

// Calls dispatch directly, with the arguments as text, to check the serialized answer that its
// callback receives.
TEST_F(TreeCommands, RealDispatchAnswersJsonText) {
    add_category("News");
    // The promise carries the answer out of the callback, so the test works whether dispatch calls
    // back before it returns or later from another thread.
    std::promise<std::pair<bool, std::string>> answer;
    dispatch(app.state(), "load_tree", "{}", [&](bool ok, std::string text) {
        answer.set_value({ok, std::move(text)});
    });
    // get() blocks until the callback has run, which also keeps the captured promise alive long
    // enough.
    auto [ok, text] = answer.get_future().get();
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        text,
        R"({"categories":[{"id":1,"name":"News","position":1,"isExpanded":true}],"feeds":[]})");
}

TEST_F(TreeCommands, SetCategoryExpanded) {
    int64_t cat = add_category("News");
    EXPECT_EQ(app.call_ok("set_category_expanded", {{"id", cat}, {"expanded", false}}), nullptr);
    // No WHERE clause is needed here because the table holds a single category.
    EXPECT_EQ(app.scalar("SELECT is_expanded FROM categories"), 0);
    EXPECT_FALSE(app.call_ok("load_tree")["categories"][0]["isExpanded"].get<bool>());
    EXPECT_EQ(app.call_ok("set_category_expanded", {{"id", cat}, {"expanded", true}}), nullptr);
    EXPECT_EQ(app.scalar("SELECT is_expanded FROM categories"), 1);
    // No such row: null, nothing changes.
    EXPECT_EQ(app.call_ok("set_category_expanded", {{"id", 99}, {"expanded", false}}), nullptr);
    EXPECT_EQ(app.scalar("SELECT is_expanded FROM categories"), 1);
    // A 0/1 boolean is a decoding error.
    json err = app.call_err("set_category_expanded", {{"id", cat}, {"expanded", 0}});
    // Checks just the part of the message that names the argument, leaving the decoder's wording
    // after it free.
    EXPECT_NE(err.get<std::string>().find("invalid args `expanded`"), std::string::npos) << err;
}

TEST_F(TreeCommands, AddAndRenameCategory) {
    // U+3000 and U+00A0 are Unicode white space.
    json id = app.call_ok("add_category", {{"name", "\u3000 News\u00a0\n"}});
    ASSERT_TRUE(id.is_number_integer());
    // The first category of an empty table gets position 1, not 0.
    EXPECT_EQ(app.scalar("SELECT position FROM categories WHERE id=" + id.dump()), 1);
    EXPECT_EQ(app.call_ok("load_tree")["categories"][0]["name"], "News");

    // Names are trimmed before they are stored, so " News " collides with the existing "News".
    // SQLite's own message reaches the caller unchanged.
    EXPECT_EQ(app.call_err("add_category", {{"name", " News "}}),
              "UNIQUE constraint failed: categories.name");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM categories"), 1);

    int64_t other = add_category("Tech");
    EXPECT_EQ(app.scalar("SELECT position FROM categories WHERE id=" + std::to_string(other)), 2);
    // Renaming meets the same unique constraint as adding, while the next call shows that a
    // category does not collide with itself.
    EXPECT_EQ(app.call_err("rename_category", {{"id", other}, {"name", "News"}}),
              "UNIQUE constraint failed: categories.name");
    // Its own name, and a trimmed new one.
    EXPECT_EQ(app.call_ok("rename_category", {{"id", other}, {"name", "Tech"}}), nullptr);
    // U+2003, the em space, is trimmed like the tab in front.
    EXPECT_EQ(app.call_ok("rename_category", {{"id", other}, {"name", "\tScience\u2003"}}),
              nullptr);
    EXPECT_EQ(app.call_ok("load_tree")["categories"][1]["name"], "Science");
    // An unknown id is not an error: the answer is null, as for a rename that found its row.
    EXPECT_EQ(app.call_ok("rename_category", {{"id", 99}, {"name", "Ghost"}}), nullptr);

    // An empty trimmed name is accepted by the back end.
    EXPECT_TRUE(app.call_ok("add_category", {{"name", "  "}}).is_number_integer());
}

// A title made of blanks is empty once trimmed, and the trimmed address then takes its place.
// U+2028, the line separator, counts as white space as well.
TEST_F(TreeCommands, AddFeedTrimsAndFallsBackToTheAddress) {
    int64_t cat = add_category("News");
    int64_t f = app.call_ok("add_feed", {{"categoryId", cat},
                                         {"title", " \u00a0 "},
                                         {"url", "  https://example.com/feed\u2028"}})
                    .get<int64_t>();
    EXPECT_EQ(text_of("url", f), "https://example.com/feed");
    EXPECT_EQ(text_of("title", f), "https://example.com/feed");
    EXPECT_EQ(app.scalar("SELECT position FROM feeds WHERE id=" + std::to_string(f)), 1);

    int64_t g = app.call_ok("add_feed", {{"categoryId", cat},
                                         {"title", "  My feed "},
                                         {"url", "https://example.com/other"}})
                    .get<int64_t>();
    EXPECT_EQ(text_of("title", g), "My feed");
    // The second feed of the category is appended at position 2.
    EXPECT_EQ(app.scalar("SELECT position FROM feeds WHERE id=" + std::to_string(g)), 2);
}

// The stored type is "sitemap" when the address contains that word, even against an explicit
// "rss", or when the given type is exactly "sitemap". In the other cases, such as "Sitemap",
// "atom" or no type, it is "rss".
TEST_F(TreeCommands, FeedTypeRuleOnAddAndUpdate) {
    int64_t cat = add_category("News");
    struct Case {
        const char* url;
        json type;  // null: key left out
        const char* stored;
    };
    const Case cases[] = {
        {"https://a.example/sitemap_index.xml", "rss", "sitemap"},
        {"https://b.example/feed", "sitemap", "sitemap"},
        {"https://c.example/feed", "Sitemap", "rss"},
        {"https://d.example/feed", nullptr, "rss"},
        {" https://e.example/sitemap/ ", nullptr, "sitemap"},  // judged after trimming
        {"https://f.example/feed", "atom", "rss"},
    };
    int n = 0;
    for (const auto& c : cases) {
        json add = {{"categoryId", cat}, {"title", "t"}, {"url", c.url}};
        // Adding leaves the key out for a null type, whereas the update below sends the null
        // itself, so both forms of absence are covered.
        if (!c.type.is_null()) add["feedType"] = c.type;
        int64_t id = app.call_ok("add_feed", add).get<int64_t>();
        EXPECT_EQ(text_of("feed_type", id), c.stored) << "add " << c.url;

        // update_feed follows the same rule; an explicit null is the same as absence.
        std::string url = "https://update" + std::to_string(n++) + ".example" +
                          std::string(c.url).substr(std::string(c.url).find(".example") + 8);
        json upd = {
            {"id", id}, {"url", url}, {"title", "t"}, {"categoryId", cat}, {"feedType", c.type}};
        EXPECT_EQ(app.call_ok("update_feed", upd), nullptr);
        EXPECT_EQ(text_of("feed_type", id), c.stored) << "update " << url;
    }
}

TEST_F(TreeCommands, AddFeedErrors) {
    int64_t cat = add_category("News");
    add_feed(cat, "https://example.com/feed");
    // The address is compared after trimming, and a different title does not make the feed a
    // different one.
    EXPECT_EQ(app.call_err(
                  "add_feed",
                  {{"categoryId", cat}, {"title", "again"}, {"url", " https://example.com/feed "}}),
              "UNIQUE constraint failed: feeds.url");
    // The missing category is caught by the foreign key, so this message depends on SQLite
    // enforcing foreign keys on the connection.
    EXPECT_EQ(app.call_err("add_feed",
                           {{"categoryId", 404}, {"title", "t"}, {"url", "https://x.example/"}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 1);

    // Arguments are decoded in the table's order; the first failure decides.
    json err = app.call_err("add_feed", {{"categoryId", cat}, {"title", 5}});
    // Both `title` (wrong type) and `url` (absent) are bad in this call, and `title` is the one
    // reported.
    EXPECT_EQ(err,
              "invalid args `title` for command `add_feed`: invalid type: integer `5`, "
              "expected a string");
    err = app.call_err("add_feed", {{"categoryId", cat}, {"title", "t"}});
    EXPECT_EQ(err,
              "invalid args `url` for command `add_feed`: command add_feed missing required "
              "key url");
    // A number with a fraction is refused for an id instead of being rounded to 1 or 2.
    err = app.call_err("add_feed", {{"categoryId", 1.5}, {"title", "t"}, {"url", "u"}});
    EXPECT_NE(err.get<std::string>().find("invalid args `categoryId`"), std::string::npos);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 1);
}

TEST_F(TreeCommands, UpdateFeed) {
    int64_t a = add_category("A");
    int64_t b = add_category("B");
    int64_t f = add_feed(a, "https://example.com/one", "One");
    int64_t g = add_feed(a, "https://example.com/two", "Two");
    add_feed(b, "https://example.com/three", "Three");

    // A title of blanks is stored empty; the position stays when the category changes.
    EXPECT_EQ(
        app.call_ok(
            "update_feed",
            {{"id", g}, {"url", " https://example.com/2 "}, {"title", "   "}, {"categoryId", b}}),
        nullptr);
    // Here update_feed differs from add_feed: an empty title is not replaced by the address.
    EXPECT_EQ(text_of("title", g), "");
    EXPECT_EQ(text_of("url", g), "https://example.com/2");
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=" + std::to_string(g)), b);
    // Feed g was second in category A and keeps position 2 in B; it is not appended behind B's
    // feeds.
    EXPECT_EQ(app.scalar("SELECT position FROM feeds WHERE id=" + std::to_string(g)), 2);

    // The address belongs to g since the update above, so f cannot take it.
    EXPECT_EQ(app.call_err(
                  "update_feed",
                  {{"id", f}, {"url", "https://example.com/2"}, {"title", "x"}, {"categoryId", a}}),
              "UNIQUE constraint failed: feeds.url");
    EXPECT_EQ(
        app.call_err(
            "update_feed",
            {{"id", f}, {"url", "https://example.com/one"}, {"title", "x"}, {"categoryId", 404}}),
        "FOREIGN KEY constraint failed");
    // Both failed updates also carried the title "x", so the old title shows that no part of the
    // row was written.
    EXPECT_EQ(text_of("title", f), "One");
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=" + std::to_string(f)), a);

    EXPECT_EQ(
        app.call_ok(
            "update_feed",
            {{"id", 99}, {"url", "https://example.com/ghost"}, {"title", "x"}, {"categoryId", a}}),
        nullptr);
    // The unknown id was answered with null, and the update did not insert a row for it.
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 3);
}

// Inherits the helpers and `app`, and fills the tables before each test so that a delete has
// dependent rows to reach.
class CascadeTest : public TreeCommands {
  protected:
    // Feeds 1, 2 in category A (1), feed 3 in B (2), each with an article, a trash row, an
    // icon and a tombstone.
    void SetUp() override {
        // Each feed has exactly one row in each dependent table, so a count of 3 drops by one for
        // each feed whose rows are removed. Feed 2's icon has no data but still counts as a row.
        app.exec(
            "INSERT INTO categories (id, name, position) VALUES (1, 'A', 1), (2, 'B', 2);"
            "INSERT INTO feeds (id, category_id, title, url, position) VALUES "
            "(1, 1, 'f1', 'u1', 1), (2, 1, 'f2', 'u2', 2), (3, 2, 'f3', 'u3', 1);"
            "INSERT INTO articles (feed_id, guid) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
            "INSERT INTO trash_articles (feed_id, guid) VALUES (1, 'ta'), (2, 'tb'), (3, 'tc');"
            "INSERT INTO feed_icons (feed_id, mime, data) VALUES (1, 'image/png', X'00'),"
            "(2, '', NULL), (3, 'image/png', X'01');"
            "INSERT INTO deleted_articles (feed_id, guid) VALUES (1, 'x'), (2, 'y'), (3, 'z');");
    }
    // The table name becomes part of the SQL, so pass a plain table name.
    int64_t count(const char* table) {
        return app.scalar(std::string("SELECT COUNT(*) FROM ") + table);
    }
};

// Category 1 owns feeds 1 and 2, so the tables that follow the delete go from 3 rows to 1, while
// deleted_articles keeps all 3 although two of its feeds are gone.
TEST_F(CascadeTest, DeleteCategoryTakesFeedsArticlesTrashAndIconsButNotTombstones) {
    EXPECT_EQ(app.call_ok("delete_category", {{"id", 1}}), nullptr);
    EXPECT_EQ(count("categories"), 1);
    EXPECT_EQ(count("feeds"), 1);
    EXPECT_EQ(count("articles"), 1);
    EXPECT_EQ(count("trash_articles"), 1);
    EXPECT_EQ(count("feed_icons"), 1);
    EXPECT_EQ(count("deleted_articles"), 3);
    // The counts alone would not show which rows survived; this one belongs to feed 3, in the
    // other category.
    EXPECT_EQ(app.scalar("SELECT feed_id FROM articles"), 3);
    EXPECT_EQ(app.call_ok("delete_category", {{"id", 1}}), nullptr);  // gone already
}

// Feed 2 shares its category with feed 1, so each cascading table loses one row, from 3 to 2, and
// the sibling stays.
TEST_F(CascadeTest, DeleteFeedTakesOnlyItsOwnRows) {
    EXPECT_EQ(app.call_ok("delete_feed", {{"id", 2}}), nullptr);
    EXPECT_EQ(count("feeds"), 2);
    EXPECT_EQ(count("articles"), 2);
    EXPECT_EQ(count("trash_articles"), 2);
    EXPECT_EQ(count("feed_icons"), 2);
    EXPECT_EQ(count("deleted_articles"), 3);
    // Positions are not closed up.
    EXPECT_EQ(app.scalar("SELECT position FROM feeds WHERE id=1"), 1);
    EXPECT_EQ(app.call_ok("delete_feed", {{"id", 99}}), nullptr);
    EXPECT_EQ(count("feeds"), 2);
}

TEST_F(TreeCommands, MoveCategory) {
    int64_t a = add_category("A");
    int64_t b = add_category("B");
    int64_t c = add_category("C");
    // Both lambdas query again on each call, so they show the order after the latest command.
    auto cats = [&] { return ints("SELECT id FROM categories ORDER BY position, name"); };
    auto positions = [&] {
        return ints("SELECT position FROM categories ORDER BY position, name");
    };
    // No change: positions stay as inserted.
    for (auto [id, dir] : {std::pair{a, "up"}, {c, "down"}, {int64_t{99}, "top"}, {b, "Top"}})
        EXPECT_EQ(app.call_ok("move_category", {{"id", id}, {"direction", dir}}), nullptr);
    // The four calls change nothing for different reasons: a is already first, c is already last,
    // 99 does not exist, and "Top" is not the direction "top", as case matters.
    EXPECT_EQ(positions(), (std::vector<int64_t>{1, 2, 3}));

    // "top" on the first still renumbers.
    EXPECT_EQ(app.call_ok("move_category", {{"id", a}, {"direction", "top"}}), nullptr);
    EXPECT_EQ(cats(), (std::vector<int64_t>{a, b, c}));
    // A rewrite stores each category's index in the list, which turns 1, 2, 3 into 0, 1, 2 even
    // though the order is the same.
    EXPECT_EQ(positions(), (std::vector<int64_t>{0, 1, 2}));

    // "up" and "down" exchange a category with its neighbour: a, b, c becomes a, c, b.
    EXPECT_EQ(app.call_ok("move_category", {{"id", c}, {"direction", "up"}}), nullptr);
    EXPECT_EQ(cats(), (std::vector<int64_t>{a, c, b}));
    // "bottom" takes a out and appends it, so c and b keep their relative order.
    EXPECT_EQ(app.call_ok("move_category", {{"id", a}, {"direction", "bottom"}}), nullptr);
    EXPECT_EQ(cats(), (std::vector<int64_t>{c, b, a}));
    EXPECT_EQ(app.call_ok("move_category", {{"id", c}, {"direction", "down"}}), nullptr);
    EXPECT_EQ(cats(), (std::vector<int64_t>{b, c, a}));

    // The next new category lands after the rewritten list.
    int64_t d = add_category("D");
    // The rewritten positions end at 2, and a new category gets one more than the highest.
    EXPECT_EQ(app.scalar("SELECT position FROM categories WHERE id=" + std::to_string(d)), 3);
    // load_tree lists categories by position, so the newest one is at index 3.
    EXPECT_EQ(app.call_ok("load_tree")["categories"][3]["id"], d);
}

TEST_F(TreeCommands, MoveFeedWithinItsCategory) {
    two_categories();
    EXPECT_EQ(app.call_ok("move_feed", {{"id", 99}, {"direction", "up"}}), nullptr);
    EXPECT_EQ(app.call_ok("move_feed", {{"id", 1}, {"direction", "up"}}), nullptr);
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{1, 2, 3}));  // untouched

    // A real move rewrites the whole category: 1, 2, 3 becomes 1, 3, 2 with positions 0, 1, 2.
    EXPECT_EQ(app.call_ok("move_feed", {{"id", 3}, {"direction", "up"}}), nullptr);
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{1, 3, 2}));
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(app.call_ok("move_feed", {{"id", 1}, {"direction", "bottom"}}), nullptr);
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{3, 2, 1}));
    // The other category is not renumbered.
    EXPECT_EQ(positions_of(2), (std::vector<int64_t>{1, 2, 3, 4}));
    // Category 2 still had its seeded positions until this move, which takes feed 7 from last to
    // first.
    EXPECT_EQ(app.call_ok("move_feed", {{"id", 7}, {"direction", "top"}}), nullptr);
    EXPECT_EQ(order_of(2), (std::vector<int64_t>{7, 4, 5, 6}));
}

TEST_F(TreeCommands, MoveFeedToCategoryAppendsWithoutRenumbering) {
    two_categories();
    EXPECT_EQ(app.call_ok("move_feed_to_category", {{"id", 2}, {"categoryId", 2}}), nullptr);
    // The moved feed gets the highest position of the target plus one, here 4 + 1 = 5, and the
    // feeds already there are not written.
    EXPECT_EQ(order_of(2), (std::vector<int64_t>{4, 5, 6, 7, 2}));
    EXPECT_EQ(positions_of(2), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    // The category it left keeps its gap.
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{1, 3}));

    // Into its own category: it becomes the last.
    EXPECT_EQ(app.call_ok("move_feed_to_category", {{"id", 1}, {"categoryId", 1}}), nullptr);
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{3, 1}));
    // The category held positions 1 and 3, so feed 1 goes to 3 + 1 = 4 and feed 3 stays at 3. The
    // gap is not closed.
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{3, 4}));

    // Into an empty category: position 1.
    app.exec("INSERT INTO categories (id, name, position) VALUES (3, 'C', 3)");
    EXPECT_EQ(app.call_ok("move_feed_to_category", {{"id", 3}, {"categoryId", 3}}), nullptr);
    EXPECT_EQ(positions_of(3), (std::vector<int64_t>{1}));

    EXPECT_EQ(app.call_err("move_feed_to_category", {{"id", 4}, {"categoryId", 404}}),
              "FOREIGN KEY constraint failed");
    // The failed move leaves the feed in its old category.
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=4"), 2);
    EXPECT_EQ(app.call_ok("move_feed_to_category", {{"id", 99}, {"categoryId", 1}}), nullptr);
}

// The feed is taken out of the target list, inserted before `before` if that id is still in the
// list, and otherwise appended; the list is then numbered from 0. Placing 7 before 2 in 1, 2, 3
// gives 1, 7, 2, 3. Placing 2 before itself finds no 2 any more, so it goes last: 1, 3, 2.
TEST_F(TreeCommands, PlaceFeed) {
    struct Case {
        const char* what;
        int64_t id;
        int64_t category;
        // Null means that the key is left out of the call.
        json before;
        std::vector<int64_t> target;
    };
    const Case cases[] = {
        {"before the first sibling", 3, 1, 1, {3, 1, 2}},
        {"at the end", 1, 1, nullptr, {2, 3, 1}},
        {"before itself goes last", 2, 1, 2, {1, 3, 2}},
        {"before a feed of another category goes last", 1, 1, 5, {2, 3, 1}},
        {"from another category", 7, 1, 2, {1, 7, 2, 3}},
        {"from another category to the end", 7, 1, nullptr, {1, 2, 3, 7}},
    };
    for (const auto& c : cases) {
        // two_categories inserts fixed ids, which would clash with the rows of the previous case.
        app.exec("DELETE FROM feeds; DELETE FROM categories;");
        two_categories();
        json args = {{"id", c.id}, {"categoryId", c.category}};
        if (!c.before.is_null()) args["before"] = c.before;
        EXPECT_EQ(app.call_ok("place_feed", args), nullptr) << c.what;
        EXPECT_EQ(order_of(c.category), c.target) << c.what;
        // Builds 0 to n-1 for a target of n feeds. Since the seed starts at 1, a match shows that
        // feeds which kept their order were renumbered too.
        std::vector<int64_t> zero_based(c.target.size());
        for (size_t k = 0; k < zero_based.size(); ++k) zero_based[k] = static_cast<int64_t>(k);
        EXPECT_EQ(positions_of(c.category), zero_based) << c.what;
    }
}

TEST_F(TreeCommands, PlaceFeedLeavesTheOldCategoryAlone) {
    two_categories();
    // An explicit null for `before` means the end of the list, the same as leaving it out.
    EXPECT_EQ(app.call_ok("place_feed", {{"id", 5}, {"categoryId", 1}, {"before", nullptr}}),
              nullptr);
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{1, 2, 3, 5}));
    EXPECT_EQ(order_of(2), (std::vector<int64_t>{4, 6, 7}));
    // Feed 5 left position 2, and its old category keeps the gap.
    EXPECT_EQ(positions_of(2), (std::vector<int64_t>{1, 3, 4}));
}

TEST_F(TreeCommands, PlaceFeedIntoAnEmptyCategory) {
    two_categories();
    app.exec("INSERT INTO categories (id, name, position) VALUES (3, 'C', 3)");
    // Feed 1 is not in category 3, so `before` matches nothing and the feed is appended. As the
    // list is rewritten it gets position 0, where move_feed_to_category would give 1.
    EXPECT_EQ(app.call_ok("place_feed", {{"id", 4}, {"categoryId", 3}, {"before", 1}}), nullptr);
    EXPECT_EQ(order_of(3), (std::vector<int64_t>{4}));
    EXPECT_EQ(positions_of(3), (std::vector<int64_t>{0}));
}

// Covers a failure of the category change and one of the renumbering. The closing BEGIN matters
// because SQLite refuses a BEGIN inside an open transaction, so one left behind by the command
// would show there.
TEST_F(TreeCommands, PlaceFeedFailureRollsBack) {
    two_categories();
    // A missing target category fails the move and nothing of the placement stays.
    EXPECT_EQ(app.call_err("place_feed", {{"id", 2}, {"categoryId", 404}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=2"), 1);
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{1, 2, 3}));

    // A failure in the middle of the renumbering undoes the whole placement.
    app.exec(
        "CREATE TRIGGER refuse_two BEFORE UPDATE OF position ON feeds WHEN NEW.id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // RAISE(ABORT) undoes just the statement that fired the trigger. Updates that the command had
    // already made disappear only because it rolls back the whole transaction, so feed 7 must be
    // in category 2 again and category 1 must keep 1, 2, 3.
    EXPECT_EQ(app.call_err("place_feed", {{"id", 7}, {"categoryId", 1}, {"before", 1}}), "refused");
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=7"), 2);
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{1, 2, 3}));
    // The connection is left outside any transaction.
    app.exec("BEGIN; COMMIT;");
}

TEST_F(TreeCommands, PlaceFeedWithAMissingIdStillRenumbers) {
    two_categories();
    // The id goes into the list without a check that the feed exists, giving 1, 99, 2, 3. The
    // update for 99 matches no row, so its index 1 stays unused.
    EXPECT_EQ(app.call_ok("place_feed", {{"id", 99}, {"categoryId", 1}, {"before", 2}}), nullptr);
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{1, 2, 3}));
    // 1 took index 0, the missing id index 1.
    EXPECT_EQ(positions_of(1), (std::vector<int64_t>{0, 2, 3}));
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds"), 7);
}

// A refresh job writes through a connection of its own; a tree command that meets its write
// lock waits for it (the busy time-out) instead of failing at once with "database is locked".
TEST_F(TreeCommands, WriteCommandsWaitForAnotherConnectionsWriteLock) {
    two_categories();
    // The calls share one database and build on each other, so their order decides the final list
    // checked after the loop.
    const std::pair<const char*, json> calls[] = {
        {"add_category", {{"name", "C"}}},
        {"add_feed", {{"categoryId", 1}, {"title", "t"}, {"url", "https://new.example/feed"}}},
        {"move_feed", {{"id", 3}, {"direction", "up"}}},
        {"move_feed_to_category", {{"id", 4}, {"categoryId", 1}}},
        {"move_category", {{"id", 2}, {"direction", "up"}}},
        {"place_feed", {{"id", 5}, {"categoryId", 1}, {"before", 1}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        // Opens the same database file a second time, because a lock held by the app's own
        // connection would not block its commands.
        auto job = repo::open_db(app.state().db_file);
        ASSERT_TRUE(job) << job.error().message;
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. Setting
        // value to itself writes without changing the settings.
        ASSERT_TRUE(job->exec("BEGIN IMMEDIATE; UPDATE settings SET value=value;"));
        // The lock is already held when this thread starts. It has to be released from another
        // thread because the command below blocks this one.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(job->exec("COMMIT"));
        });
        auto r = app.call(name, args);
        // Join before the scope ends: the thread uses `job` by reference, and destroying a
        // joinable std::thread terminates the program.
        release.join();
        EXPECT_TRUE(r) << r.error().value;
    }
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM categories"), 3);
    // Category 1 goes from 1, 2, 3 to 1, 2, 3, 8 with the added feed, to 1, 3, 2, 8 when 3 moves
    // up, then gains 4 at the end and 5 before 1. A call that had failed or run twice would
    // disturb this list or the category count.
    EXPECT_EQ(order_of(1), (std::vector<int64_t>{5, 1, 3, 2, 8, 4}));
}

TEST_F(TreeCommands, DecodingErrorsStopTheCommand) {
    two_categories();
    json err = app.call_err("place_feed", {{"id", 1}, {"categoryId", 2}, {"before", "2"}});
    EXPECT_NE(err.get<std::string>().find("invalid args `before` for command `place_feed`"),
              std::string::npos)
        << err;
    // Arguments are decoded before anything is written, so the valid `id` and `categoryId` have
    // had no effect.
    EXPECT_EQ(app.scalar("SELECT category_id FROM feeds WHERE id=1"), 1);
    err = app.call_err("move_feed", {{"id", 1}});
    EXPECT_EQ(err,
              "invalid args `direction` for command `move_feed`: command move_feed missing "
              "required key direction");
    err = app.call_err("update_feed", {{"id", 1}, {"title", "t"}});
    EXPECT_NE(err.get<std::string>().find("invalid args `url`"), std::string::npos) << err;
    // Null stands for absence in optional arguments such as `before`, but a required id refuses
    // it.
    err = app.call_err("delete_category", {{"id", nullptr}});
    EXPECT_NE(err.get<std::string>().find("invalid args `id`"), std::string::npos) << err;
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM categories"), 2);
}

TEST_F(TreeCommands, UnavailableDatabaseAnswersItsStartupText) {
    // Overwrites the open database in the slot with a text. From here on the helpers that take a
    // repo::Db out of the slot would throw, so the test looks at answers alone.
    app.state().database.with(
        [](DbSlot& slot) { slot = std::string("unable to open database file"); });
    // The arguments are complete and of the right types, so a decoding error cannot hide the
    // start-up text.
    const std::pair<const char*, json> calls[] = {
        {"load_tree", json::object()},
        {"set_category_expanded", {{"id", 1}, {"expanded", true}}},
        {"add_category", {{"name", "A"}}},
        {"rename_category", {{"id", 1}, {"name", "A"}}},
        {"delete_category", {{"id", 1}}},
        {"move_category", {{"id", 1}, {"direction", "up"}}},
        {"add_feed", {{"categoryId", 1}, {"title", "t"}, {"url", "u"}}},
        {"update_feed", {{"id", 1}, {"url", "u"}, {"title", "t"}, {"categoryId", 1}}},
        {"delete_feed", {{"id", 1}}},
        {"move_feed", {{"id", 1}, {"direction", "up"}}},
        {"move_feed_to_category", {{"id", 1}, {"categoryId", 1}}},
        {"place_feed", {{"id", 1}, {"categoryId", 1}}},
    };
    // Stops the test when a command was added to one list and not to the other.
    ASSERT_EQ(std::size(calls), std::size(kTreeCommands));
    for (const auto& [name, args] : calls)
        EXPECT_EQ(app.call_err(name, args), "unable to open database file") << name;
}

}  // namespace
