// A refresh of many feeds served by a local server in another process: a first run where every
// article is new and a second run where nothing is (the server answers 304 to the validators
// it gave).
// Usage: bench_refresh [feeds=500] [items=50] [--latency MS] [--without-newsboat]
// Prints, for each run, the wall time, the time at which every feed's articles were stored
// (its last "refresh-feed-done"), feeds/s, articles/s and the bytes the server sent, then the
// peak resident size. --latency makes the server wait MS before every answer. When `newsboat`
// is on the PATH, it refreshes the same feeds from the same server in the same run, twice on one
// cache (a cold run, then a run of 304 answers; 4 reload threads like our 4 downloads), and the
// ratios are printed against their goals (the second run's per feed, since Newsboat's run
// of 304 answers has only the feeds it can read).
#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "feed_server.hpp"
#include "support/test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// What the feed server has sent so far.
struct Sent {
    uint64_t bytes = 0;
    uint64_t answers = 0;
    uint64_t unchanged = 0;  // 304 answers
    Sent operator-(const Sent& o) const {
        return {bytes - o.bytes, answers - o.answers, unchanged - o.unchanged};
    }
};

Sent server_sent(int port) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/stats");
    Sent s;
    if (!res || res->status != 200 ||
        std::sscanf(res->body.c_str(), "%lu %lu %lu", &s.bytes, &s.answers, &s.unchanged) != 3) {
        std::fprintf(stderr, "the server's /stats did not answer\n");
        std::exit(1);
    }
    return s;
}

std::string describe(const Sent& s) {
    char out[96];
    std::snprintf(out, sizeof out, "%.1f KB in %lu answers (%lu of them 304)", s.bytes / 1000.0,
                  s.answers, s.unchanged);
    return out;
}

struct Run {
    double wall = 0;    // until "refresh-done"
    double stored = 0;  // until the last "refresh-feed-done"
    Sent sent;
    tidemoor::json done;
};

Run run_once(tidemoor::testing::TestApp& app, size_t nth, int feeds, int port) {
    Run out;
    const Sent before = server_sent(port);
    auto start = Clock::now();
    auto answer = app.call_ok("refresh_feeds", {{"scope", "all"}});
    if (answer != true) {
        std::fprintf(stderr, "refresh_feeds answered %s\n", answer.dump().c_str());
        std::exit(1);
    }
    if (!app.host().wait_for_count("refresh-feed-done", nth * feeds, std::chrono::minutes(10))) {
        std::fprintf(stderr, "the feeds were not all checked\n");
        std::exit(1);
    }
    out.stored = std::chrono::duration<double>(Clock::now() - start).count();
    if (!app.host().wait_for_count("refresh-done", nth, std::chrono::minutes(10))) {
        std::fprintf(stderr, "the refresh did not end\n");
        std::exit(1);
    }
    out.wall = std::chrono::duration<double>(Clock::now() - start).count();
    out.sent = server_sent(port) - before;
    for (auto& e : app.host().events())
        if (e.name == "refresh-done") out.done = e.payload;
    return out;
}

struct NewsboatRun {
    double seconds = -1;  // negative: not installed, or it failed
    Sent sent;
};

