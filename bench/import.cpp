// Library import: import_db replace and merge of a generated library into an empty one, each
// beside a "VACUUM INTO" of the same source in the same run (the cost of one compacting copy
// of it). The source is the program's own export of the library that bench_list builds.
//
//   bench_import                 100,000 articles
//   bench_import --large         1,000,000 articles
//   bench_import --articles N    N articles
//   bench_import --runs N        N rounds of the three (default 3); the best of each is kept
//   bench_import --keep          keep the source library (its path is printed)
//   bench_import --source FILE   take FILE (a kept source) instead of building one
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "library_fill.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"

using namespace tidemoor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void die(const std::string& what) {
    std::fprintf(stderr, "bench_import: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A core on its own data folder under `root`, as the program starts on it.
struct Core {
    explicit Core(const fs::path& root) {
        env.vars["LOCALAPPDATA"] = (root / "appdata").string();
        env.vars["HOME"] = (root / "home").string();
        paths = std::make_unique<paths::Paths>(env);
        auto start = open_library(*paths);
        // A slot that holds a string carries the reason the library did not open. Past this check
        // count() relies on finding a repo::Db in it.
        if (auto* failure = std::get_if<std::string>(&start.slot)) die(*failure);
        auto client = net::HttpClient::build();
        if (!client) die(client.error());
        state = std::make_unique<AppState>(std::move(start.slot), std::move(*client), start.db_file,
                                           *paths, host, runtime);
    }
    ~Core() {
        // Joins the pools before the state goes, so that no task outlives the AppState it works
        // on.
        runtime.join();
        state.reset();
    }
    // Returns the command's JSON answer, or a null json when the answer is of the other kind. An
    // error ends the benchmark, so callers need not check for one.
    json call(const char* name, const json& args) {
        auto r = run_command(*state, name, args);
        if (!r) die(std::string(name) + ": " + r.error().value.dump());
        return std::holds_alternative<json>(*r) ? std::get<json>(*r) : json();
    }
    // A table name cannot be a bound parameter, so it is joined into the SQL text; callers pass a
    // literal. COUNT(*) gives one row even for an empty table, so a step without a row is a
    // failure.
    int64_t count(const char* table) {
        return state->database.with([&](DbSlot& slot) -> int64_t {
            auto st =
                std::get<repo::Db>(slot).prepare(std::string("SELECT COUNT(*) FROM ") + table);
            if (!st || !st->step().value_or(false)) die(std::string("counting ") + table);
            return st->int64(0);
        });
    }

    platform::FakeEnvironment env;
    std::unique_ptr<paths::Paths> paths;
    bench::NullHost host;
    Runtime runtime{2, 4};
    // Comes last because the constructor builds it from the members above.
    std::unique_ptr<AppState> state;
};

// Adds up the database file and its "-wal" and "-shm" companions. One that does not exist sets ec
// and counts as nothing: 40 MiB of database with a 4 MiB log and no "-shm" gives 44 MiB.
size_t trio_size(const fs::path& file) {
    size_t n = 0;
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto s = fs::file_size(file.string() + suffix, ec);
        if (!ec) n += s;
    }
    return n;
}

// "VACUUM INTO" of the source on a connection of its own, as an export would copy it.
double vacuum_into(const fs::path& source, const fs::path& out) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(source.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die("opening the source");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "VACUUM INTO ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, out.c_str(), -1, SQLITE_TRANSIENT);
    // The clock covers the single step that does the whole copy, not the opening of the source or
    // the preparing of the statement.
    auto t = Clock::now();
    if (sqlite3_step(st) != SQLITE_DONE) die(std::string("VACUUM INTO: ") + sqlite3_errmsg(h));
    double ms = ms_since(t);
    // The statement goes first, since sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each row as soon as its run ends, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int articles = 100000;
    int runs = 3;
    bool keep = false;
    fs::path given;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (bench::size_option(i, argc, argv, articles)) continue;
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else if (a == "--source" && i + 1 < argc)
            given = argv[++i];
        else
            die("usage: bench_import [--large | --articles N] [--runs N] [--keep] [--source FILE]");
    }
    // atoi gives 0 for text that is not a number, so "--runs x" ends here too.
    if (articles <= 0 || runs <= 0) die("the numbers must be positive");

    std::string tmpl = (fs::temp_directory_path() / "tidemoor-bench-XXXXXX").string();
    // mkdtemp writes the folder's real name over the six X's, so it needs the string's own
    // writable buffer.
    if (!mkdtemp(tmpl.data())) die("cannot create a temporary folder");
    const fs::path dir = tmpl;
    const fs::path source = given.empty() ? dir / "source.db" : given;
    // With a given source the count comes from the file and replaces any --articles value, because
    // the checks after each import compare against it. The count stays -1 when the file does not
    // open or has no readable articles table, and the run then ends.
    if (!given.empty()) {
        articles = static_cast<int>([&] {
            sqlite3* h = nullptr;
            int64_t n = -1;
            if (sqlite3_open_v2(source.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM articles", -1, &st, nullptr);
                if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
                sqlite3_finalize(st);
            }
            sqlite3_close(h);
            return n;
        }());
        if (articles < 0) die("cannot read " + source.string());
        std::printf("source: %s, %d articles, %.0f MiB\n", source.c_str(), articles,
                    static_cast<double>(fs::file_size(source)) / (1 << 20));
    } else {
        // The export lands beside the maker folder, not in it, so the folder can be removed once
        // this block has closed the core. The printed time covers the filling and the export, not
        // the start of the core.
        Core maker(dir / "maker");
        auto t = Clock::now();
        maker.state->database.with([&](DbSlot& slot) {
            if (auto r = bench::fill_library(std::get<repo::Db>(slot), articles); !r)
                die("filling the library: " + r.error().message);
        });
        maker.call("export_db", {{"path", source.string()}});
        std::printf("source: %d articles, %d feeds, %d categories, %.0f MiB, built in %.1f s\n",
                    articles, bench::kFeeds, bench::kCategories,
                    static_cast<double>(fs::file_size(source)) / (1 << 20), ms_since(t) / 1000);
    }
    std::error_code ec;
    fs::remove_all(dir / "maker", ec);

    // Larger than any real time, so the first run always replaces them; runs is at least 1 by now.
    double best_ref = 1e300, best_replace = 1e300, best_merge = 1e300;
    size_t replaced_size = 0;
    std::printf("\n%-5s %14s %14s %8s %14s %8s\n", "run", "VACUUM INTO", "replace", "ratio",
                "merge", "ratio");
    for (int run = 1; run <= runs; ++run) {
        const double ref = vacuum_into(source, dir / "reference.db");
        // VACUUM INTO fails when its target already holds data, so the copy must go before the
        // next run.
        fs::remove(dir / "reference.db", ec);

        double replace = 0;
        {
            // Each import gets a new core on an empty folder, opened before the clock starts, so
            // only import_db is timed. The inner block closes the core before its folder is
            // removed.
            Core empty(dir / "replace");
            auto t = Clock::now();
            empty.call("import_db", {{"path", source.string()}, {"mode", "replace"}});
            replace = ms_since(t);
            // Checked after the time is taken, so the count adds nothing to the result.
            if (empty.count("articles") != articles) die("replace: not every article arrived");
            // Measured while the core is still open, when the log file is still beside the
            // database.
            replaced_size = trio_size(empty.state->db_file);
        }
        fs::remove_all(dir / "replace", ec);

        double merge = 0;
        {
            Core empty(dir / "merge");
            auto t = Clock::now();
            json counts = empty.call("import_db", {{"path", source.string()}, {"mode", "merge"}});
            merge = ms_since(t);
            // A merge reports its own counts; an answer without "arts" reads as 0 and so fails for
            // any source that has articles.
            if (counts.value("arts", int64_t{0}) != articles) die("merge: " + counts.dump());
        }
        fs::remove_all(dir / "merge", ec);

        std::printf("%-5d %11.0f ms %11.0f ms %7.2fx %11.0f ms %7.2fx\n", run, ref, replace,
                    replace / ref, merge, merge / ref);
        // Each best is kept on its own, so the last row may mix runs. Copies of 500 and 400 ms
        // with replacements of 600 and 700 ms show 1.20x and 1.75x, but the best row shows 600 /
        // 400 = 1.50x.
        best_ref = std::min(best_ref, ref);
        best_replace = std::min(best_replace, replace);
        best_merge = std::min(best_merge, merge);
    }
    std::printf("%-5s %11.0f ms %11.0f ms %7.2fx %11.0f ms %7.2fx   (goal <= 2.00x each)\n", "best",
                best_ref, best_replace, best_replace / best_ref, best_merge, best_merge / best_ref);
    std::printf("library after the replacement: %.0f MiB with its log\n",
                static_cast<double>(replaced_size) / (1 << 20));
    // A built source lies inside the temporary folder, so it moves up beside that folder before
    // everything in it is removed: x/tidemoor-bench-abc123/source.db becomes
    // x/tidemoor-bench-abc123-source.db. A given source is never moved.
    if (keep && given.empty()) {
        fs::rename(source, dir.parent_path() / (dir.filename().string() + "-source.db"), ec);
        std::printf("source kept in %s\n",
                    (dir.parent_path() / (dir.filename().string() + "-source.db")).c_str());
    }
    fs::remove_all(dir, ec);
    return 0;
}
