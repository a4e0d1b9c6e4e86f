// A refresh of many feeds served by a local server in another process: a first run where every
// article is new and a second run where nothing is.
// Usage: bench_refresh [feeds=500] [items=50]
// Prints wall time, feeds/s and articles/s of each run, and the peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "feed_server.hpp"
#include "support/test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

size_t count_events(tidemoor::testing::TestApp& app, const std::string& name) {
    size_t n = 0;
    for (auto& e : app.host().events()) n += e.name == name;
    return n;
}

tidemoor::json run_once(tidemoor::testing::TestApp& app, size_t nth, double& seconds) {
    auto start = Clock::now();
    auto answer = app.call_ok("refresh_feeds", {{"scope", "all"}});
    if (answer != true) {
        std::fprintf(stderr, "refresh_feeds answered %s\n", answer.dump().c_str());
        std::exit(1);
    }
    while (count_events(app, "refresh-done") < nth)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tidemoor::json done;
    for (auto& e : app.host().events())
        if (e.name == "refresh-done") done = e.payload;
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    int feeds = argc > 1 ? std::atoi(argv[1]) : 500;
    int items = argc > 2 ? std::atoi(argv[2]) : 50;
    std::string server_exe =
        (std::filesystem::path(argv[0]).parent_path() / "bench_refresh_server").string();
    FeedServer server = start_feed_server(server_exe, feeds, items);
    std::string base = "http://127.0.0.1:" + std::to_string(server.port);

    {
        tidemoor::testing::TestApp app;
        app.call_ok("set_setting", {{"key", "max_articles_per_feed"}, {"value", "0"}});
        int64_t category = app.call_ok("add_category", {{"name", "Bench"}}).get<int64_t>();
        for (int f = 0; f < feeds; ++f) {
            std::string url = base + "/feed/" + std::to_string(f);
            app.call_ok("add_feed", {{"categoryId", category}, {"title", url}, {"url", url}});
        }
        std::printf(
            "%d feeds of %d articles (about 2 KB each; RSS, Atom, JSON Feed; every "
            "fourth gzip) from 127.0.0.1:%d\n",
            feeds, items, server.port);
        const char* names[] = {"first run (all new)", "second run (nothing new)"};
        for (size_t run = 1; run <= 2; ++run) {
            double s = 0;
            auto done = run_once(app, run, s);
            int64_t errors = 0;
            for (auto& e : app.host().events()) {
                if (e.name != "refresh-feed-done" || e.payload["error"] == "") continue;
                if (++errors <= 3)
                    std::fprintf(stderr, "feed %lld: %s\n",
                                 static_cast<long long>(e.payload["feedId"].get<int64_t>()),
                                 e.payload["error"].get<std::string>().c_str());
            }
            std::printf(
                "%-26s wall %.3f s  %.1f feeds/s  %.0f articles/s  new %lld  checked %lld"
                "  failed feeds so far %lld\n",
                names[run - 1], s, feeds / s, double(feeds) * items / s,
                static_cast<long long>(done["totalNew"].get<int64_t>()),
                static_cast<long long>(done["checked"].get<int64_t>()),
                static_cast<long long>(errors));
        }
    }
    stop_feed_server(server);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS %.1f MiB\n", ru.ru_maxrss / 1024.0);
    return 0;
}