// `newsboat -x reload` over the given feeds on one cache: cold, then, with `unchanged`, with
// validators (304 answers). Newsboat 2.21 writes a feed's validators into its cache only from
// the feed's second download on (the first one's update finds no row yet), so an untimed run
// comes between the two.
std::vector<NewsboatRun> newsboat_runs(const std::string& base, const std::vector<int>& feeds,
                                       int port, bool unchanged) {
    if (std::system("command -v newsboat >/dev/null 2>&1") != 0) return {};
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tidemoor-bench-nb-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    const fs::path dir = tmpl;
    {
        std::FILE* urls = std::fopen((dir / "urls").c_str(), "w");
        if (!urls) return {};
        for (int f : feeds) std::fprintf(urls, "%s/feed/%d\n", base.c_str(), f);
        std::fclose(urls);
        std::FILE* config = std::fopen((dir / "config").c_str(), "w");
        if (!config) return {};
        std::fputs("reload-threads 4\nmax-items 0\nshow-read-feeds yes\n", config);
        std::fclose(config);
    }
    const std::string cmd = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                            "' newsboat -q -u urls -c cache.db -C config -x reload "
                            ">>newsboat.out 2>&1";
    std::vector<NewsboatRun> out;
    for (int run = 0; run < (unchanged ? 3 : 1); ++run) {
        if (run == 1) {
            if (std::system(cmd.c_str()) != 0) return {};
            continue;
        }
        NewsboatRun r;
        const Sent before = server_sent(port);
        auto start = Clock::now();
        int rc = std::system(cmd.c_str());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.sent = server_sent(port) - before;
        if (rc == 0) r.seconds = seconds;
        out.push_back(r);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> numbers;
    int latency = 0;
    bool newsboat = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--latency") == 0 && i + 1 < argc)
            latency = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--without-newsboat") == 0)
            newsboat = false;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int feeds = numbers.size() > 0 ? numbers[0] : 500;
    const int items = numbers.size() > 1 ? numbers[1] : 50;
    if (feeds <= 0 || items <= 0 || latency < 0) {
        std::fprintf(stderr,
                     "usage: bench_refresh [feeds] [items] [--latency MS] [--without-newsboat]\n");
        return 2;
    }
    std::string server_exe =
        (std::filesystem::path(argv[0]).parent_path() / "bench_refresh_server").string();
    FeedServer server = start_feed_server(server_exe, feeds, items, latency);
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
            "fourth gzip) from 127.0.0.1:%d, %d ms before every answer\n",
            feeds, items, server.port, latency);
        const char* names[] = {"first run (all new)", "second run (nothing new)"};
        Run runs[2];
        for (size_t run = 1; run <= 2; ++run) {
            Run& r = runs[run - 1];
            r = run_once(app, run, feeds, server.port);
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
                "%-26s wall %.3f s  articles stored at %.3f s  %.1f feeds/s  %.0f articles/s"
                "  new %lld  checked %lld  failed feeds so far %lld (\"database is "
                "locked\": %lld, goal 0)\n%28s%s\n",
                names[run - 1], r.wall, r.stored, feeds / r.wall, double(feeds) * items / r.wall,
                static_cast<long long>(r.done["totalNew"].get<int64_t>()),
                static_cast<long long>(r.done["checked"].get<int64_t>()),
                static_cast<long long>(errors), static_cast<long long>(locked), "sent ",
                describe(r.sent).c_str());
        }
        std::printf("second run / first run bytes = %.2f %% (goal <= 1 %%)\n",
                    100.0 * double(runs[1].sent.bytes) / double(runs[0].sent.bytes));
        if (latency > 0)
            std::printf(
                "first run's refresh-done %.3f s (before: a feed's slot ran feed, site page and "
                "icon in a row, floor %.1f s)\n",
                runs[0].wall, 3.0 * latency / 1000.0 * feeds / 4);
        std::vector<int> all, readable;
        for (int f = 0; f < feeds; ++f) {
            all.push_back(f);
            // Newsboat 2.21 reads no JSON Feed, so it never keeps validators for one.
            if (f % 3 != 2) readable.push_back(f);
        }
        const auto cold =
            newsboat ? newsboat_runs(base, all, server.port, false) : std::vector<NewsboatRun>{};
        const auto warm = newsboat ? newsboat_runs(base, readable, server.port, true)
                                   : std::vector<NewsboatRun>{};
        if (cold.size() != 1 || warm.size() != 2 || cold[0].seconds < 0 || warm[1].seconds < 0) {
            std::printf("newsboat: not installed (or it failed), no comparison\n");
        } else {
            std::printf(
                "newsboat -x reload (4 threads), cold, all %d feeds: wall %.3f s, sent %s\n", feeds,
                cold[0].seconds, describe(cold[0].sent).c_str());
            std::printf(
                "newsboat -x reload, 304 run of its %zu RSS and Atom feeds: wall %.3f s, sent %s\n",
                readable.size(), warm[1].seconds, describe(warm[1].sent).c_str());
            if (latency > 0)
                std::printf("first run's articles stored / newsboat cold = %.3f (goal <= 1.05)\n",
                            runs[0].stored / cold[0].seconds);
            else
                std::printf("first run / newsboat cold = %.2f (goal <= 0.20)\n",
                            runs[0].wall / cold[0].seconds);
            // Per feed: Newsboat's run has fewer feeds than ours.
            const double ours = runs[1].wall / feeds;
            const double theirs = warm[1].seconds / double(readable.size());
            std::printf(
                "second run / newsboat 304 run, per feed: %.2f ms / %.2f ms = %.2f (goal < 1)\n",
                1000 * ours, 1000 * theirs, ours / theirs);
        }
    }
    stop_feed_server(server);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak RSS %.1f MiB\n", ru.ru_maxrss / 1024.0);
    return 0;
}
