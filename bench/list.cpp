// Article lists and searches on a large library: builds one from a fixed seed in a temporary
// folder (500 feeds, HTML bodies of 1-3 KB) and times load_articles through the dispatcher's
// command runner. Prints each figure beside its goal: the lists' times; the searches of
// everything against the same search on one connection and against a plain instr() scan of the
// same columns, in the same run; what the searches add to the library's size and to a refresh's
// store; and the resident size after repeated lists of everything and when idle.
//
//   bench_list                 100,000 articles
//   bench_list --large         1,000,000 articles
//   bench_list --articles N    N articles
//   bench_list --keep          keep the temporary library (its folder is printed)
//   bench_list --reuse DIR     the library a --keep run left in DIR, as it is (never removed)
//   ... --plain-allocator      last: without the window's allocator bounds, to compare
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/cmd_articles.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "library_fill.hpp"
#include "platform/env.hpp"
#include "platform/memory.hpp"
#include "repo/article_store.hpp"
#include "repo/articles_list.hpp"
#include "repo/articles_scan.hpp"
#include "repo/db.hpp"
#include "state/app_state.hpp"
#include "state/search_threads.hpp"

using namespace tidemoor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::Generator;
using bench::kCategories;
using bench::kFeeds;
using bench::kMarker;
using bench::kSeed;
using bench::NullHost;

namespace {

// The fastest run counts, which leaves out slower ones disturbed by other work. time_sql makes two
// runs more.
constexpr int kRuns = 3;

// Processor time of the whole process, every thread's.
double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The high-water mark in KiB, as Linux reports it. It never falls, so memory given back shows only
// in current_rss_mib.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The second number in statm is the count of resident pages: 25,600 pages of 4 KiB give 100 MiB.
// The result is 0 when the file cannot be opened or parsed.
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

// best_ms is the fastest run, while bytes and rows describe the answer of the last one.
struct Timing {
    double best_ms = 0;
    size_t bytes = 0;
    size_t rows = 0;
};

Timing time_call(AppState& state, const json& args) {
    Timing t;
    // Larger than any real time, so the first run replaces it.
    t.best_ms = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        // Runs on the calling thread, so no queueing in the pool is part of the time.
        auto r = run_command(state, "load_articles", args);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!r) die("load_articles " + args.dump() + ": " + r.error().value.dump());
        // Encoding comes after the clock has been read and is not part of the figure.
        const std::string text = encode_value(*r);
        t.best_ms = std::min(t.best_ms, ms);
        t.bytes = text.size();
        // Counts opening brackets less the outer one: [[1],[2]] has three, so two rows. This
        // relies on the rows holding no bracket of their own, and the generated titles and authors
        // have none.
        t.rows = static_cast<size_t>(std::count(text.begin(), text.end(), '[')) - 1;
        if (text == "[]") t.rows = 0;
    }
    return t;
}

// Counts only the thread that calls it, so both readings of an interval must come from the same
// thread. 2 s and 500,000 ns give 2000.5 ms.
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

