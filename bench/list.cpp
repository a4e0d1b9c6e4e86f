// Article lists and searches on a large library: builds one from a fixed seed in a temporary
// folder (500 feeds, HTML bodies of 1-3 KB) and times load_articles through the dispatcher's
// command runner.
//
//   bench_list                 100,000 articles
//   bench_list --large         1,000,000 articles
//   bench_list --articles N    N articles
//   bench_list --keep          keep the temporary library (its path is printed)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "platform/env.hpp"

using namespace tidemoor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFeeds = 500;
constexpr int kCategories = 20;
constexpr uint32_t kSeed = 20240611;
constexpr const char* kMarker = "zephyrine";  // in about 1 % of the bodies
constexpr int kRuns = 3;

class NullHost final : public Host {
  public:
    void emit(const std::string&, const json&) override {}
    std::optional<std::string> pick_open_file(const std::string&,
                                              const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> pick_save_file(const std::string&, const std::string&,
                                              const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> pick_folder(const std::string&,
                                           const std::optional<std::string>&) override {
        return std::nullopt;
    }
    std::optional<std::string> open_external(const std::string&) override { return std::nullopt; }
    void set_title(const std::string&) override {}
    void exit(int) override {}
    std::string system_language() override { return ""; }
};

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

const char* const kWords[] = {
    "river",   "harbour", "lantern", "meadow", "copper",    "signal",  "orchard", "violet",
    "granite", "compass", "thunder", "willow", "ember",     "glacier", "marble",  "falcon",
    "prairie", "cobalt",  "saffron", "beacon", "tundra",    "juniper", "quartz",  "canyon",
    "velvet",  "pepper",  "anchor",  "mosaic", "cinder",    "lagoon",  "harvest", "summit",
    "caffè",   "città",   "perché",  "Straße", "Überblick", "élan",    "naïve",   "Ørsted",
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string word() { return kWords[below(static_cast<int>(std::size(kWords)))]; }
    std::string words(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += word();
        }
        return s;
    }
    // 1 to 3 KB of article markup: paragraphs with inline tags, links, entities, now and then
    // a list, a comment or a script.
    std::string body(bool marked) {
        const size_t target = 1024 + static_cast<size_t>(below(2048));
        std::string s = "<div class=\"entry\">";
        bool marker_written = !marked;
        while (s.size() < target) {
            switch (below(8)) {
                case 0:
                    s += "<ul><li>" + words(3) + "</li><li>" + words(4) + "</li></ul>";
                    break;
                case 1:
                    s += "<!-- " + words(3) + " -->";
                    break;
                case 2:
                    s += "<script>var x = \"" + words(2) + "\";</script>";
                    break;
                default:
                    s += "<p>" + words(6) + " <b>" + word() + "</b> " + words(5) +
                         " &amp; <a href=\"https://example.org/" + word() + "\">" + words(2) +
                         "</a> &mdash; " + words(7) + ".</p>\n";
            }
            if (!marker_written && below(3) == 0) {
                s += "<p>" + word() + " " + kMarker + " " + word() + "</p>";
                marker_written = true;
            }
        }
        if (!marker_written) s += std::string("<p>") + kMarker + "</p>";
        return s + "</div>";
    }
    std::string date() {
        if (below(50) == 0) return "";
        char buf[64];
        std::snprintf(buf, sizeof buf, "20%02d-%02d-%02d %02d:%02d", 22 + below(3), 1 + below(12),
                      1 + below(28), below(24), below(60));
        return buf;
    }

  private:
    std::mt19937 rng_;
};

void die(const std::string& what) {
    std::fprintf(stderr, "bench_list: %s\n", what.c_str());
    std::exit(1);
}

void fill(AppState& state, int articles) {
    state.database.with([&](DbSlot& slot) {
        auto& db = std::get<repo::Db>(slot);
        Generator gen(kSeed);
        auto r = repo::in_transaction(db, [&](repo::Db& db) -> repo::DbResult<void> {
            for (int c = 1; c <= kCategories; ++c) {
                auto st =
                    db.prepare("INSERT INTO categories (id, name, position) VALUES (?1, ?2, ?1)");
                if (!st) return std::unexpected(st.error());
                st->bind(1, c).bind(2, "category " + std::to_string(c));
                if (auto x = st->run(); !x) return x;
            }
            auto feed = db.prepare(
                "INSERT INTO feeds (id, category_id, title, url, position) VALUES (?1, ?2, ?3, ?4, "
                "?1)");
            if (!feed) return std::unexpected(feed.error());
            for (int f = 1; f <= kFeeds; ++f) {
                feed->reset();
                feed->bind(1, f).bind(2, 1 + (f - 1) % kCategories).bind(3, gen.words(2));
                feed->bind(4, "https://feeds.example/" + std::to_string(f) + ".xml");
                if (auto x = feed->run(); !x) return x;
            }
            auto art = db.prepare(
                "INSERT INTO articles (feed_id, guid, title, url, author, published, summary, "
                "content, is_read, is_pinned) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            if (!art) return std::unexpected(art.error());
            for (int i = 0; i < articles; ++i) {
                const bool marked = gen.below(100) == 0;
                art->reset();
                art->bind(1, 1 + i % kFeeds).bind(2, "guid-" + std::to_string(i));
                art->bind(3, gen.words(3 + gen.below(6)));
                art->bind(4, "https://site.example/post/" + std::to_string(i));
                art->bind(5, gen.below(4) ? gen.word() : std::string());
                art->bind(6, gen.date());
                art->bind(7, gen.words(12));
                art->bind(8, gen.body(marked));
                art->bind(9, gen.below(3) == 0 ? 1 : 0).bind(10, gen.below(200) == 0 ? 1 : 0);
                if (auto x = art->run(); !x) return x;
            }
            return {};
        });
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

}  // namespace

int main(int argc, char** argv) {
    int articles = 100000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--large")
            articles = 1000000;
        else if (a == "--articles" && i + 1 < argc)
            articles = std::atoi(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else
            die("usage: bench_list [--large | --articles N] [--keep]");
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
    Runtime runtime(2, 4);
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
    std::printf("\n%-18s %10s %10s %12s   (best of %d)\n", "load_articles", "ms", "rows", "answer",
                kRuns);
    for (const auto& c : cases) {
        Timing t = time_call(state, c.args);
        std::printf("%-18s %10.1f %10zu %9.1f KiB\n", c.name, t.best_ms, t.rows,
                    static_cast<double>(t.bytes) / 1024);
    }
    std::printf("\npeak RSS %.1f MiB\n", peak_rss_kib() / 1024.0);

    runtime.join();
    if (keep) {
        std::printf("library kept in %s\n", state.db_file.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
