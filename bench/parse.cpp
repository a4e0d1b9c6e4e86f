// Throughput of feed parsing and conversion: 200 real-sized generated feeds measured beside
// `xmllint --noout` (libxml2's own well-formedness pass) on the same files in the same run,
// then large generated RSS, Atom and JSON Feed documents.
// Usage: bench_parse [items] [rounds]
// Goal: on the 200 feeds, at least 0.5 x xmllint's MB/s.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fetch/convert.hpp"

// Generates feed documents in memory, converts them with convert_feed_entries() and prints
// throughput. main() first runs real_sized_against_xmllint(), which writes the small feeds to a
// temporary directory so that a spawned xmllint can read them, while the conversion works on the
// strings in memory. It then passes one large document per format to run(), which times repeated
// conversions and checks the item count. A failed conversion or a wrong count ends the process
// with status 1, but a missing xmllint only drops the comparison. The environ declared here is
// handed to the spawned process.
extern char** environ;

namespace {

// The markup has to be well-formed XML as well as HTML, because atom() places it in an XHTML div
// where the XML parser reads the tags. Hence the numeric reference: a named one such as &egrave;
// is undefined in XML without a DTD.
std::string paragraph(int i) {
    std::string p = "<p>Paragraph " + std::to_string(i) +
                    " with <a href=\"https://example.com/a?x=1&amp;y=2\">a link</a>, caff&#232; ";
    for (int k = 0; k < 12; ++k) p += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    return p + "</p>";
}

// The body goes into CDATA unescaped, which works as long as paragraph() never produces "]]>".
// Each item has two categories, one with a domain and one without.
std::string rss(int items) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Bench</title>"
        "<link>https://example.com/</link><description>Generated</description>\n";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        s += "<item><title>Item " + n + " &amp; more</title><link>https://example.com/p/" + n +
             "</link><guid isPermaLink=\"false\">id-" + n +
             "</guid><pubDate>Tue, 05 Mar 2024 14:07:59 +0000</pubDate><dc:creator>Author " + n +
             "</dc:creator><category>News</category><category domain=\"tags\">t" + n +
             "</category><description>Summary " + n + "</description><content:encoded><![CDATA[" +
             paragraph(i) + "]]></content:encoded></item>\n";
    }
    return s + "</channel></rss>\n";
}

// Covers what rss() does not: relative links under xml:base, an escaped HTML title, a media:group,
// and times written both with Z and with a fraction and offset.
std::string atom(int items) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" "
        "xmlns:media=\"http://search.yahoo.com/mrss/\" xml:base=\"https://example.com/\">"
        "<title>Bench</title><link rel=\"self\" href=\"feed.atom\"/><link href=\"./\"/>\n";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        s +=
            "<entry><title type=\"html\">Entry " + n +
            " &lt;b&gt;bold&lt;/b&gt;</title><link href=\"e/" + n +
            "\"/><id>tag:example.com,2024:" + n +
            "</id><updated>2024-03-05T14:07:59Z</updated><published>2024-03-05T14:07:59.123+01:00</"
            "published>"
            "<author><name>Author</name></author><category term=\"news\" scheme=\"http://x/tags\"/>"
            "<media:group><media:description>Line one\nline two</media:description></media:group>"
            "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">" +
            paragraph(i) + "</div></content></entry>\n";
    }
    return s + "</feed>\n";
}

// Escapes quotes and backslashes only, so href="x" becomes href=\"x\". The input must hold no
// control characters such as newlines, which JSON forbids raw inside a string; paragraph() yields
// none.
std::string json_escape(const std::string& in) {
    std::string out;
    for (char c : in) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string json_feed(int items) {
    std::string s =
        "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"Bench\","
        "\"home_page_url\":\"https://example.com/\",\"items\":[\n";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        // The separator comes before every item but the first, so there is no trailing comma, and
        // zero items give an empty array.
        if (i) s += ",\n";
        s += "{\"id\":\"" + n + "\",\"url\":\"https://example.com/p/" + n + "\",\"title\":\"Item " +
             n +
             "\",\"date_published\":\"2024-03-05T14:07:59Z\",\"authors\":[{\"name\":\"A\"}],"
             "\"tags\":[\"x\",\"y\"],\"content_html\":\"" +
             json_escape(paragraph(i)) + "\"}";
    }
    return s + "]}\n";
}

