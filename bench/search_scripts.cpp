// The search's own cost per script: rows of generated HTML bodies (1-3 KB, as in bench_list)
// in one script each (ASCII, Latin-1, Cyrillic, Greek, CJK) in an in-memory SQLite table, searched
// for a word that is nowhere with sk_match and with a plain instr() scan of the same columns. Both
// run to the end of every row, so the ratio is what normalising the text costs over reading it.
//
//   bench_search_scripts            2,000 rows per script
//   bench_search_scripts --rows N   N rows per script
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "article_markup.hpp"
#include "search/sk_match.hpp"

namespace {

constexpr uint32_t kSeed = 20240611;
constexpr int kRuns = 7;

struct Script {
    const char* name;
    std::vector<std::string> words;
    bool spaced;  // words separated by blanks (CJK runs on without them)
};

const Script kScripts[] = {
    {"ASCII",
     {"river", "Harbour", "lantern", "meadow", "copper", "Signal", "orchard", "violet", "granite",
      "compass", "thunder", "willow"},
     true},
    {"Latin-1",
     {"caffè", "città", "perché", "Straße", "Überblick", "élan", "naïve", "Ørsted", "façade",
      "déjà", "Ärger", "señor"},
     true},
    {"Cyrillic",
     {"река", "Гавань", "фонарь", "луг", "медь", "Сигнал", "сад", "фиалка", "гранит", "компас",
      "гром", "Ива"},
     true},
    {"Greek",
     {"ποτάμι", "Λιμάνι", "φανάρι", "λιβάδι", "χαλκός", "Σήμα", "περιβόλι", "βιολέτα", "γρανίτης",
      "πυξίδα", "βροντή", "Ιτιά"},
     true},
    {"CJK",
     {"河流", "港口", "灯笼", "草地", "铜", "信号", "果园", "紫罗兰", "花岗岩", "指南针", "雷声",
      "柳树", "。", "，"},
     false},
};

class Generator {
  public:
    Generator(const Script& script, uint32_t seed) : script_(script), rng_(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string words(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i && script_.spaced) s += ' ';
            s += script_.words[static_cast<size_t>(below(static_cast<int>(script_.words.size())))];
        }
        return s;
    }
    std::string word() { return words(1); }
    std::string body() { return bench::article_body(*this, nullptr); }

  private:
    const Script& script_;
    std::mt19937 rng_;
};

void die(const std::string& what) {
    std::fprintf(stderr, "bench_search_scripts: %s\n", what.c_str());
    std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : sql);
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Best processor time of a count over the table, and the count.
struct Timing {
    double best_ms = 1e300;
    long count = 0;
};

void run(sqlite3* db, const char* sql, const char* needle, Timing& t) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    sqlite3_bind_text(st, 1, needle, -1, SQLITE_STATIC);
    const double start = cpu_ms();
    if (sqlite3_step(st) != SQLITE_ROW) die(sqlite3_errmsg(db));
    t.best_ms = std::min(t.best_ms, cpu_ms() - start);
    t.count = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else
            die("usage: bench_search_scripts [--rows N]");
    }
    if (rows <= 0) die("the number of rows must be positive");

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) die("cannot open an in-memory database");
    if (tidemoor::search::register_search_function(db) != SQLITE_OK) die("sk_match");
    // A table per script, so a scan reads that script's rows only.
    exec(db, "BEGIN");
    for (size_t k = 0; k < std::size(kScripts); ++k) {
        const std::string table = std::string("t").append(std::to_string(k));
        exec(db, ("CREATE TABLE " + table + " (title TEXT, content TEXT, summary TEXT)").c_str());
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?1, ?2, ?3)").c_str(), -1, &ins,
                           nullptr);
        Generator gen(kScripts[k], kSeed + static_cast<uint32_t>(k));
        for (int i = 0; i < rows; ++i) {
            const std::string title = gen.words(3 + gen.below(6));
            const std::string content = gen.body();
            const std::string summary = gen.words(12);
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, content.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, summary.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE) die(sqlite3_errmsg(db));
        }
        sqlite3_finalize(ins);
    }
    exec(db, "COMMIT");

    const char* needle = "qqxyzzy nowhere";
    std::printf(
        "%d rows per script of 1-3 KB bodies, no row matches (processor time, best of %d)\n", rows,
        kRuns);
    std::printf("%-10s %12s %12s %8s\n", "script", "sk_match ms", "instr() ms", "ratio");
    for (size_t k = 0; k < std::size(kScripts); ++k) {
        const std::string where = std::string(" FROM t").append(std::to_string(k)) + " WHERE ";
        const std::string sk = "SELECT count(*)" + where + "sk_match(title, content, summary, ?1)";
        const std::string in = "SELECT count(*)" + where +
                               "(instr(title, ?1) OR instr(content, ?1) OR instr(summary, ?1))";
        Timing a, b;
        // Taking turns, so a slower spell of a shared machine falls on both alike.
        for (int r = 0; r < kRuns; ++r) {
            run(db, sk.c_str(), needle, a);
            run(db, in.c_str(), needle, b);
        }
        if (a.count != 0 || b.count != 0) die("a row matched the needle");
        std::printf("%-10s %12.2f %12.2f %8.2f\n", kScripts[k].name, a.best_ms, b.best_ms,
                    a.best_ms / b.best_ms);
    }
    sqlite3_close(db);
    return 0;
}
