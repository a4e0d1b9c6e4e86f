// Titles, names, descriptions and addresses that come from outside (a feed, an OPML file,
// another library) are stored held to sane lengths, cut at a character boundary; storing the
// same input again finds what the first time stored.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "text/text.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// "a" and then as many two-byte "é" as make `bytes` bytes or one more: a cut at an even
// length would split a character.
std::string long_text(size_t bytes) {
    std::string s = "a";
    while (s.size() < bytes) s += "\xC3\xA9";
    return s;
}

// The stored text is the longest start of `original` that fits `limit` without splitting a
// character.
void expect_bounded(const std::string& stored, const std::string& original, size_t limit,
                    const char* what) {
    SCOPED_TRACE(what);
    ASSERT_LT(limit, original.size());
    EXPECT_TRUE(original.starts_with(stored));
    EXPECT_TRUE(text::is_valid_utf8(stored));
    EXPECT_LE(stored.size(), limit);
    EXPECT_GE(stored.size(), limit - 1);
}

std::string column(TestApp& app, const std::string& sql) {
    return app.state().database.with([&](DbSlot& slot) {
        auto st = std::get<repo::Db>(slot).prepare(sql);
        if (!st || !st->step().value_or(false)) return std::string("<none>");
        return st->text(0);
    });
}

const std::string kTitle = long_text(50000);
const std::string kUrl = "https://feeds.example/" + std::string(20000, 'p');
const std::string kSite = "https://site.example/" + std::string(20000, 's');
const std::string kDescription = long_text(100000);

// The feed row's texts; with `imported`, its category and address came from outside too.
void expect_feed_bounded(TestApp& app, const std::string& site, bool imported) {
    if (imported) {
        expect_bounded(column(app, "SELECT name FROM categories"), kTitle, text::kMaxTitleBytes,
                       "category");
        expect_bounded(column(app, "SELECT url FROM feeds"), kUrl, text::kMaxAddressBytes, "url");
    }
    expect_bounded(column(app, "SELECT title FROM feeds"), kTitle, text::kMaxTitleBytes, "title");
    expect_bounded(column(app, "SELECT site_url FROM feeds"), site, text::kMaxAddressBytes, "site");
    expect_bounded(column(app, "SELECT description FROM feeds"), kDescription,
                   text::kMaxDescriptionBytes, "description");
}

void expect_article_bounded(TestApp& app) {
    expect_bounded(column(app, "SELECT title FROM articles"), kTitle, text::kMaxTitleBytes,
                   "article title");
    expect_bounded(column(app, "SELECT url FROM articles"), kUrl, text::kMaxAddressBytes,
                   "article url");
    expect_bounded(column(app, "SELECT author FROM articles"), kTitle, text::kMaxTitleBytes,
                   "article author");
}

TEST(OutsideLengths, OpmlImport) {
    TestApp app;
    const fs::path file = app.dir() / "big.opml";
    write_file(file, "<opml><body><outline text=\"" + kTitle + "\"><outline text=\"" + kTitle +
                         "\" xmlUrl=\"" + kUrl + "\" htmlUrl=\"" + kSite + "\" description=\"" +
                         kDescription + "\"/></outline></body></opml>");
    auto import = [&] {
        return app.call_ok("import_opml", {{"path", file.string()}, {"defaultCategory", "I"}});
    };
    EXPECT_EQ(import(), (json{{"imported", 1}, {"duplicates", 0}}));
    expect_feed_bounded(app, kSite, true);
    // Again: the same feed is a duplicate and the folder finds its category.
    EXPECT_EQ(import(), (json{{"imported", 0}, {"duplicates", 1}}));
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM categories"), 1);
}

TEST(OutsideLengths, DatabaseMerge) {
    TestApp source;
    source.exec("INSERT INTO categories (id, name, position) VALUES (1, '" + kTitle +
                "', 1);"
                "INSERT INTO feeds (id, category_id, title, url, site_url, description) VALUES"
                " (1, 1, '" +
                kTitle + "', '" + kUrl + "', '" + kSite + "', '" + kDescription +
                "');"
                "INSERT INTO articles (feed_id, guid, title, url, author) VALUES (1, 'g', '" +
                kTitle + "', '" + kUrl + "', '" + kTitle + "')");
    const fs::path file = source.dir() / "other.db";
    ASSERT_EQ(source.call_ok("export_db", {{"path", file.string()}}), nullptr);

    TestApp app;
    auto merge = [&] {
        return app.call_ok("import_db", {{"path", file.string()}, {"mode", "merge"}});
    };
    EXPECT_EQ(merge(), (json{{"cats", 1}, {"feeds", 1}, {"arts", 1}}));
    expect_feed_bounded(app, kSite, true);
    expect_article_bounded(app);
    // Again: everything is found, nothing is added.
    EXPECT_EQ(merge(), (json{{"cats", 0}, {"feeds", 0}, {"arts", 0}}));
}

TEST(OutsideLengths, Refresh) {
    TestServer server;
    // The site stays on the loopback server: the icon search after the refresh goes there.
    const std::string site = server.url("/" + std::string(20000, 's'));
    server.route("/feed.xml",
                 "<rss xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>" + kTitle +
                     "</title><link>" + site + "</link><description>" + kDescription +
                     "</description><item><guid>g</guid><title>" + kTitle + "</title><link>" +
                     kUrl + "</link><dc:creator>" + kTitle + "</dc:creator></item></channel></rss>",
                 "application/rss+xml");
    TestApp app;
    const int64_t category = app.call_ok("add_category", {{"name", "C"}}).get<int64_t>();
    const std::string url = server.url("/feed.xml");
    const int64_t feed =
        app.call_ok("add_feed", {{"categoryId", category}, {"title", url}, {"url", url}})
            .get<int64_t>();
    ASSERT_EQ(app.call_ok("refresh_feeds", {{"scope", "feed"}, {"id", feed}}), true);
    ASSERT_TRUE(app.host().wait_for("refresh-done", 10s));
    // The feed's title replaced its address, as for any feed.
    expect_feed_bounded(app, site, false);
    expect_article_bounded(app);
}

}  // namespace
