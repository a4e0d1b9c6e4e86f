// Conditional downloads in a refresh: the validators a server sent are sent back, an
// unchanged answer is a successful check that stores nothing, and anything else is read as a
// whole download.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "fetch/refresh_feed.hpp"
#include "refresh_support.hpp"
#include "repo/http_cache.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStamp = "Tue, 05 Mar 2024 14:07:59 GMT";

std::string header(const LoggedRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<none>") : it->second;
}

// A document at a path with the validators a server gives it.
struct Doc {
    std::string body;
    std::string etag;           // empty: none sent
    std::string last_modified;  // empty: none sent
    std::string type = "application/rss+xml";
    bool honours = true;  // false: answers 200 whatever the request says
};

class ConditionalRefresh : public RefreshFixture {
  protected:
    void serve(const std::string& path, Doc doc) {
        server.route_fn(path, [doc](const LoggedRequest& r) {
            Route out;
            if (!doc.etag.empty()) out.headers.emplace("ETag", doc.etag);
            if (!doc.last_modified.empty()) out.headers.emplace("Last-Modified", doc.last_modified);
            const bool same = !doc.etag.empty()
                                  ? header(r, "If-None-Match") == doc.etag
                                  : !doc.last_modified.empty() &&
                                        header(r, "If-Modified-Since") == doc.last_modified;
            if (doc.honours && same) {
                out.status = 304;
                return out;
            }
            out.body = doc.body;
            out.headers.emplace("Content-Type", doc.type);
            return out;
        });
    }
    Doc rss(int items, std::string etag = "\"v1\"", std::string last_modified = kStamp) {
        return Doc{rss_feed("Doc", server.url("/site/Doc"), items, "Doc"), std::move(etag),
                   std::move(last_modified)};
    }
    // One unit, as a run has it, with a counting icon step.
    json refresh(int64_t id, uint64_t limit = 100) {
        repo::RefreshTarget t{feed_text("title", id), feed_text("url", id),
                              feed_text("feed_type", id), id};
        std::atomic<bool> cancel{false};
        fetch::RefreshHooks hooks = fetch::default_refresh_hooks();
        hooks.icon = [this](AppState&, int64_t, const std::string&) { ++icon_steps; };
        fetch::refresh_one_feed(app.state(), t, 0, 1, cancel, limit, hooks);
        return events_named(app.host(), "refresh-feed-done").back().payload;
    }
    // The validators the last request to `path` carried.
    std::pair<std::string, std::string> sent(const std::string& path) {
        std::pair<std::string, std::string> out{"<no request>", ""};
        for (auto& r : server.log())
            if (r.path == path) out = {header(r, "If-None-Match"), header(r, "If-Modified-Since")};
        return out;
    }
    std::string cached(int64_t id) {
        return app.state().database.with([&](DbSlot& slot) {
            auto r = repo::read_http_validators(std::get<repo::Db>(slot), id);
            if (!r || !*r) return std::string("<none>");
            const auto& s = **r;
            return s.url + "|" + s.feed_type + "|" + std::to_string(s.item_limit) + "|" +
                   s.validators.etag + "|" + s.validators.last_modified;
        });
    }
    json done(int64_t id, int64_t fresh, int64_t total) {
        return json({{"feedId", id}, {"new", fresh}, {"total", total}, {"error", ""}});
    }

    int icon_steps = 0;
};

}  // namespace

TEST_F(ConditionalRefresh, AnUnchangedFeedIsASuccessfulCheckThatStoresNothing) {
    serve("/f", rss(3));
    const int64_t id = add_feed("/f", "Doc");
    EXPECT_EQ(refresh(id), done(id, 3, 3));
    EXPECT_EQ(sent("/f"), (std::pair<std::string, std::string>{"<none>", "<none>"}));
    EXPECT_EQ(cached(id), server.url("/f") + "|rss|100|\"v1\"|" + kStamp);

    // What a store would overwrite: an article's text and the feed's own columns.
    app.exec(
        "UPDATE articles SET title='untouched'; UPDATE feeds SET last_updated='old', "
        "description='mine', site_url='http://mine' WHERE id=" +
        std::to_string(id));
    const size_t events_before = app.host().events().size();
    EXPECT_EQ(refresh(id), done(id, 0, 3));
    EXPECT_EQ(sent("/f"), (std::pair<std::string, std::string>{"\"v1\"", kStamp}));
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE title='untouched'"), 3);
    EXPECT_EQ(feed_text("description", id), "mine");
    EXPECT_EQ(feed_text("site_url", id), "http://mine");
    EXPECT_TRUE(std::regex_match(feed_text("last_updated", id),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})")));
    EXPECT_EQ(cached(id), server.url("/f") + "|rss|100|\"v1\"|" + kStamp);
    // The same events as any successful feed, and the icon step after it.
    auto all = app.host().events();
    ASSERT_EQ(all.size(), events_before + 2);
    EXPECT_EQ(all[events_before].name, "refresh-progress");
    EXPECT_EQ(all[events_before + 1].name, "refresh-feed-done");
    EXPECT_EQ(icon_steps, 2);
}