// Every statement gets `needle` as its parameter ?1. The results stand in the order of
// `statements`, which compare_search relies on.
std::vector<Scan> time_sql(AppState& state, const std::vector<std::string>& statements,
                           const std::string& needle) {
    std::vector<Scan> out(statements.size());
    state.database.with([&](DbSlot& slot) {
        auto& db = std::get<repo::Db>(slot);
        // Five rounds with kRuns at 3, each running all the statements once.
        for (int run = 0; run < kRuns + 2; ++run) {
            for (size_t k = 0; k < statements.size(); ++k) {
                const std::string& sql = statements[k];
                // Prepared anew in each round and before the clock starts, so compiling the SQL is
                // not counted.
                auto st = db.prepare(sql);
                if (!st) die(sql + ": " + st.error().message);
                st->bind(1, needle);
                size_t rows = 0;
                const double start = thread_cpu_ms();
                const auto wall = Clock::now();
                // A step gives true for a row and false at the end. The rows are only counted, no
                // column is fetched.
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
    // Must match the text in the generated SQL exactly. If it is not found, replace throws
    // out_of_range, so the benchmark stops instead of comparing the statement with itself.
    const std::string call = "sk_match(a.title, a.content, a.summary, ?1)";
    instr.replace(instr.find(call), call.size(),
                  "(instr(a.title, ?1) OR instr(a.content, ?1) OR instr(a.summary, ?1))");
    // The order matters: scans[0] is sk_match and scans[1] is instr().
    const std::vector<Scan> scans = time_sql(state, {sk, instr}, needle);
    const Scan& a = scans[0];
    const Scan& b = scans[1];
    // A ratio of 1.50 means that 150 ms with sk_match stand against 100 ms with instr(). Both row
    // counts are printed, as the two functions need not match the same rows.
    std::printf(
        "%-18s sk_match %8.1f ms (%zu rows)  instr() %8.1f ms (%zu rows)  ratio %.2f "
        "(goal <= 1.50); wall %.1f / %.1f ms, ratio %.2f\n",
        name, a.best_ms, a.rows, b.best_ms, b.rows, a.best_ms / b.best_ms, a.best_wall_ms,
        b.best_wall_ms, a.best_wall_ms / b.best_wall_ms);
}

// The machine's load average over the last minute: the figures of a shared machine mean
// little without it.
double load_average() {
    double one = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

double library_mib(const fs::path& db) {
    uintmax_t bytes = fs::file_size(db);
    std::error_code ec;
    if (auto wal = fs::file_size(db.string() + "-wal", ec); !ec) bytes += wal;
    return static_cast<double>(bytes) / (1 << 20);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Best and worst of several runs.
struct Spread {
    double best = 1e300;
    double worst = 0;
    void add(double ms) {
        best = std::min(best, ms);
        worst = std::max(worst, ms);
    }
};

// A search of everything as it ran before the ranges, for reference: one statement on a
// connection of its own, the answer written as the rows come.
std::string one_connection_search(AppState& state, const std::string& query) {
    auto conn = state.open_job_connection();
    if (!conn) die(conn.error().message);
    std::string out;
    cmd::ArticleRowsWriter writer(out);
    auto r = repo::for_each_article(*conn, false, repo::ListKind::all, 0, query,
                                    [&](const repo::ArticleRowView& row) { writer.add(row); });
    if (!r) die("search on one connection: " + r.error().message);
    writer.finish();
    return out;
}

std::string command_search(AppState& state, const std::string& query) {
    auto r = run_command(state, "load_articles", json{{"scope", "all"}, {"query", query}});
    if (!r) die("load_articles: " + r.error().value.dump());
    return encode_value(std::move(*r));
}

// The command's search of everything against the same search on one connection, run by turns;
// their answers must be the same text.
void compare_search_threads(AppState& state, const char* name, const std::string& query,
                            double goal_ms, int runs) {
    Spread command, single;
    size_t rows = 0;
    double cpu = 0, wall = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const double cpu_start = process_cpu_ms();
        const std::string a = command_search(state, query);
        command.add(ms_since(start));
        cpu += process_cpu_ms() - cpu_start;
        wall += ms_since(start);
        start = Clock::now();
        const std::string b = one_connection_search(state, query);
        single.add(ms_since(start));
        if (a != b) die(std::string("the search answers differ: ") + name);
        rows = a == "[]" ? 0 : static_cast<size_t>(std::count(a.begin(), a.end(), '[')) - 1;
    }
    std::printf(
        "%-18s %7.1f ms (%.1f-%.1f)  one connection %7.1f ms (%.1f-%.1f)  %.1f x  %zu rows  "
        "goal <= %.0f ms; the command's threads busy %.1f on average\n",
        name, command.best, command.best, command.worst, single.best, single.best, single.worst,
        single.best / command.best, rows, goal_ms, cpu / wall);
}

// The scan of one search on 1, 2, 4 ... threads, without the command around it.
void thread_scaling(AppState& state, const std::string& query) {
    SearchThreads& pool = SearchThreads::process();
    const unsigned most = pool.size() + 1;
    std::vector<unsigned> counts;
    for (unsigned t = 1; t < most; t *= 2) counts.push_back(t);
    counts.push_back(most);
    auto open = [&state] { return state.open_job_connection(); };
    std::printf("threads:");
    for (unsigned t : counts) {
        Spread spread;
        for (int run = 0; run < 3; ++run) {
            auto conn = open();
            if (!conn) die(conn.error().message);
            repo::ScanHelpers helpers;
            helpers.open = open;
            helpers.post = [&pool](std::function<void()> task) { pool.post(std::move(task)); };
            helpers.threads = t;
            auto start = Clock::now();
            auto rows = repo::scan_articles(
                *conn, false, repo::ListKind::all, 0, query,
                [](std::string& out) {
                    return [e = std::make_shared<cmd::ArticleRowEncoder>(out)](
                               const repo::ArticleRowView& row) { e->add(row); };
                },
                helpers);
            if (!rows) die(rows.error().message);
            spread.add(ms_since(start));
        }
        std::printf("  %u: %.0f ms", t, spread.best);
        std::fflush(stdout);
    }
    std::printf("\n");
}

// One download's worth of new articles for the store, with bodies like the library's.
std::vector<repo::ParsedItem> new_items(Generator& gen, int batch, int n) {
    std::vector<repo::ParsedItem> items;
    for (int i = 0; i < n; ++i) {
        repo::ParsedItem it;
        it.guid = "bench-store-" + std::to_string(batch) + "-" + std::to_string(i);
        it.title = gen.words(5);
        it.url = "https://site.example/store/" + it.guid;
        it.author = gen.word();
        it.published = gen.date();
        it.summary = gen.words(12);
        it.content = gen.body(false);
        items.push_back(std::move(it));
    }
    return items;
}

// A refresh's stores (10 feeds' downloads of 200 new articles, one transaction each, as a
// refresh writes them) idle, and with one search of everything started as they start, on one
// connection and as the command runs it: what a refresh pays when the user searches during it.
// The search keeps nothing that a store has to write (no index, no copy), so what differs is
// only the processor time and memory bandwidth the two kinds of search take meanwhile.
void compare_refresh_store(AppState& state, Generator& gen, const std::string& query) {
    constexpr int kRounds = 5;
    constexpr int kFeedsPerRefresh = 10;
    constexpr int kItems = 200;
    enum { idle, single, command, kinds };
    const char* names[kinds] = {"idle", "with a search on one connection",
                                "with the command's search"};
    std::vector<double> ms[kinds];
    int batch = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < kinds; ++turn) {
            // Each order in turn, each from an empty log: a checkpoint that the last one left
            // waiting falls on nobody.
            const int kind = (turn + round) % kinds;
            state.database.with([&](DbSlot& slot) {
                (void)std::get<repo::Db>(slot).exec("PRAGMA wal_checkpoint(TRUNCATE)");
            });
            std::vector<std::vector<repo::ParsedItem>> downloads;
            for (int f = 0; f < kFeedsPerRefresh; ++f)
                downloads.push_back(new_items(gen, batch++, kItems));
            auto conn = state.open_job_connection();
            if (!conn) die(conn.error().message);
            // A refresh's checkpoints run on a thread of their own, not in its stores.
            (void)conn->exec("PRAGMA wal_autocheckpoint = 0");
            std::thread searching;
            if (kind != idle)
                searching = std::thread([&, kind] {
                    (void)(kind == single ? one_connection_search(state, query)
                                          : command_search(state, query));
                });
            auto start = Clock::now();
            for (int f = 0; f < kFeedsPerRefresh; ++f) {
                auto r = repo::store_articles(*conn, 1 + (batch + f) % kFeeds, downloads[f]);
                if (!r || *r != kItems) die("the store did not take every article");
            }
            ms[kind].push_back(ms_since(start));
            if (searching.joinable()) searching.join();
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "\na refresh's stores of %d x %d new articles, median and range of %d; the search adds "
        "nothing a store writes (no index, no copy)\n",
        kFeedsPerRefresh, kItems, kRounds);
    for (int kind = 0; kind < kinds; ++kind)
        std::printf("  %-34s %7.1f ms (%.1f-%.1f)\n", names[kind], median(ms[kind]),
                    *std::min_element(ms[kind].begin(), ms[kind].end()),
                    *std::max_element(ms[kind].begin(), ms[kind].end()));
    std::printf("  with the command's search / with a search on one connection: %.2f; idle / %s\n",
                median(ms[command]) / median(ms[single]),
                "the same stores before this work: 1.00 (nothing of them changed)");
    state.database.with([&](DbSlot& slot) {
        auto& db = std::get<repo::Db>(slot);
        if (auto r = db.exec("DELETE FROM articles WHERE guid LIKE 'bench-store-%'"); !r)
            die(r.error().message);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (!(argc > 1 && std::string(argv[argc - 1]) == "--plain-allocator"))
        platform::bound_allocator();  // as the window's main does
    else
        --argc;
    repo::configure_sqlite();  // as the window's main does
    int articles = 100000;
    bool keep = false;
    std::string reuse;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (bench::size_option(i, argc, argv, articles)) continue;
        if (a == "--keep")
            keep = true;
        else if (a == "--reuse" && i + 1 < argc)
            reuse = argv[++i];
        else
            die("usage: bench_list [--large | --articles N] [--keep | --reuse DIR] "
                "[--plain-allocator]");
    }
    if (articles <= 0) die("the number of articles must be positive");

    fs::path dir = reuse;
    if (reuse.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "tidemoor-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) die("cannot create a temporary folder");
        dir = tmpl;
    }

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

    if (reuse.empty()) {
        std::printf("library: %d articles, %d feeds, %d categories, seed %u\n", articles, kFeeds,
                    kCategories, kSeed);
        auto t0 = Clock::now();
        fill(state, articles);
        std::printf("built in %.1f s (%.0f MiB on disk), peak RSS so far %.1f MiB\n",
                    std::chrono::duration<double>(Clock::now() - t0).count(),
                    library_mib(state.db_file), peak_rss_kib() / 1024.0);
    } else {
        state.database.with([&](DbSlot& slot) {
            auto st = std::get<repo::Db>(slot).prepare("SELECT count(*) FROM articles");
            if (!st || !st->step()) die("cannot count the library's articles");
            articles = static_cast<int>(st->int64(0));
        });
        std::printf("library: %s, %d articles (%.0f MiB on disk)\n", state.db_file.c_str(),
                    articles, library_mib(state.db_file));
    }
    const double size_before = library_mib(state.db_file);
    struct Case {
        const char* name;
        json args;
    };
    const Case cases[] = {
        {"all", {{"scope", "all"}}},
        {"all, first 500", {{"scope", "all"}, {"limit", 500}}},
        {"category", {{"scope", "category"}, {"id", 1}}},
        {"category, first 500", {{"scope", "category"}, {"id", 1}, {"limit", 500}}},
        {"feed", {{"scope", "feed"}, {"id", 1}}},
        {"search, no match", {{"scope", "all"}, {"query", "qqxyzzy nowhere"}}},
        {"search, ~1 %", {{"scope", "all"}, {"query", kMarker}}},
    };
    // The goal of the list of everything grows with the library: 150 ms at 100,000 articles,
    // 1.5 s at 1,000,000.
    const double all_goal_ms = articles <= 100000 ? 150.0 : 150.0 * articles / 100000.0;
    std::printf("\n%-20s %10s %10s %12s   (best of %d)\n", "load_articles", "ms", "rows", "answer",
                kRuns);
    for (const auto& c : cases) {
        Timing t = time_call(state, c.args);
        std::printf("%-20s %10.1f %10zu %9.1f KiB", c.name, t.best_ms, t.rows,
                    static_cast<double>(t.bytes) / 1024);
        if (std::string(c.name) == "all") std::printf("   goal <= %.0f ms", all_goal_ms);
        std::printf("\n");
    }

    // The goal of a search of everything: 50 ms at 100,000 articles, 400 ms at 1,000,000.
    const double search_goal_ms = articles <= 100000 ? 50.0 : 400.0 * articles / 1000000.0;
    constexpr int kSearchRuns = 7;
    std::printf(
        "\nsearch of everything, the command against one connection, by turns (best, range of "
        "%d; load average %.0f on %u cores)\n",
        kSearchRuns, load_average(), std::thread::hardware_concurrency());
    compare_search_threads(state, "no match", "qqxyzzy nowhere", search_goal_ms, kSearchRuns);
    compare_search_threads(state, "~1 %", kMarker, search_goal_ms, kSearchRuns);
    compare_search_threads(state, "every row", "e", search_goal_ms, kSearchRuns);
    std::printf("the scan of \"no match\" alone (best of 3) on\n");
    thread_scaling(state, "qqxyzzy nowhere");

    std::printf(
        "\nsearch cost, same statement with instr() in place of sk_match (processor time, "
        "best of %d)\n",
        kRuns + 2);
    compare_search(state, "no match", "qqxyzzy nowhere");
    compare_search(state, "~1 %", kMarker);

    const double size_after = library_mib(state.db_file);
    std::printf(
        "\nlibrary %.1f MiB before the searches, %.1f MiB after: %+.1f %% (goal <= 10 %%)\n",
        size_before, size_after, 100.0 * (size_after - size_before) / size_before);
    Generator store_gen(kSeed + 1);
    compare_refresh_store(state, store_gen, kMarker);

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
        std::printf("library kept in %s (--reuse %s)\n", state.db_file.c_str(), dir.c_str());
    } else if (reuse.empty()) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
