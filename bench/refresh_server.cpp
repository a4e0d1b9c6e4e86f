// The feed server of bench_refresh, run as a process of its own on 127.0.0.1.
// Usage: bench_refresh_server FEEDS ITEMS [LATENCY_MS]
// Serves /feed/<i> (RSS, Atom or JSON Feed by i % 3; every fourth gzip-encoded) with an ETag
// and a Last-Modified, answering 304 to a request that names them; /site/<i> (a page
// announcing /icon.png) and /icon.png. Every answer waits LATENCY_MS first (default 0).
// /stats answers "BYTES ANSWERS UNCHANGED": the bytes of every answer so far (status line,
// headers and body as sent), their number, and how many of them were 304.
// Prints its port on one line, then serves until its standard input closes.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "gzip.hpp"

namespace {

// Adds whole 57-character sentences until the text reaches 1900 characters. For feed 0, article 0
// the 22-character opening plus 33 sentences makes 1903, or 1907 with the closing tag.
std::string text_of(int feed, int item) {
    std::string s = "<p>Feed " + std::to_string(feed) + ", article " + std::to_string(item) + ". ";
    while (s.size() < 1900) s += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    return s + "</p>";
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Quotes are
// left alone, which suits element text but not attribute values.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// Ids join feed and item numbers, as in "f3-7", so no two feeds share an article. The dates and
// texts are fixed too, so a feed has the same content each time it is built.
std::string rss(int f, int items, const std::string& site) {
    std::string s = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                    std::to_string(f) + "</title><link>" + site + "</link><description>RSS " +
                    std::to_string(f) + "</description>";
    for (int i = 0; i < items; ++i) {
        std::string id = "f" + std::to_string(f) + "-" + std::to_string(i);
        s += "<item><title>Article " + id + "</title><link>" + site + "/" + id + "</link><guid>" +
             id + "</guid><pubDate>Tue, 05 Mar 2024 14:07:59 +0000</pubDate><description>" +
             xml_escape(text_of(f, i)) + "</description></item>";
    }
    return s + "</channel></rss>";
}

std::string atom(int f, int items, const std::string& site) {
    std::string s =
        "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Feed " +
        std::to_string(f) + "</title><link href=\"" + site + "\"/>";
    for (int i = 0; i < items; ++i) {
        std::string id = "f" + std::to_string(f) + "-" + std::to_string(i);
        s += "<entry><id>urn:" + id + "</id><title>Article " + id + "</title><link href=\"" + site +
             "/" + id + "\"/><updated>2024-03-05T14:07:59Z</updated><content type=\"html\">" +
             xml_escape(text_of(f, i)) + "</content></entry>";
    }
    return s + "</feed>";
}

// The text goes in without escaping, which is valid only while text_of() yields no quotes,
// backslashes or control characters.
std::string json_feed(int f, int items, const std::string& site) {
    std::string s = "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"Feed " +
                    std::to_string(f) + "\",\"home_page_url\":\"" + site + "\",\"items\":[";
    for (int i = 0; i < items; ++i) {
        std::string id = "f" + std::to_string(f) + "-" + std::to_string(i);
        if (i) s += ",";
        s += "{\"id\":\"" + id + "\",\"url\":\"" + site + "/" + id + "\",\"title\":\"Article " +
             id + "\",\"date_published\":\"2024-03-05T14:07:59Z\",\"content_html\":\"" +
             text_of(f, i) + "\"}";
    }
    return s + "]}";
}

// `type` does not own its text; it is set from string literals, which live as long as the program.
struct Body {
    std::string data;
    const char* type;
    bool gzipped;
};

constexpr const char* kLastModified = "Tue, 05 Mar 2024 14:07:59 GMT";

time_t http_date(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return -1;
    return timegm(&tm);
}

// If-None-Match decides when it is there; If-Modified-Since otherwise.
bool not_modified(const httplib::Request& req, const std::string& etag) {
    if (req.has_header("If-None-Match")) {
        const std::string list = req.get_header_value("If-None-Match");
        return list == "*" || list.find(etag) != std::string::npos;
    }
    if (!req.has_header("If-Modified-Since")) return false;
    const time_t since = http_date(req.get_header_value("If-Modified-Since"));
    return since >= 0 && since >= http_date(kLastModified);
}

// The bytes of one answer as it went out.
size_t answer_bytes(const httplib::Response& res) {
    const char* reason = res.status == 304   ? "Not Modified"
                         : res.status == 404 ? "Not Found"
                                             : "OK";
    size_t n = std::strlen("HTTP/1.1 200 \r\n") + std::strlen(reason) + 2 + res.body.size();
    for (const auto& [k, v] : res.headers) n += k.size() + 2 + v.size() + 2;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int feeds = argc > 1 ? std::atoi(argv[1]) : 500;
    int items = argc > 2 ? std::atoi(argv[2]) : 50;
    const auto latency = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 0);
    httplib::Server server;
    // Answers held by the latency must not keep others waiting for a thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::atomic<uint64_t> sent{0}, unchanged{0}, answers{0};
    server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
        if (req.path == "/stats") return;
        sent += answer_bytes(res);
        unchanged += res.status == 304;
        ++answers;
    });
    auto wait = [latency] {
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
    };
    // Headers and body go out in separate writes: without this, Nagle and the client's delayed
    // ACK add about 40 ms to every small response and the benchmark measures the wait.
    server.set_tcp_nodelay(true);
    int port = server.bind_to_any_port("127.0.0.1");
    std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::vector<Body> bodies;
    bodies.reserve(feeds);
    for (int f = 0; f < feeds; ++f) {
        std::string site = base + "/site/" + std::to_string(f);
        Body b;
        switch (f % 3) {
            case 0:
                b = {rss(f, items, site), "application/rss+xml", false};
                break;
            case 1:
                b = {atom(f, items, site), "application/atom+xml", false};
                break;
            default:
                b = {json_feed(f, items, site), "application/feed+json", false};
                break;
        }
        if (f % 4 == 3) {
            b.data = bench::gzip(b.data);
            b.gzipped = true;
        }
        bodies.push_back(std::move(b));
    }
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                         0,    0,   0,   13,  'I',  'H',  'D',  'R'};

    server.Get(R"(/feed/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        wait();
        int f = std::atoi(req.matches[1].str().c_str());
        if (f < 0 || f >= feeds) {
            res.status = 404;
            return;
        }
        const std::string etag = "\"f" + std::to_string(f) + "-1\"";
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", kLastModified);
        if (not_modified(req, etag)) {
            res.status = 304;
            return;
        }
        const Body& b = bodies[f];
        if (b.gzipped) res.set_header("Content-Encoding", "gzip");
        res.set_content(b.data, b.type);
    });
    server.Get(R"(/site/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
        wait();
        res.set_content("<html><head><link rel=\"icon\" href=\"/icon.png\"></head></html>",
                        "text/html");
    });
    server.Get("/icon.png", [&](const httplib::Request&, httplib::Response& res) {
        wait();
        res.set_content(std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), "image/png");
    });
    server.Get("/stats", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::to_string(sent.load()) + " " + std::to_string(answers.load()) + " " +
                            std::to_string(unchanged.load()),
                        "text/plain");
    });

    std::thread loop([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::cout << port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    loop.join();
    return 0;
}
