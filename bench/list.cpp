// Article lists and searches on a large library: builds one from a fixed seed in a temporary
// folder (500 feeds, HTML bodies of 1-3 KB) and times load_articles through the dispatcher's
// command runner. Prints each figure beside its goal: the lists' times, the searches against
// a plain instr() scan of the same columns in the same run, and the resident size after
// repeated lists of everything and when idle.
//
//   bench_list                 100,000 articles
//   bench_list --large         1,000,000 articles
//   bench_list --articles N    N articles
//   bench_list --keep          keep the temporary library (its path is printed)
//   ... --plain-allocator      last: without the window's allocator bounds, to compare
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "library_fill.hpp"
#include "platform/env.hpp"
#include "platform/memory.hpp"
#include "repo/articles_list.hpp"
#include "state/app_state.hpp"

using namespace tidemoor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::kCategories;
using bench::kFeeds;
using bench::kMarker;
using bench::kSeed;
using bench::NullHost;

namespace {

constexpr int kRuns = 3;

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double current_rss_mib() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void die(const std::string& what) {
    std::fprintf(stderr, "bench_list: %s\n", what.c_str());
    std::exit(1);
}

void fill(AppState& state, int articles) {
    state.database.with([&](DbSlot& slot) {
        auto r = bench::fill_library(std::get<repo::Db>(slot), articles);
        if (!r) die("filling the library: " + r.error().message);
    });
}

struct Timing {
    double best_ms = 0;
    size_t bytes = 0;
    size_t rows = 0;
};

Timing time_call(AppState& state, const json& args) {
    Timing t;
    t.best_ms = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        auto r = run_command(state, "load_articles", args);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!r) die("load_articles " + args.dump() + ": " + r.error().value.dump());
        const std::string text = encode_value(*r);
        t.best_ms = std::min(t.best_ms, ms);
        t.bytes = text.size();
        t.rows = static_cast<size_t>(std::count(text.begin(), text.end(), '[')) - 1;
        if (text == "[]") t.rows = 0;
    }
    return t;
}

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Best processor time (of this thread: other processes' load counts less than in wall time) of
// each statement run to its end on the library's own connection, with its row count. The
// statements take turns, run after run, so a slower spell of a shared machine falls on all of
// them alike.
struct Scan {
    double best_ms = 1e300;  // processor time
    double best_wall_ms = 1e300;
    size_t rows = 0;
};

std::vector<Scan> time_sql(AppState& state, const std::vector<std::string>& statements,
                           const std::string& needle) {
    std::vector<Scan> out(statements.size());
    state.database.with([&](DbSlot& slot) {
        auto& db = std::get<repo::Db>(slot);
        for (int run = 0; run < kRuns + 2; ++run) {
            for (size_t k = 0; k < statements.size(); ++k) {
                const std::string& sql = statements[k];
                auto st = db.prepare(sql);
                if (!st) die(sql + ": " + st.error().message);
                st->bind(1, needle);
                size_t rows = 0;
                const double start = thread_cpu_ms();
                const auto wall = Clock::now();
                for (;;) {
                    auto r = st->step();
                    if (!r) die(sql + ": " + r.error().message);
                    if (!*r) break;
                    ++rows;
                }
                out[k].best_ms = std::min(out[k].best_ms, thread_cpu_ms() - start);
                out[k].best_wall_ms = std::min(
                    out[k].best_wall_ms,
                    std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
                out[k].rows = rows;
            }
        }
    });
    return out;
}

// sk_match against instr() on the same columns, in the same statement shape: the ratio is what
// the search's own work costs over reading the rows.
void compare_search(AppState& state, const char* name, const std::string& needle) {
    std::string sk = repo::article_list_sql(false, repo::ListKind::all, true);
    std::string instr = sk;
    const std::string call = "sk_match(a.title, a.content, a.summary, ?1)";
    instr.replace(instr.find(call), call.size(),
                  "(instr(a.title, ?1) OR instr(a.content, ?1) OR instr(a.summary, ?1))");
    const std::vector<Scan> scans = time_sql(state, {sk, instr}, needle);
    const Scan& a = scans[0];
    const Scan& b = scans[1];
    std::printf(
        "%-18s sk_match %8.1f ms (%zu rows)  instr() %8.1f ms (%zu rows)  ratio %.2f "
        "(goal <= 1.50); wall %.1f / %.1f ms, ratio %.2f\n",
        name, a.best_ms, a.rows, b.best_ms, b.rows, a.best_ms / b.best_ms, a.best_wall_ms,
        b.best_wall_ms, a.best_wall_ms / b.best_wall_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (!(argc > 1 && std::string(argv[argc - 1]) == "--plain-allocator"))
        platform::bound_allocator();  // as the window's main does
    else
        --argc;
    int articles = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (bench::size_option(i, argc, argv, articles)) continue;
        if (a == "--keep")
            keep = true;
        else
            die("usage: bench_list [--large | --articles N] [--keep] [--plain-allocator]");
    }
    if (articles <= 0) die("the number of articles must be positive");

    std::string tmpl = (fs::temp_directory_path() / "tidemoor-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) die("cannot create a temporary folder");
    const fs::path dir = tmpl;

    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = (dir / "appdata").string();
    env.vars["HOME"] = (dir / "home").string();
    paths::Paths paths(env);
    auto start = open_library(paths);
    if (auto* failure = std::get_if<std::string>(&start.slot)) die(*failure);
    auto client = net::HttpClient::build();
    if (!client) die(client.error());
    NullHost host;
    Runtime runtime;  // the window's own pool sizes, so the allocator sees as many threads
    AppState state(std::move(start.slot), std::move(*client), start.db_file, paths, host, runtime);

    std::printf("library: %d articles, %d feeds, %d categories, seed %u\n", articles, kFeeds,
                kCategories, kSeed);
    auto t0 = Clock::now();
    fill(state, articles);
    std::printf("built in %.1f s (%.0f MiB on disk), peak RSS so far %.1f MiB\n",
                std::chrono::duration<double>(Clock::now() - t0).count(),
                static_cast<double>(fs::file_size(state.db_file) +
                                    (fs::exists(state.db_file.string() + "-wal")
                                         ? fs::file_size(state.db_file.string() + "-wal")
                                         : 0)) /
                    (1 << 20),
                peak_rss_kib() / 1024.0);

    struct Case {
        const char* name;
        json args;
    };
    const Case cases[] = {
        {"all", {{"scope", "all"}}},
        {"category", {{"scope", "category"}, {"id", 1}}},
        {"feed", {{"scope", "feed"}, {"id", 1}}},
        {"search, no match", {{"scope", "all"}, {"query", "qqxyzzy nowhere"}}},
        {"search, ~1 %", {{"scope", "all"}, {"query", kMarker}}},
    };
    // The goal of the list of everything grows with the library: 150 ms at 100,000 articles,
    // 1.5 s at 1,000,000.
    const double all_goal_ms = articles <= 100000 ? 150.0 : 150.0 * articles / 100000.0;
    std::printf("\n%-18s %10s %10s %12s   (best of %d)\n", "load_articles", "ms", "rows", "answer",
                kRuns);
    for (const auto& c : cases) {
        Timing t = time_call(state, c.args);
        std::printf("%-18s %10.1f %10zu %9.1f KiB", c.name, t.best_ms, t.rows,
                    static_cast<double>(t.bytes) / 1024);
        if (std::string(c.name) == "all") std::printf("   goal <= %.0f ms", all_goal_ms);
        std::printf("\n");
    }

    std::printf(
        "\nsearch cost, same statement with instr() in place of sk_match (processor time, "
        "best of %d)\n",
        kRuns + 2);
    compare_search(state, "no match", "qqxyzzy nowhere");
    compare_search(state, "~1 %", kMarker);

    constexpr int kRepeats = 50;
    // As the window sends them: from the blocking pool, a few at a time, each answer encoded.
    for (int i = 0; i < kRepeats; i += 4) {
        std::vector<std::future<size_t>> calls;
        for (int k = i; k < std::min(kRepeats, i + 4); ++k)
            calls.push_back(runtime.spawn_blocking([&state] {
                auto r = run_command(state, "load_articles", json{{"scope", "all"}});
                if (!r) die("load_articles: " + r.error().value.dump());
                return encode_value(*r).size();
            }));
        for (auto& c : calls) c.get();
    }
    std::printf(
        "\nresident after %d lists of all: %.1f MiB (goal <= 100 MiB at 100,000 articles)\n",
        kRepeats, current_rss_mib());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("resident idle 2 s later:      %.1f MiB (goal <= 60 MiB at 100,000 articles)\n",
                current_rss_mib());
    std::printf("peak RSS %.1f MiB\n", peak_rss_kib() / 1024.0);

    runtime.join();
    if (keep) {
        std::printf("library kept in %s\n", state.db_file.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