void run(const char* name, const std::string& body, int rounds, size_t expected_items) {
    size_t items = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        // The result lives for one round, so freeing it is part of the measured time.
        auto out = tidemoor::fetch::convert_feed_entries(body, "https://example.com/feed", 0);
        if (!out) {
            std::fprintf(stderr, "%s: %s\n", name, out.error().c_str());
            std::exit(1);
        }
        items = out->items.size();
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked after the clock has stopped. Without it, a conversion that dropped items would show
    // up as a faster one. With zero rounds the count stays 0 and fails here unless 0 items were
    // expected.
    if (items != expected_items) {
        std::fprintf(stderr, "%s: %zu items, expected %zu\n", name, items, expected_items);
        std::exit(1);
    }
    // Total over all rounds, in units of 1024 * 1024 bytes although the output says MB/s: a 20 MiB
    // body converted 5 times in 0.5 s prints 200 MB/s.
    const double mb = static_cast<double>(body.size()) * rounds / (1024.0 * 1024.0);
    std::printf("%-10s %8.2f MiB x %d  %8.1f MB/s  %9.0f items/s\n", name,
                static_cast<double>(body.size()) / (1024.0 * 1024.0), rounds, mb / secs,
                static_cast<double>(items) * rounds / secs);
}

// A feed as sites serve them: 10 to 40 entries of escaped HTML (the usual RSS), CDATA or
// XHTML (Atom), with some non-ASCII text, 20 to 200 KB each.
std::string real_sized_feed(std::mt19937& rng, int k) {
    // Both bounds are inclusive, so pick(0, 11) covers exactly the 12 entries of words; change the
    // two together.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* words[] = {"lorem",        "ipsum",      "caff\xC3\xA8", "dolor",
                           "sit",          "amet",       "na\xC3\xAFve", "consectetur",
                           "\xE2\x80\x94", "adipiscing", "elit",         "\xF0\x9F\x93\xB0"};
    // Every word is followed by a blank, the last one too, and the titles below rely on it before
    // "&amp; more".
    auto sentence = [&](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(words[pick(0, 11)]) + " ";
        return out;
    };
    auto html = [&](bool escaped) {
        std::string lt = escaped ? "&lt;" : "<", gt = escaped ? "&gt;" : ">";
        // Escaped markup is decoded twice: the XML parser turns &amp;amp; into &amp;, and reading
        // that as HTML gives &. The plain form has one level less, for CDATA and XHTML.
        std::string amp = escaped ? "&amp;amp;" : "&amp;";
        std::string q = escaped ? "&quot;" : "\"";
        std::string out;
        // pick() runs once, in the initialiser, so the number of paragraphs is settled before the
        // loop counts it down.
        for (int p = pick(3, 12); p > 0; --p)
            out += lt + "p" + gt + sentence(pick(20, 60)) + lt + "a href=" + q +
                   "https://example.com/a?x=1" + amp + "y=2" + q + gt + "link" + lt + "/a" + gt +
                   " " + sentence(pick(10, 30)) + lt + "/p" + gt + "\n";
        return out;
    };
    const int entries = pick(10, 40);
    std::string s;
    // k % 3 picks the shape: 0 is RSS with an escaped description, 1 is RSS that also has a CDATA
    // body, 2 is Atom. Over k = 0 to 199 that makes 67, 67 and 66 feeds.
    if (k % 3 != 2) {
        s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
            "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>Site " +
            std::to_string(k) + "</title><link>https://example.com/</link><description>" +
            sentence(12) + "</description>\n";
        for (int i = 0; i < entries; ++i) {
            const std::string n = std::to_string(i);
            s += "<item><title>" + sentence(8) + "&amp; more</title><link>https://example.com/p/" +
                 n + "</link><guid isPermaLink=\"false\">id-" + n +
                 "</guid><pubDate>Tue, 05 Mar 2024 14:07:59 +0000</pubDate><dc:creator>Author " +
                 n + "</dc:creator><category>News</category><category>" + sentence(2) +
                 "</category><description>" + html(true) + "</description>";
            // A fresh html() call, so the body differs from the description and roughly doubles
            // the item's size.
            if (k % 3 == 1)
                s += "<content:encoded><![CDATA[" + html(false) + "]]></content:encoded>";
            s += "</item>\n";
        }
        return s + "</channel></rss>\n";
    }
    s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
        "<title>Site " +
        std::to_string(k) + "</title><link href=\"https://example.com/\"/>\n";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        s += "<entry><title>" + sentence(8) + "</title><link href=\"https://example.com/e/" + n +
             "\"/><id>tag:example.com,2024:" + n +
             "</id><updated>2024-03-05T14:07:59Z</updated><author><name>A</name></author>"
             "<summary type=\"html\">" +
             html(true) +
             "</summary><content type=\"xhtml\"><div "
             "xmlns=\"http://www.w3.org/1999/xhtml\">" +
             html(false) + "</div></content></entry>\n";
    }
    return s + "</feed>\n";
}

