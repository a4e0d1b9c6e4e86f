/*
 * Fills a database with rows drawn from one seeded random engine, and parses the options that set
 * how many. A benchmark reads its arguments with size_option, opens a library and passes it to
 * fill_library, which makes a Generator from kSeed and inserts categories, feeds and articles in
 * that order. Each draw advances the same engine, so adding, removing or moving one changes the
 * values of the rows after it. NullHost stands in where the application state needs a host.
 */
#pragma once
// A generated library for the benchmarks: 500 feeds in 20 categories and articles with HTML
// bodies of 1-3 KB, words drawn from a fixed list by a fixed seed, so that every run and every
// benchmark builds the same library. Also a host that does nothing, for cores without a window.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "article_markup.hpp"
#include "repo/db.hpp"
#include "state/host.hpp"

namespace bench {

class NullHost final : public tidemoor::Host {
  public:
    void emit(const std::string&, const tidemoor::json&) override {}
    std::optional<std::string> pick_open_file(const std::string&,
                                              const std::vector<tidemoor::FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<std::string> pick_save_file(const std::string&, const std::string&,
                                              const std::vector<tidemoor::FileFilter>&) override {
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

inline constexpr int kFeeds = 500;
inline constexpr int kCategories = 20;
inline constexpr uint32_t kSeed = 20240611;
// This word is not in kWords, so titles, authors and summaries never hold it, and a search for it
// depends on the bodies alone.
inline constexpr const char* kMarker = "zephyrine";  // in about 1 % of the bodies

inline const char* const kWords[] = {
    "river",   "harbour", "lantern", "meadow", "copper",    "signal",  "orchard", "violet",
    "granite", "compass", "thunder", "willow", "ember",     "glacier", "marble",  "falcon",
    "prairie", "cobalt",  "saffron", "beacon", "tundra",    "juniper", "quartz",  "canyon",
    "velvet",  "pepper",  "anchor",  "mosaic", "cinder",    "lagoon",  "harvest", "summit",
    "caffè",   "città",   "perché",  "Straße", "Überblick", "élan",    "naïve",   "Ørsted",
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : rng_(seed) {}
    // The distribution includes both its ends, hence n - 1: below(3) gives 0, 1 or 2. n must be at
    // least 1.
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
    std::string body(bool marked) { return article_body(*this, marked ? kMarker : nullptr); }
    std::string date() {
        // About one article in 50 gets an empty date. The others fall in 2022 to 2024, and their
        // days stop at 28 so that each exists in every month, February included.
        if (below(50) == 0) return "";
        char buf[64];
        std::snprintf(buf, sizeof buf, "20%02d-%02d-%02d %02d:%02d", 22 + below(3), 1 + below(12),
                      1 + below(28), below(24), below(60));
        return buf;
    }

  private:
    std::mt19937 rng_;
};

// Reads the size options that every library benchmark takes at argv[i] ("--large" for
// 1,000,000 articles, "--articles N"), moving `i` past them; false for another argument.
inline bool size_option(int& i, int argc, char** argv, int& articles) {
    const std::string a = argv[i];
    if (a == "--large") {
        articles = 1000000;
        return true;
    }
    // Without a number after it, "--articles" falls through to false and the caller handles it as
    // an unknown argument.
    if (a == "--articles" && i + 1 < argc) {
        // Leaves i on the number, so the caller's own loop increment steps past it. atoi turns
        // text that is no number into 0, which bench_list refuses after parsing.
        articles = std::atoi(argv[++i]);
        return true;
    }
    return false;
}

// Fills an empty library with the categories, the feeds and `articles` articles, in one
// transaction; the database's error text on failure.
inline tidemoor::repo::DbResult<void> fill_library(tidemoor::repo::Db& db, int articles) {
    using tidemoor::repo::Db;
    using tidemoor::repo::DbResult;
    Generator gen(kSeed);
    // Outside a transaction SQLite would commit every INSERT separately, and the fill would mostly
    // measure commits.
    return tidemoor::repo::in_transaction(db, [&](Db& db) -> DbResult<void> {
        for (int c = 1; c <= kCategories; ++c) {
            auto st = db.prepare("INSERT INTO categories (id, name, position) VALUES (?1, ?2, ?1)");
            if (!st) return std::unexpected(st.error());
            st->bind(1, c).bind(2, "category " + std::to_string(c));
            if (auto x = st->run(); !x) return x;
        }
        auto feed = db.prepare(
            "INSERT INTO feeds (id, category_id, title, url, position) VALUES (?1, ?2, ?3, ?4, "
            "?1)");
        if (!feed) return std::unexpected(feed.error());
        for (int f = 1; f <= kFeeds; ++f) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes before the binds.
            feed->reset();
            // Deals the feeds out in turn: feed 1 goes to category 1, feed 20 to 20, feed 21 to 1
            // again, which makes 25 feeds in each.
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
            // Articles go round the feeds too: i = 0 is in feed 1, 499 in feed 500, 500 in feed 1.
            // With 100,000 articles each feed holds 200.
            art->bind(1, 1 + i % kFeeds).bind(2, "guid-" + std::to_string(i));
            art->bind(3, gen.words(3 + gen.below(6)));
            art->bind(4, "https://site.example/post/" + std::to_string(i));
            // below(4) is 0 for about a quarter of the articles, which get an empty author.
            art->bind(5, gen.below(4) ? gen.word() : std::string());
            art->bind(6, gen.date());
            art->bind(7, gen.words(12));
            art->bind(8, gen.body(marked));
            // About a third of the articles are read and one in 200 is pinned.
            art->bind(9, gen.below(3) == 0 ? 1 : 0).bind(10, gen.below(200) == 0 ? 1 : 0);
            if (auto x = art->run(); !x) return x;
        }
        return {};
    });
}

}  // namespace bench
