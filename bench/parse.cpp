// Throughput of feed parsing and conversion on large generated RSS, Atom and JSON Feed documents.
// Usage: bench_parse [items] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fetch/convert.hpp"

namespace {

std::string paragraph(int i) {
    std::string p = "<p>Paragraph " + std::to_string(i) +
                    " with <a href=\"https://example.com/a?x=1&amp;y=2\">a link</a>, caff&#232; ";
    for (int k = 0; k < 12; ++k) p += "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
    return p + "</p>";
}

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
        auto out = tidemoor::fetch::convert_feed_entries(body, "https://example.com/feed", 0);
        if (!out) {
            std::fprintf(stderr, "%s: %s\n", name, out.error().c_str());
            std::exit(1);
        }
        items = out->items.size();
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (items != expected_items) {
        std::fprintf(stderr, "%s: %zu items, expected %zu\n", name, items, expected_items);
        std::exit(1);
    }
    const double mb = static_cast<double>(body.size()) * rounds / (1024.0 * 1024.0);
    std::printf("%-10s %8.2f MiB x %d  %8.1f MB/s  %9.0f items/s\n", name,
                static_cast<double>(body.size()) / (1024.0 * 1024.0), rounds, mb / secs,
                static_cast<double>(items) * rounds / secs);
}

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    run("RSS 2.0", rss(items), rounds, static_cast<size_t>(items));
    run("Atom 1.0", atom(items), rounds, static_cast<size_t>(items));
    run("JSON Feed", json_feed(items), rounds, static_cast<size_t>(items));
    return 0;
}
