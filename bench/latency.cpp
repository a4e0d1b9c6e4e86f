// Latency of the interactive commands (get_article, set_articles_read, load_tree) sent through
// the dispatcher by several clients at once, first on a quiet library, then while a refresh of
// many feeds writes to it. Feeds come from bench_refresh_server on 127.0.0.1.
// Usage: bench_latency [feeds=500] [items=50] [clients=8] [quiet-seconds=5]
// Prints p50, p99 and the worst latency of each command in both phases, side by side.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_core.hpp"
#include "feed_server.hpp"

using namespace tidemoor;
using Clock = std::chrono::steady_clock;

namespace {

// The order sets the turn of each client in measure() and the order of the printed rows.
const char* const kCommands[] = {"get_article", "set_articles_read", "load_tree"};

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_latency: %s\n", why.c_str());
    std::exit(1);
}

// Counts over everything the host has recorded so far, so the number carries on from one refresh
// to the next.
size_t count_events(const testing::RecordingHost& host, const std::string& name) {
    size_t n = 0;
    for (auto& e : host.events()) n += e.name == name;
    return n;
}

using Samples = std::map<std::string, std::vector<double>>;  // command -> milliseconds

// `clients` threads send the three commands in turn until `until` answers true.
Samples measure(AppState& state, int clients, const std::vector<int64_t>& ids,
                const std::function<bool()>& until) {
    std::mutex mutex;
    Samples all;
    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // A fixed seed for each client makes it draw the same sequence of random numbers in
            // both phases and in every run, while the clients differ from one another.
            std::mt19937 rng(1000 + c);
            Samples mine;
            // Client c starts at command c % 3, so the clients do not all send the same one at
            // once: client 4 begins with set_articles_read, then load_tree, then get_article. The
            // flag is read only between calls, so a call under way is finished and counted.
            for (size_t i = static_cast<size_t>(c); !stop.load(); ++i) {
                const std::string name = kCommands[i % std::size(kCommands)];
                // ids must not be empty, or this divides by zero; main ends the run before that
                // can happen.
                int64_t id = ids[rng() % ids.size()];
                json args = json::object();
                if (name == "get_article") args = {{"id", id}};
                if (name == "set_articles_read") args = {{"ids", {id}}, {"read", (rng() & 1) != 0}};
                auto t0 = Clock::now();
                auto [ok, text] = call(state, name, args);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                // fetch_add gives the count before this failure, so the first three are printed
                // and later ones only counted. The latency of a failed call is kept with the
                // others.
                if (!ok && errors.fetch_add(1) < 3)
                    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), text.c_str());
                mine[name].push_back(ms);
            }
            // Each client gathers its samples alone and merges them once at its end, so waiting
            // for this lock never shows up in a measured latency.
            std::lock_guard lock(mutex);
            for (auto& [k, v] : mine) all[k].insert(all[k].end(), v.begin(), v.end());
        });
    }
    while (!until()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    for (auto& t : threads) t.join();
    if (errors.load()) std::fprintf(stderr, "%d calls failed\n", errors.load());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const int feeds = argc > 1 ? std::atoi(argv[1]) : 500;
    const int items = argc > 2 ? std::atoi(argv[2]) : 50;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 8;
    const int quiet_seconds = argc > 4 ? std::atoi(argv[4]) : 5;
    // Text that is not a number reads as 0 and is refused here as well.
    if (feeds <= 0 || items <= 0 || clients <= 0 || quiet_seconds <= 0) die("bad arguments");

    // The server is looked for beside this program, because posix_spawn does not search PATH:
    // build/bench_latency starts build/bench_refresh_server.
    FeedServer server = start_feed_server(
        (std::filesystem::path(argv[0]).parent_path() / "bench_refresh_server").string(), feeds,
        items);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);

    BenchCore core("bench_latency");
    AppState& state = *core.state;
    testing::RecordingHost& host = core.host;
    {
        call(state, "set_setting", {{"key", "max_articles_per_feed"}, {"value", "0"}});
        auto category = json::parse(call(state, "add_category", {{"name", "Bench"}}).second);
        for (int f = 0; f < feeds; ++f) {
            std::string url = base + "/feed/" + std::to_string(f);
            call(state, "add_feed", {{"categoryId", category}, {"title", url}, {"url", url}});
        }
        // A first run fills the library, so the commands work on real rows.
        auto run_refresh = [&](size_t nth) {
            // The command answers "true" once the refresh has begun, not when it is over, so the
            // caller gets a test to poll. nth is the total of refresh-done events to wait for: the
            // first run's event is still recorded during the second, which must therefore ask for
            // 2. It is captured by value because the test outlives this call.
            if (call(state, "refresh_feeds", {{"scope", "all"}}).second != "true")
                die("refresh_feeds did not start");
            return [&host, nth] { return count_events(host, "refresh-done") >= nth; };
        };
        auto t0 = Clock::now();
        auto filled = run_refresh(1);
        while (!filled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("library filled: %d feeds of %d articles in %.1f s\n", feeds, items,
                    std::chrono::duration<double>(Clock::now() - t0).count());

        std::vector<int64_t> ids;
        auto listed = json::parse(call(state, "load_articles", {{"scope", "all"}}).second);
        // The first column of each listed row is the article's id.
        for (auto& row : listed) ids.push_back(row[0].get<int64_t>());
        if (ids.empty()) die("the refresh stored no article");

        auto quiet_end = Clock::now() + std::chrono::seconds(quiet_seconds);
        Samples quiet = measure(state, clients, ids, [&] { return Clock::now() >= quiet_end; });
        // The second run rewrites every stored article, as a refresh does.
        t0 = Clock::now();
        // run_refresh(2) is evaluated before measure begins, so the refresh is already started
        // when the clients send their first command, and they stop once it reports its end.
        Samples busy = measure(state, clients, ids, run_refresh(2));
        // Includes the start of the refresh and the last calls of the clients, so it runs slightly
        // longer than the refresh itself.
        double refresh_s = std::chrono::duration<double>(Clock::now() - t0).count();

        std::printf("%d clients; quiet for %d s, then during a refresh of %d feeds (%.1f s)\n\n",
                    clients, quiet_seconds, feeds, refresh_s);
        std::printf("%-18s | %9s %9s %9s %8s | %9s %9s %9s %8s\n", "ms", "quiet p50", "p99", "max",
                    "calls", "busy p50", "p99", "max", "calls");
        for (const char* name : kCommands) {
            auto& q = quiet[name];
            auto& b = busy[name];
            // The percentile at 1.0 is the largest sample: with 200 of them the index is 199, the
            // last after sorting. A command without samples prints zeros.
            std::printf("%-18s | %9.2f %9.2f %9.2f %8zu | %9.2f %9.2f %9.2f %8zu\n", name,
                        percentile(q, 0.5), percentile(q, 0.99), percentile(q, 1.0), q.size(),
                        percentile(b, 0.5), percentile(b, 0.99), percentile(b, 1.0), b.size());
        }
        // Waits for the remaining tasks while the feed server still runs, so that none is left
        // fetching from it when it stops below.
        core.runtime.join();
    }
    stop_feed_server(server);
    return 0;
}