TEST_F(ConditionalRefresh, AnswersOtherThanUnchangedAreReadAsAWholeDownload) {
    const int64_t id = add_feed("/f", "Doc");
    serve("/f", rss(2));
    refresh(id);
    app.exec("UPDATE articles SET title='untouched'");

    // The server ignores the validators: read and stored as always.
    Doc ignoring = rss(2);
    ignoring.honours = false;
    serve("/f", ignoring);
    EXPECT_EQ(refresh(id), done(id, 0, 2));
    EXPECT_EQ(sent("/f").first, "\"v1\"");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE title='untouched'"), 0);

    // New validators with a new document replace the old ones and are sent next.
    serve("/f", rss(3, "W/\"v2\"", ""));
    EXPECT_EQ(refresh(id), done(id, 1, 3));
    EXPECT_EQ(cached(id), server.url("/f") + "|rss|100|W/\"v2\"|");
    EXPECT_EQ(refresh(id), done(id, 0, 3));
    EXPECT_EQ(sent("/f"), (std::pair<std::string, std::string>{"W/\"v2\"", "<none>"}));

    // Last-Modified alone is enough.
    serve("/f", rss(3, "", kStamp));
    refresh(id);
    EXPECT_EQ(refresh(id), done(id, 0, 3));
    EXPECT_EQ(sent("/f"), (std::pair<std::string, std::string>{"<none>", kStamp}));

    // Validators that vanish are forgotten: the next request is plain.
    serve("/f", rss(4, "", ""));
    EXPECT_EQ(refresh(id), done(id, 1, 4));
    EXPECT_EQ(cached(id), "<none>");
    EXPECT_EQ(refresh(id), done(id, 0, 4));
    EXPECT_EQ(sent("/f"), (std::pair<std::string, std::string>{"<none>", "<none>"}));

    // A 304 to a request that asked nothing of the kind is no document.
    Route odd;
    odd.status = 304;
    server.route("/f", odd);
    json failed = refresh(id);
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Feed non valido")) << failed;
}

// The validators are sent only when an unchanged answer leaves the library as a whole
// download would.
TEST_F(ConditionalRefresh, NotSentWhenTheDownloadWouldChangeMoreThanTheStamp) {
    serve("/f", rss(3));
    const int64_t id = add_feed("/f", "Doc");
    refresh(id, 100);
    // A higher limit may take entries the first download left out.
    refresh(id, 0);
    EXPECT_EQ(sent("/f").first, "<none>");
    EXPECT_EQ(cached(id), server.url("/f") + "|rss|0|\"v1\"|" + kStamp);
    refresh(id, 5);
    EXPECT_EQ(sent("/f").first, "\"v1\"");

    // A title that the document would set: asked for whole, so the title rule can act.
    for (const std::string& title : {std::string(""), server.url("/f"), std::string(" Doc ")}) {
        SCOPED_TRACE(title);
        app.exec("UPDATE feeds SET title='" + title + "' WHERE id=" + std::to_string(id));
        refresh(id, 5);
        EXPECT_EQ(sent("/f").first, "<none>");
        EXPECT_EQ(feed_text("title", id), "Doc");
    }

    // A new address drops them; so does a new type (the same document read otherwise).
    app.call_ok("update_feed",
                {{"id", id}, {"url", server.url("/g")}, {"title", "Doc"}, {"categoryId", 1}});
    EXPECT_EQ(cached(id), "<none>");
    serve("/g", rss(3));
    refresh(id);
    EXPECT_EQ(sent("/g").first, "<none>");
    EXPECT_NE(cached(id), "<none>");
    app.call_ok("update_feed", {{"id", id},
                                {"url", server.url("/g")},
                                {"title", "Doc"},
                                {"categoryId", 1},
                                {"feedType", "sitemap"}});
    EXPECT_EQ(cached(id), "<none>");
}

TEST_F(ConditionalRefresh, ValidatorsUnfitToSendBackAreNotKept) {
    const int64_t id = add_feed("/f", "Doc");
    struct Case {
        std::string etag;
        const char* cached_etag;
    };
    const Case cases[] = {
        {"\"" + std::string(2000, 'a') + "\"", ""},  // too long
        {"\"caf\xC3\xA9\"", ""},                     // not ASCII
        {"\"ok\"", "\"ok\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cached_etag);
        serve("/f", rss(1, c.etag, kStamp));
        refresh(id);
        EXPECT_EQ(cached(id), server.url("/f") + "|rss|100|" + c.cached_etag + "|" + kStamp);
    }
}

// A sitemap at the feed's address is checked the same way; through an index only the index
// would be compared, which says nothing of its child, so nothing is kept.
TEST_F(ConditionalRefresh, ASitemapUrlsetIsCheckedButNotOneReachedThroughAnIndex) {
    const std::string urlset =
        "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
        "<url><loc>https://s.example/a</loc><lastmod>2024-05-01</lastmod></url>"
        "<url><loc>https://s.example/b</loc><lastmod>2024-05-02</lastmod></url></urlset>";
    serve("/sitemap.xml", Doc{urlset, "\"s1\"", "", "application/xml"});
    const int64_t plain = add_feed("/sitemap.xml", "S", "sitemap");
    EXPECT_EQ(refresh(plain), done(plain, 2, 2));
    EXPECT_EQ(cached(plain), server.url("/sitemap.xml") + "|sitemap|100|\"s1\"|");
    app.exec("UPDATE articles SET title='untouched'");
    EXPECT_EQ(refresh(plain), done(plain, 0, 2));
    EXPECT_EQ(sent("/sitemap.xml").first, "\"s1\"");
    EXPECT_EQ(app.scalar("SELECT COUNT(*) FROM articles WHERE title='untouched'"), 2);

    serve("/index.xml", Doc{"<?xml version=\"1.0\"?><sitemapindex><sitemap><loc>" +
                                server.url("/sitemap.xml") + "</loc></sitemap></sitemapindex>",
                            "\"i1\"", "", "application/xml"});
    const int64_t indexed = add_feed("/index.xml", "I", "sitemap");
    EXPECT_EQ(refresh(indexed), done(indexed, 2, 2));
    EXPECT_EQ(cached(indexed), "<none>");
    EXPECT_EQ(refresh(indexed), done(indexed, 0, 2));
    EXPECT_EQ(sent("/index.xml").first, "<none>");
}
