// The sitemap path of a refresh against the loopback server, directly and through
// refresh_feeds.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "repo/refresh_target.hpp"
#include "sitemap/refresh.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;

namespace {

// TIDEMOOR_FIXTURES is wrapped in a std::string so that the pieces join with +; a bare string
// literal could not be added to another.
std::string fixture(const std::string& name) {
    return read_text(std::string(TIDEMOOR_FIXTURES) + "/sitemap/" + name);
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

class SitemapRefresh : public ::testing::Test {
  protected:
    SitemapRefresh() {
        app.state().timeouts.sitemap = 3s;
        app.state().timeouts.feed = 3s;
        app.state().timeouts.icon = 3s;
        // add_feed files each feed under category 1, so the row must be there before a test body
        // runs.
        app.exec("INSERT INTO categories (id, name, position) VALUES (1, 'Main', 1)");
    }

    // Serves a fixture with "{base}" standing for the server's address.
    void serve(const std::string& path, const std::string& name) {
        // The address is filled in at run time, so a child listed in an index fixture leads back
        // to this server, where its hits can be counted.
        server.route(path, replace_all(fixture(name), "{base}", server.url("")), "application/xml");
    }
    int64_t add_feed(const std::string& path, const std::string& type = "sitemap") {
        const std::string url = server.url(path);
        // The values are pasted into the SQL, so a path or type must not contain a single quote.
        // last_updated is left out: the failure test counts on it staying NULL until a refresh
        // stamps the feed.
        app.exec(
            "INSERT INTO feeds (category_id, title, url, site_url, description, favicon_url, "
            "feed_type) VALUES (1, 'Kept title', '" +
            url + "', 'http://127.0.0.1:1/site', 'kept', 'http://127.0.0.1:1/f.ico', '" + type +
            "')");
        return app.scalar("SELECT MAX(id) FROM feeds");
    }
    repo::FeedResult refresh(int64_t id, uint64_t limit = 0) {
        const std::string url = app_text("SELECT url FROM feeds WHERE id=" + std::to_string(id));
        // Calls the sitemap path itself, with no command or event in between. The default limit of
        // 0 does not mean zero articles: with it the urlset fixture stores four.
        return sitemap::refresh_sitemap_feed(app.state(), {"t", url, "sitemap", id}, limit);
    }
    std::string app_text(const std::string& sql) {
        return app.state().database.with([&](DbSlot& slot) {
            auto st = std::get<repo::Db>(slot).prepare(sql);
            // A step that fails counts as no row. The marker text keeps a missing row apart from a
            // row whose text is empty.
            return st->step().value_or(false) ? st->text(0) : std::string("<no row>");
        });
    }
    std::vector<std::string> titles(int64_t id) {
        std::vector<std::string> out;
        app.state().database.with([&](DbSlot& slot) {
            // Ordered by id, so the list shows the order in which the articles were stored. An
            // undated article has an empty string as its date, not NULL, which would turn the
            // whole joined text into NULL.
            auto st = std::get<repo::Db>(slot).prepare(
                "SELECT title || '|' || published FROM articles WHERE feed_id=?1 ORDER BY id");
            st->bind(1, id);
            while (st->step().value_or(false)) out.push_back(st->text(0));
        });
        return out;
    }

    // The server outlives the app, whose client then closes its kept-alive connections
    // first: the server's stop never waits on them.
    TestServer server;
    TestApp app;
};

TEST_F(SitemapRefresh, UrlsetStoresNewestFirstAndOnlyTheStamp) {
    serve("/sitemap.xml", "urlset.xml");
    const int64_t id = add_feed("/sitemap.xml");
    auto r = refresh(id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->new_count, 4);
    EXPECT_EQ(r->total, 4);
    // The dates fall from row to row and the undated page comes last, with nothing after its bar:
    // entries are sorted before they are stored.
    EXPECT_EQ(titles(id),
              (std::vector<std::string>{"Newest|2024-06-01 10:20",
                                        "Companies A & B in talks|2024-05-06 07:08",
                                        "Older Post|2024-05-01 00:00", "Undated Page|"}));
    // The count equals the number of articles, so the condition holds for each of them: the
    // address doubles as the guid, and fields a sitemap does not fill are empty strings.
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE guid=url AND author='' AND "
                         "summary='' AND content='' AND categories='' AND tags=''"),
              4);
    // regex_match must cover the whole text, so a stamp with seconds or a zone would fail, and so
    // would the "<no row>" marker.
    EXPECT_TRUE(std::regex_match(app_text("SELECT last_updated FROM feeds"),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    // These are the values add_feed wrote; a refresh must not replace them with anything from the
    // sitemap.
    EXPECT_EQ(app_text("SELECT title || '|' || site_url || '|' || description || '|' || "
                       "favicon_url FROM feeds"),
              "Kept title|http://127.0.0.1:1/site|kept|http://127.0.0.1:1/f.ico");

    // Again: nothing new, the same total.
    r = refresh(id);
    ASSERT_TRUE(r);
    // The stored articles are recognized on the second run: new_count falls to 0 while total stays
    // at 4.
    EXPECT_EQ(r->new_count, 0);
    EXPECT_EQ(r->total, 4);
}

// The fixture gives four articles when unlimited. With a limit of 3 the undated one, sorted last,
// is the one cut, so no empty date is left in the table.
TEST_F(SitemapRefresh, LimitDropsUndatedEntriesFirst) {
    serve("/sitemap.xml", "urlset.xml");
    const int64_t id = add_feed("/sitemap.xml");
    auto r = refresh(id, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->new_count, 3);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE published=''"), 0);
}

TEST_F(SitemapRefresh, LargeSitemapsPassTheDefaultBodyCap) {
    // Sitemaps get a cap of their own, above the one of ordinary downloads. 33 MiB take more
    // than the fixture's short time-out on a loaded machine, and time is not what is tested.
    app.state().timeouts.sitemap = 120s;
    std::string body = "<urlset><url><loc>https://e.com/big</loc></url>";
    // 33u << 20 is 34,603,008 spaces. They stand between the only entry and the closing tag, so a
    // body cut short at a cap would lack its end tag and not parse.
    body.append(33u << 20, ' ');
    body += "</urlset>";
    server.route("/big.xml", std::move(body));
    auto r = refresh(add_feed("/big.xml"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->new_count, 1);
}

// Both children are served, so zero hits on the page sitemap show that it was passed over rather
// than missing.
TEST_F(SitemapRefresh, IndexFollowsThePreferredChildOnly) {
    serve("/sitemap_index.xml", "index.xml");
    serve("/page-sitemap.xml", "page-sitemap.xml");
    serve("/post-sitemap.xml", "post-sitemap.xml");
    const int64_t id = add_feed("/sitemap_index.xml");
    // The same post fixture gives three articles without a limit in the command test, so two here
    // show that the limit also holds for entries reached through an index.
    auto r = refresh(id, 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(titles(id), (std::vector<std::string>{"Second Post|2024-05-02 09:00",
                                                    "First Post|2024-05-01 09:00"}));
    EXPECT_EQ(server.hits("/page-sitemap.xml"), 0u);
    EXPECT_EQ(server.hits("/post-sitemap.xml"), 1u);
}

// /a.xml serves the page fixture and /b.xml the posts. The single "About" title therefore tells
// which child was read, and the choice cannot have come from the contents of /b.xml, which is
// never requested.
TEST_F(SitemapRefresh, IndexWithoutPreferredWordFollowsTheFirstChild) {
    serve("/sitemap_index.xml", "index_plain.xml");
    serve("/a.xml", "page-sitemap.xml");
    serve("/b.xml", "post-sitemap.xml");
    const int64_t id = add_feed("/sitemap_index.xml");
    auto r = refresh(id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(titles(id), (std::vector<std::string>{"About|2024-01-01 00:00"}));
    EXPECT_EQ(server.hits("/b.xml"), 0u);
}

TEST_F(SitemapRefresh, FailuresAndTheirTexts) {
    // A loc of blanks counts as no address, here for an index and in the next route for a urlset.
    // Each has its own error text.
    server.route("/empty-index.xml",
                 "<sitemapindex><sitemap><loc> </loc></sitemap></sitemapindex>");
    server.route("/empty-urlset.xml", "<urlset><url><loc>  </loc></url></urlset>");
    server.route("/self-closing.xml", "<urlset/>");
    server.route("/rss.xml", "<rss><channel/></rss>");
    server.route("/broken.xml", "<urlset><url></urlset>");
    server.route("/file-child.xml",
                 "<sitemapindex><sitemap><loc>file:///etc/passwd</loc></sitemap></sitemapindex>");
    // /gone.xml has no route, so the index itself loads and its child fails. The expected text
    // names the child's address, not the feed's.
    server.route("/missing-child.xml", "<sitemapindex><sitemap><loc>" + server.url("/gone.xml") +
                                           "</loc></sitemap></sitemapindex>");
    serve("/nested.xml", "index_nested.xml");
    // This child is an index again, and an index reached through another index is where the depth
    // limit strikes.
    serve("/news-index.xml", "index_plain.xml");
    Route cut;
    cut.body = std::string(100000, ' ') + "<urlset></urlset>";
    // The mark of 5000 lies within the 100000 leading spaces, ahead of any tag.
    cut.cut_after = 5000;
    server.route("/cut.xml", cut);
    Route error;
    error.status = 500;
    error.body = "oops";
    server.route("/error.xml", error);

    // The error is a std::string because several texts contain the server's address, known only at
    // run time.
    struct Case {
        const char* path;
        std::string error;
    };
    const Case cases[] = {
        {"/missing.xml", "Impossibile scaricare la sitemap: " + server.url("/missing.xml")},
        {"/error.xml", "Impossibile scaricare la sitemap: " + server.url("/error.xml")},
        {"/missing-child.xml", "Impossibile scaricare la sitemap: " + server.url("/gone.xml")},
        {"/file-child.xml", "Impossibile scaricare la sitemap: file:///etc/passwd"},
        {"/empty-index.xml", "Nessuna sub-sitemap trovata nell'indice."},
        {"/nested.xml", "Profondità massima sitemap raggiunta."},
        {"/empty-urlset.xml", "Nessun articolo trovato nella sitemap."},
        {"/self-closing.xml", "Sitemap vuota"},
        {"/rss.xml", "Formato sitemap sconosciuto: root tag 'rss'"},
    };
    for (const Case& c : cases) {
        // The trace names the path in a failure message, since the checks are the same for each
        // case. A failed ASSERT below leaves the whole test, not just this turn of the loop.
        SCOPED_TRACE(c.path);
        const int64_t id = add_feed(c.path);
        auto r = refresh(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // The reader's and the client's own texts.
    auto broken = refresh(add_feed("/broken.xml"));
    ASSERT_FALSE(broken);
    // Only the prefix is compared, as the rest is the XML reader's own wording.
    EXPECT_TRUE(broken.error().starts_with("Sitemap XML non valido: ")) << broken.error();
    auto body_failed = refresh(add_feed("/cut.xml"));
    ASSERT_FALSE(body_failed);
    // A body that breaks off is reported differently from an error status such as the 500 above,
    // which gets the fixed download text.
    EXPECT_FALSE(body_failed.error().starts_with("Impossibile scaricare")) << body_failed.error();
    EXPECT_FALSE(body_failed.error().empty());

    // Nothing was written by any failure, not even the stamp; the child of the nested index
    // was never read, nor any file address.
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM feeds WHERE last_updated IS NOT NULL"), 0);
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 0);
    // /a.xml is listed by the inner index, so a hit would mean that the depth limit was passed.
    EXPECT_EQ(server.hits("/a.xml"), 0u);
}

// The stamp is written apart from the articles: when the article store fails, the stamp stays and
// no article does.
TEST_F(SitemapRefresh, StoreFailureKeepsTheStampAndNoArticles) {
    serve("/sitemap.xml", "urlset.xml");
    const int64_t id = add_feed("/sitemap.xml");
    // The trigger aborts each article insert but leaves updates of feeds alone. Its message must
    // come back unchanged as the error.
    app.exec(
        "CREATE TRIGGER no_articles BEFORE INSERT ON articles "
        "BEGIN SELECT RAISE(ABORT, 'store refused'); END");
    auto r = refresh(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "store refused");
    EXPECT_NE(app_text("SELECT COALESCE(last_updated, '') FROM feeds"), "");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles"), 0);

    // A feed deleted meanwhile: the stamp update is no error, the article store is.
    app.exec("DROP TRIGGER no_articles");
    app.exec("DELETE FROM feeds WHERE id=" + std::to_string(id));
    std::vector<repo::ParsedItem> items(1);
    items[0].guid = items[0].url = "https://e.com/a";
    // Called directly to stand for a feed deleted between download and store. An UPDATE that
    // matches no row succeeds in SQLite, whereas an article pointing at a missing feed breaks the
    // foreign key.
    r = sitemap::store_sitemap_result(app.state(), id, "2024-01-01 00:00", items);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
}

// Waits for an event of this name and answers the events recorded up to then.
std::vector<RecordingHost::Event> events_until(TestApp& app, const std::string& name) {
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
    // time-out the caller still gets the events recorded so far.
    EXPECT_TRUE(app.host().wait_for(name, 10s)) << name;
    return app.host().events();
}

// Without a match the answer is a null json, whose fields then compare unequal to the expected
// number, so the test fails instead of crashing.
json first_event(const std::vector<RecordingHost::Event>& events, const std::string& name) {
    for (const auto& e : events)
        if (e.name == name) return e.payload;
    return json();
}

TEST_F(SitemapRefresh, RefreshCommandStoresSitemapFeeds) {
    serve("/sitemap.xml", "urlset.xml");
    // An "rss" feed whose body turns out to be a sitemap: read again on the sitemap path.
    serve("/pages", "post-sitemap.xml");
    const int64_t by_type = add_feed("/sitemap.xml");
    const int64_t by_body = add_feed("/pages", "rss");

    ASSERT_EQ(app.call_ok("refresh_feeds", {{"scope", "all"}}), json(true));
    // The command's answer carries no totals; they come as events. Both refresh-feed-done events
    // must be recorded before refresh-done, since the list is copied at that point.
    const auto events = events_until(app, "refresh-done");
    std::vector<json> done;
    for (const auto& e : events)
        if (e.name == "refresh-feed-done") done.push_back(e.payload);
    ASSERT_EQ(done.size(), 2u);
    json expect_type = {{"feedId", by_type}, {"new", 4}, {"total", 4}, {"error", ""}};
    json expect_body = {{"feedId", by_body}, {"new", 3}, {"total", 3}, {"error", ""}};
    // The two feeds may finish in either order, so both orders pass.
    EXPECT_TRUE((done[0] == expect_type && done[1] == expect_body) ||
                (done[0] == expect_body && done[1] == expect_type))
        << done[0].dump() << done[1].dump();
    // 4 from the urlset plus 3 from the post sitemap.
    EXPECT_EQ(first_event(events, "refresh-done")["totalNew"], 7);
    // Fetched once as an ordinary feed and once more on the sitemap path. A feed already typed
    // "sitemap" goes there directly and costs one request.
    EXPECT_EQ(server.hits("/pages"), 2u);
    EXPECT_EQ(server.hits("/sitemap.xml"), 1u);
}

}  // namespace
