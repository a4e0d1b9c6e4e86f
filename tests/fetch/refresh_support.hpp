#pragma once
// Shared tools of the refresh tests: generated feeds, a gate that holds a download, and
// waits on the recorded events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_host.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

namespace tidemoor::testing {

// An RSS document with `items` entries whose guids are "<prefix>-<i>".
inline std::string rss_feed(const std::string& title, const std::string& link, int items,
                            const std::string& prefix = "item") {
    std::string s = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                    "</title><link>" + link + "</link><description>about " + title +
                    "</description>";
    for (int i = 0; i < items; ++i) {
        std::string id = prefix + "-" + std::to_string(i);
        s += "<item><title>Entry " + std::to_string(i) + "</title><link>" + link + "/" + id +
             "</link><guid>" + id + "</guid><description>Text of " + id + "</description></item>";
    }
    return s + "</channel></rss>";
}

// Holds every request that waits on it until released.
class Gate {
  public:
    void wait() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return open_; });
    }
    void release() {
        {
            std::lock_guard l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<RecordingHost::Event> events_named(const RecordingHost& host,
                                                      const std::string& name, size_t from = 0) {
    std::vector<RecordingHost::Event> out;
    auto all = host.events();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].name == name) out.push_back(all[i]);
    return out;
}

// A test app with a server, time-outs shrunk, and gates released before anything stops.
class RefreshFixture : public ::testing::Test {
  protected:
    RefreshFixture() {
        app.state().timeouts.feed = std::chrono::milliseconds(3000);
        app.exec("INSERT INTO categories (id, name, position) VALUES (1, 'Main', 1)");
    }
    ~RefreshFixture() override {
        for (auto& g : gates_) g->release();
    }

    std::shared_ptr<Gate> gate() {
        gates_.push_back(std::make_shared<Gate>());
        return gates_.back();
    }
    // A feed row at `path` of the server; answers its id.
    int64_t add_feed(const std::string& path, const std::string& title,
                     const std::string& type = "rss", int64_t category = 1) {
        return app
            .call_ok("add_feed", {{"categoryId", category},
                                  {"title", title},
                                  {"url", server.url(path)},
                                  {"feedType", type}})
            .get<int64_t>();
    }
    void serve_rss(const std::string& path, const std::string& title, int items,
                   std::shared_ptr<Gate> held = nullptr) {
        // The site link stays on the loopback server: the icon step fetches from it.
        std::string body = rss_feed(title, server.url("/site/" + title), items, title);
        server.route_fn(path, [body, held](const LoggedRequest&) {
            if (held) held->wait();
            Route r;
            r.body = body;
            r.headers.emplace("Content-Type", "application/rss+xml");
            return r;
        });
    }
    size_t count(const std::string& name) { return events_named(app.host(), name).size(); }
    // Waits for the n-th "refresh-done" of the test and answers it.
    json wait_done(size_t nth = 1) {
        EXPECT_TRUE(wait_until([&] { return count("refresh-done") >= nth; }));
        auto done = events_named(app.host(), "refresh-done");
        return done.size() >= nth ? done[nth - 1].payload : json();
    }
    std::string feed_text(const std::string& column, int64_t id) {
        return app.state().database.with([&](DbSlot& slot) {
            auto& db = std::get<repo::Db>(slot);
            auto st =
                db.prepare("SELECT COALESCE(" + column + ", '<null>') FROM feeds WHERE id=?1");
            st->bind(1, id);
            return st->step().value_or(false) ? st->text(0) : std::string("<no row>");
        });
    }

    // The server outlives the app, so the app's client closes its kept-alive connections first.
    TestServer server;
    TestApp app;

  private:
    std::vector<std::shared_ptr<Gate>> gates_;
};

}  // namespace tidemoor::testing
