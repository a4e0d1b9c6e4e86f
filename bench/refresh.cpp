// A refresh of many feeds served by a local server in another process: a first run where every
// article is new and a second run where nothing is.
// Usage: bench_refresh [feeds=500] [items=50]
// Prints wall time, feeds/s and articles/s of each run, and the peak resident size. When
// `newsboat` is on the PATH, it refreshes the same feeds from the same server in the same run
// (a cold cache, 4 reload threads like our 4 jobs) and the ratio is printed against the goal.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "feed_server.hpp"
#include "support/test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

tidemoor::json run_once(tidemoor::testing::TestApp& app, size_t nth, double& seconds) {
    auto start = Clock::now();
    auto answer = app.call_ok("refresh_feeds", {{"scope", "all"}});
    if (answer != true) {
        std::fprintf(stderr, "refresh_feeds answered %s\n", answer.dump().c_str());
        std::exit(1);
    }
    if (!app.host().wait_for_count("refresh-done", nth, std::chrono::minutes(10))) {
        std::fprintf(stderr, "the refresh did not end\n");
        std::exit(1);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tidemoor::json done;
    for (auto& e : app.host().events())
        if (e.name == "refresh-done") done = e.payload;
    return done;
}

// Wall time of `newsboat -x reload` over the same feeds with a cold cache, or a negative value
// when newsboat is not installed or fails.
double newsboat_cold_run(const std::string& base, int feeds) {
    if (std::system("command -v newsboat >/dev/null 2>&1") != 0) return -1;
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tidemoor-bench-nb-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return -1;
    const fs::path dir = tmpl;
    {
        std::FILE* urls = std::fopen((dir / "urls").c_str(), "w");
        if (!urls) return -1;
        for (int f = 0; f < feeds; ++f) std::fprintf(urls, "%s/feed/%d\n", base.c_str(), f);
        std::fclose(urls);
        std::FILE* config = std::fopen((dir / "config").c_str(), "w");
        if (!config) return -1;
        std::fputs("reload-threads 4\nmax-items 0\nshow-read-feeds yes\n", config);
        std::fclose(config);
    }
    const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                            "' newsboat -q -u urls -c cache.db -C config -x reload "
                            ">newsboat.out 2>&1";
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc == 0 ? seconds : -1;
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
        double cold = 0;
        for (size_t run = 1; run <= 2; ++run) {
            double s = 0;
            auto done = run_once(app, run, s);
            if (run == 1) cold = s;
            int64_t errors = 0, locked = 0;
            for (auto& e : app.host().events()) {
                if (e.name != "refresh-feed-done" || e.payload["error"] == "") continue;
                locked += e.payload["error"].get<std::string>().find("locked") != std::string::npos;
                if (++errors <= 3)
                    std::fprintf(stderr, "feed %lld: %s\n",
                                 static_cast<long long>(e.payload["feedId"].get<int64_t>()),
                                 e.payload["error"].get<std::string>().c_str());
            }
            std::printf(
                "%-26s wall %.3f s  %.1f feeds/s  %.0f articles/s  new %lld  checked %lld"
                "  failed feeds so far %lld (\"database is locked\": %lld, goal 0)\n",
                names[run - 1], s, feeds / s, double(feeds) * items / s,
                static_cast<long long>(done["totalNew"].get<int64_t>()),
                static_cast<long long>(done["checked"].get<int64_t>()),
                static_cast<long long>(errors), static_cast<long long>(locked));
        }
        const double nb = newsboat_cold_run(base, feeds);
        if (nb < 0)
            std::printf("newsboat: not installed (or it failed), no comparison\n");
        else
            std::printf(
                "newsboat -x reload (cold, 4 threads) wall %.3f s; cold run / newsboat = "
                "%.2f (goal <= 0.20)\n",
                nb, cold / nb);
    }
    stop_feed_server(server);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS %.1f MiB\n", ru.ru_maxrss / 1024.0);
    return 0;
}