// Seconds that `xmllint --noout` takes over the files, or a negative number without it.
double xmllint_seconds(const std::vector<std::string>& files) {
    std::vector<char*> argv;
    std::string exe = "xmllint", noout = "--noout";
    argv.push_back(exe.data());
    argv.push_back(noout.data());
    // posix_spawnp takes non-const pointers but does not write to the strings. They point into the
    // caller's vector, which must stay unchanged until the spawn.
    for (const auto& f : files) argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches the PATH and returns an error number rather than setting errno. The clock is
    // already running, so process start and file reading count towards xmllint's time.
    if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A nonzero exit, for instance when xmllint rejects a file, gives the same negative result as
    // a failed spawn.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void real_sized_against_xmllint(int rounds) {
    // The fixed seed makes repeated runs of one build measure the same feeds. Another standard
    // library may map the generator's numbers to ranges differently.
    std::mt19937 rng(20240305);
    std::vector<std::string> feeds;
    size_t bytes = 0;
    for (int k = 0; k < 200; ++k) {
        feeds.push_back(real_sized_feed(rng, k));
        bytes += feeds.back().size();
    }
    // The process id keeps benchmarks running at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tidemoor-bench-parse-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (size_t k = 0; k < feeds.size(); ++k) {
        files.push_back((dir / ("feed" + std::to_string(k) + ".xml")).string());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before xmllint opens it.
        std::ofstream(files.back(), std::ios::binary) << feeds[k];
    }
    // The two alternate round by round, so that a change in the machine's load hits both;
    // each keeps its best round.
    double lint = -1, ours = -1;
    for (int r = 0; r < rounds; ++r) {
        const double t = xmllint_seconds(files);
        // Negative stands for no time yet. A failed round is skipped and does not replace an
        // earlier good time.
        if (t >= 0 && (lint < 0 || t < lint)) lint = t;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : feeds) {
            auto out = tidemoor::fetch::convert_feed_entries(f, "https://example.com/feed", 0);
            if (!out) {
                std::fprintf(stderr, "real-sized feed: %s\n", out.error().c_str());
                std::exit(1);
            }
        }
        const double o =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (ours < 0 || o < ours) ours = o;
    }
    // Only after the last round, since xmllint reads the files again in each one.
    std::filesystem::remove_all(dir);

    // Bytes of a single pass over the feeds, because lint and ours are each the time of one round,
    // not a sum.
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("200 real-sized feeds, %.1f MiB (best of %d):\n", mb, rounds);
    std::printf("  tidemoor         %8.1f MB/s\n", mb / ours);
    if (lint < 0) {
        std::printf("  xmllint --noout  not available\n");
    } else {
        std::printf("  xmllint --noout  %8.1f MB/s (one process over the 200 files)\n", mb / lint);
        // Both sides handle the same bytes, so the ratio of speeds is the inverse ratio of times:
        // 0.10 s for xmllint against 0.125 s here gives 0.80.
        std::printf("  ratio            %8.2f x xmllint (goal >= 0.5)\n", lint / ours);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // The best-of comparison gets at least 7 rounds, so the default of 5 is raised here, while the
    // run() calls below use the number as given.
    real_sized_against_xmllint(std::max(rounds, 7));
    // The document is built as an argument, before run() starts its clock, so generating it is not
    // timed.
    run("RSS 2.0", rss(items), rounds, static_cast<size_t>(items));
    run("Atom 1.0", atom(items), rounds, static_cast<size_t>(items));
    run("JSON Feed", json_feed(items), rounds, static_cast<size_t>(items));
    return 0;
}
