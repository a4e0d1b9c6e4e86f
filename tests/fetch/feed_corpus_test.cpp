// The third-party feedparser corpus (shared/corpora/feedparser) through our parser: nothing may
// crash or hang, every text must be valid UTF-8, and for the well-formed cases the feed and
// entry titles and links must match what the corpus records, apart from the differences
// listed below on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "fetch/convert.hpp"
#include "fetch/feed_date.hpp"
#include "fetch/feed_parser.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCorpus = fs::path(TIDEMOOR_CORPORA) / "feedparser";

// Binary mode, because the parser has to see the bytes and their encoding as they are stored. A
// file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

json load_json(const char* name) {
    return json::parse(read_file(kCorpus / name));
}

// Whole folders whose expectations concern things we do on purpose differently.
const std::set<std::string> kSkippedFolders = {
    // feedparser sanitises HTML in every field; we store what the feed gives (the viewer
    // sanitises at display time).
    "tests/wellformed/sanitize/",
    // Channel Definition Format is not a feed format we read.
    "tests/wellformed/cdf/",
};

// Cases that differ on purpose, by a piece of their file name, with the reason.
struct Deliberate {
    const char* pattern;
    const char* reason;
};
// A piece is searched for anywhere in the file's path, so a short one may cover several cases. An
// entry has to be met by at least one mismatch in a run, or the test below fails and asks for its
// removal.
const Deliberate kDeliberate[] = {
    {"base64", "base64 text constructs (Atom 0.3 mode=\"base64\") are kept as written"},
    {"content_location",
     "the HTTP Content-Location header is no base for links: the parser sees the body and the "
     "feed address only"},
    {"_base_docuri", "relative addresses inside HTML text are stored as the feed gives them"},
    {"tests/entities/doesnotexist.xml", "unknown entity names are dropped, not kept as text"},
    {"itunes_core_element_uppercase", "element names are case-sensitive, as XML has them"},
    {"title_escaped_markup", "Atom titles of type html are plain text: the list shows no tags"},
    {"title_inline_markup", "Atom titles of type xhtml are plain text: the list shows no tags"},
};

// Stops at the first bad text. A field that is absent counts as valid, so the result speaks of
// encoding and not of completeness.
bool all_utf8(const Feed& f) {
    auto ok = [](const std::optional<std::string>& s) { return !s || text::is_valid_utf8(*s); };
    if (!ok(f.title) || !ok(f.description)) return false;
    for (const auto& l : f.links)
        if (!text::is_valid_utf8(l.href) || !ok(l.rel)) return false;
    for (const auto& e : f.entries) {
        if (!text::is_valid_utf8(e.id) || !ok(e.title) || !ok(e.summary)) return false;
        // The content itself is optional as well as its body, so it must be present before the
        // body is looked at.
        if (e.content && !ok(e.content->body)) return false;
        for (const auto& l : e.links)
            if (!text::is_valid_utf8(l.href) || !ok(l.rel)) return false;
        for (const auto& a : e.authors)
            if (!ok(a.name)) return false;
        for (const auto& c : e.categories)
            if (!text::is_valid_utf8(c.term) || !ok(c.scheme) || !ok(c.label)) return false;
        for (const auto& m : e.media)
            if (!ok(m.description) || !ok(m.url)) return false;
    }
    return true;
}

// The value our model gives for a corpus path, when it is one we compare.
std::optional<std::string> our_value(const Feed& feed, const json& path) {
    if (!path.is_array() || path.empty() || !path[0].is_string()) return std::nullopt;
    const std::string root = path[0];
    if (root == "feed" && path.size() == 2) {
        if (path[1] == "title") return std::string(text::trim(feed.title.value_or("")));
        // Uses the same choice of link as the conversion code, so the corpus tests that rule too
        // and not just the parsed list.
        if (path[1] == "link") return pick_entry_link(feed.links);
        return std::nullopt;
    }
    // The JSON reader stores an index of 0 or more as unsigned, so a negative one fails here and
    // the path is left out.
    if (root == "entries" && path.size() == 3 && path[1].is_number_unsigned()) {
        const size_t i = path[1];
        if (path[2] != "title" && path[2] != "link") return std::nullopt;
        // A marker, not an empty optional: an entry the parser lost has to count as a mismatch.
        // The field name is tested first, so a path that is not compared does not get here.
        if (i >= feed.entries.size()) return std::string("<no entry>");
        const Entry& e = feed.entries[i];
        if (path[2] == "title") return std::string(text::trim(e.title.value_or("")));
        return pick_entry_link(e.links);
    }
    return std::nullopt;
}

TEST(FeedCorpus, ParsesEveryFileSafely) {
    if (!fs::exists(kCorpus / "tests"))
        GTEST_SKIP() << "corpus absent at " << kCorpus << ": 2107 files not run";
    size_t files = 0, parsed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus / "tests")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Either outcome is accepted, since the corpus holds files that are not feeds; finishing
        // without a crash is the point.
        auto feed = parse_feed(read_file(entry.path()), {"http://127.0.0.1:8097/", nullptr});
        if (feed) {
            ++parsed;
            EXPECT_TRUE(all_utf8(*feed)) << entry.path();
        } else {
            // The error text is checked too, because it can quote names from the document, such as
            // that of an unknown root element.
            EXPECT_TRUE(text::is_valid_utf8(feed.error())) << entry.path();
        }
    }
    std::cout << "[ corpus   ] " << files << " files, " << parsed << " read as feeds\n";
    // Catches a corpus that is present but incomplete, which would otherwise pass with few or no
    // files read.
    EXPECT_GT(files, 2000u);
}

