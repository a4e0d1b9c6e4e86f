// OPML reading and storing on large generated files: deep nesting, a long attribute, many
// outlines. Each size is doubled once, so a time that grows faster than the input shows.
// Usage: bench_opml [scale]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "opml/opml.hpp"
#include "opml/opml_import.hpp"

namespace {

// Nests every folder inside the one before and puts a single feed at the bottom, so depth 2 gives
// three outlines in a chain.
std::string deep(size_t depth) {
    std::string s = "<opml><body>";
    for (size_t i = 0; i < depth; ++i) s += "<outline text='f'>";
    s += "<outline text='leaf' xmlUrl='u'/>";
    for (size_t i = 0; i < depth; ++i) s += "</outline>";
    return s + "</body></opml>";
}

// Nearly all of the input is one attribute value on one outline.
std::string long_attribute(size_t bytes) {
    return "<opml><body><outline text='" + std::string(bytes, 'a') + "'/></body></opml>";
}

// Writes n folders of one feed each, so 2n outlines. The addresses all differ, but the folder
// names repeat after 1000: outlines 0 and 1000 are both in a "folder 0".
std::string many(size_t n) {
    std::string s = "<opml><body>";
    for (size_t i = 0; i < n; ++i)
        s += "<outline text='folder " + std::to_string(i % 1000) +
             "'><outline text='t' xmlUrl='https://e/" + std::to_string(i) + "'/></outline>";
    return s + "</body></opml>";
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void read_bench(const char* name, const std::string& xml) {
    auto t = std::chrono::steady_clock::now();
    tidemoor::opml::OpmlDocument doc;
    // A result that tests true is an error, and its message takes the place of "ok" in the printed
    // row.
    auto e = tidemoor::opml::read_opml(xml, doc);
    std::printf("%-16s %10zu bytes %9.3f s %s\n", name, xml.size(), seconds_since(t),
                e ? e->message.c_str() : "ok");
}

void store_bench(size_t n) {
    // A new in-memory database for each call keeps disk time and earlier imports out of the
    // figure.
    auto db = tidemoor::repo::open_db(":memory:");
    if (!db || !tidemoor::repo::init_schema(*db)) return;
    tidemoor::opml::OpmlDocument doc;
    if (tidemoor::opml::read_opml(many(n), doc)) return;
    // The clock starts after generating and parsing, so only store_outlines is timed. A failed
    // store prints -1.
    auto t = std::chrono::steady_clock::now();
    auto r = tidemoor::opml::store_outlines(*db, doc, "Imported");
    std::printf("store %-10zu %23s %9.3f s %lld imported\n", n, "", seconds_since(t),
                r ? static_cast<long long>(r->imported) : -1LL);
}

}  // namespace

int main(int argc, char** argv) {
    size_t scale = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    // Going from k to 2k, linear work takes about twice as long and quadratic work about four
    // times.
    for (size_t k : {scale, 2 * scale}) {
        read_bench("deep", deep(100000 * k));
        read_bench("long attribute", long_attribute(10u * 1024 * 1024 * k));
        read_bench("many outlines", many(200000 * k));
        store_bench(100000 * k);
    }
}
