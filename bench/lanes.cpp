// Latency of load_articles (a list, and a search) while feed checks hang: `checks` calls of
// verify_feed go to a loopback server that takes every connection and never answers, with the
// program's own time-outs and pool sizes. The lists are sent one after the other, as the page
// sends them, first on a quiet program, then while the checks wait.
// Usage: bench_lanes [checks=100] [samples=200]
// Prints p50, p99 and the worst latency of each list in both phases, and the first one's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_core.hpp"
#include "support/silent_server.hpp"

using namespace tidemoor;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_lanes: %s\n", why.c_str());
    std::exit(1);
}

// Milliseconds until the answer of one command sent as the page sends it.
double timed_call(AppState& state, const std::string& name, const json& args) {
    auto t0 = Clock::now();
    call(state, name, args);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Lists {
    std::vector<double> list, search;
};

Lists measure(AppState& state, int samples) {
    Lists out;
    for (int i = 0; i < samples; ++i) {
        out.list.push_back(timed_call(state, "load_articles", {{"scope", "all"}}));
        out.search.push_back(
            timed_call(state, "load_articles", {{"scope", "all"}, {"query", "anything"}}));
    }
    return out;
}

void print_row(const char* name, const std::vector<double>& quiet,
               const std::vector<double>& busy) {
    std::printf("%-8s | %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f %9.2f\n", name,
                percentile(quiet, 0.5), percentile(quiet, 0.99), percentile(quiet, 1.0),
                busy.empty() ? 0.0 : busy.front(), percentile(busy, 0.5), percentile(busy, 0.99),
                percentile(busy, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int checks = argc > 1 ? std::atoi(argv[1]) : 100;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
    if (checks < 0 || samples <= 0) die("bad arguments");

    testing::SilentServer silent;
    BenchCore core("bench_lanes");
    AppState& state = *core.state;
    {
        Lists quiet = measure(state, samples);

        std::atomic<int> answered{0};
        const std::string address = silent.url("/feed.xml");
        for (int i = 0; i < checks; ++i)
            dispatch(state, "verify_feed", json{{"url", address}}.dump(),
                     [&answered](bool, std::string) { answered.fetch_add(1); });
        // Until the first checks wait at the server (or a second has passed).
        auto waited = Clock::now() + std::chrono::seconds(1);
        while (silent.accepted() == 0 && Clock::now() < waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t waiting = silent.accepted();
        Lists busy = measure(state, samples);
        const int done_meanwhile = answered.load();

        std::printf(
            "%d checks sent, %zu waiting at the server when the lists began, %d answered "
            "before the last list\n\n",
            checks, waiting, done_meanwhile);
        std::printf("%-8s | %9s %9s %9s | %9s %9s %9s %9s\n", "ms", "quiet p50", "p99", "max",
                    "1st busy", "busy p50", "p99", "max");
        print_row("list", quiet.list, busy.list);
        print_row("search", quiet.search, busy.search);

        // The waiting checks fail at once; the pools then drain.
        silent.stop();
        while (answered.load() < checks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}