TEST(FeedCorpus, TitlesAndLinksMatchExpectations) {
    if (!fs::exists(kCorpus / "expectations.json"))
        GTEST_SKIP() << "corpus absent at " << kCorpus << ": 1973 expectations not checked";
    const json records = load_json("expectations.json");
    size_t compared = 0, matched = 0, deliberate = 0, skipped_folder = 0, other_paths = 0,
           not_clean = 0;
    // Counts how often a deliberate difference was met, keyed by its pattern, for the check after
    // the loop.
    std::map<std::string, size_t> uses;
    for (const auto& r : records) {
        if (r.value("kind", "") != "equals") continue;
        const std::string file = r.value("file", "");
        // Well-formed cases only: bozo == true marks a document that is broken on purpose.
        if (r.contains("bozo") && r["bozo"].is_boolean() && r["bozo"].get<bool>()) {
            ++not_clean;
            continue;
        }
        bool in_skipped = false;
        // Matches by the start of the path, so subfolders are skipped along with the folder.
        for (const auto& f : kSkippedFolders) in_skipped |= file.starts_with(f);
        const std::string feed_url = r.value("document_url", "");
        auto feed = parse_feed(read_file(kCorpus / file), {feed_url, nullptr});
        // A failed parse is replaced by an empty Feed so that its path is still sorted as compared
        // or not. A feed title then reads "" and an entry's title "<no entry>".
        const auto ours = our_value(feed ? *feed : Feed{}, r["path"]);
        // Comes before the folder test, so the skipped count holds just those records that would
        // have been compared.
        if (!ours) {
            ++other_paths;
            continue;
        }
        if (in_skipped) {
            ++skipped_folder;
            continue;
        }
        // An expectation that is null or structured has no text to compare with.
        if (!r["expected"].is_string()) {
            ++other_paths;
            continue;
        }
        ++compared;
        // Trimmed because our titles are trimmed too; blanks at the ends are not a difference.
        const std::string expected(text::trim(r["expected"].get<std::string>()));
        // The parse must have succeeded as well: with an expected "" the empty Feed above would
        // otherwise count as a match.
        if (feed && *ours == expected) {
            ++matched;
            continue;
        }
        const std::string key = file + " " + r["path"].dump();
        const Deliberate* why = nullptr;
        // Runs through the whole list without stopping, so if two patterns fit, the later one is
        // credited and the earlier one may seem unmet.
        for (const auto& d : kDeliberate)
            if (file.find(d.pattern) != std::string::npos) why = &d;
        if (why) {
            ++deliberate;
            ++uses[why->pattern];
            continue;
        }
        ADD_FAILURE() << key << "\n  expected: " << expected
                      << "\n  ours:     " << (feed ? *ours : "")
                      << (feed ? "" : "\n  error: " + feed.error());
    }
    std::cout << "[ corpus   ] compared " << compared << ", matched " << matched << ", deliberate "
              << deliberate << "; not compared: " << skipped_folder << " in skipped folders, "
              << other_paths << " other fields, " << not_clean << " ill-formed\n";
    // Keeps the list honest: once the parser agrees with the corpus on a case, its pattern has to
    // go, or it could hide a later mistake.
    for (const auto& d : kDeliberate)
        if (!uses.contains(d.pattern))
            ADD_FAILURE() << "deliberate difference no longer met: " << d.pattern;
}

// Families of localised forms that no English or ISO feed writes, and ISO 8601 truncations
// (years of two digits, ordinal days) that read too much into digits, are left out.
const std::set<std::string> kDateFamilies = {"rfc822", "asctime", "w3dtf", "iso8601"};
// Compared with the whole input, unlike the name pieces above, so a longer date containing one of
// these is still checked.
const std::set<std::string> kDeliberateDates = {
    "-0312", "031231", "03-12-31", "-03-12", "03335", "2003-012-31T10:14:55+00:00",
};

TEST(FeedCorpus, DateVectors) {
    if (!fs::exists(kCorpus / "dates.json"))
        GTEST_SKIP() << "corpus absent at " << kCorpus << ": 74 dates not run";
    size_t checked = 0, left_out = 0;
    for (const auto& r : load_json("dates.json")) {
        // A vector whose input is not text cannot be handed to the parser; it enters neither
        // count.
        if (!r["input"].is_string()) continue;
        const std::string input = r["input"];
        if (!kDateFamilies.contains(r.value("family", "")) || kDeliberateDates.contains(input)) {
            ++left_out;
            continue;
        }
        ++checked;
        const auto t = parse_feed_date(input);
        // Null in the corpus means the text must be refused, so any date at all is a failure.
        if (r["expected_utc"].is_null()) {
            EXPECT_FALSE(t) << input;
            continue;
        }
        // Ends the test here if there is no date, because the lines below read through the
        // optional.
        ASSERT_TRUE(t) << input;
        // Six numbers in the order year, month, day, hour, minute, second; the first five go into
        // the text and the last is compared by itself.
        const auto& e = r["expected_utc"];
        char want[40];
        std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d", e[0].get<int>(),
                      e[1].get<int>(), e[2].get<int>(), e[3].get<int>(), e[4].get<int>());
        EXPECT_EQ(format_utc_minutes(*t), want) << input;
        // The remainder in C++ takes the sign of the left side. For a time before 1970 such as -59
        // it is -59, and adding 60 gives the true second, 1; for positive times the second
        // remainder removes the added 60 again.
        EXPECT_EQ(((*t % 60) + 60) % 60, e[5].get<int>()) << input;
    }
    std::cout << "[ corpus   ] " << checked << " date vectors checked, " << left_out
              << " left out\n";
}

}  // namespace
}  // namespace tidemoor::fetch
