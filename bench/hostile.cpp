// Peak resident memory of refreshes and verifications of hostile feeds: bodies just under the
// 32 MiB download cap, served gzip-encoded (a few dozen KB on the wire) by a server on
// 127.0.0.1 in a process of its own. Each scenario runs in a fresh process, once with one such
// feed and once with four at once: a refresh with the default per-feed limit of 100 articles,
// and `verify_feed` (what a pasted address reaches), four of them called together.
// Usage: bench_hostile [MiB=31] [path of a scenario, such as /deep, to run only that one]
// Goal: one feed under 150 MB, four at once under 400 MB, in both.
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gzip.hpp"

#include "support/test_app.hpp"

namespace {

struct Scenario {
    const char* name;
    const char* path;
    bool rejected = false;  // the document is refused (a feed error; "invalid" when verified)
};

constexpr Scenario kScenarios[] = {
    {"RSS of empty <item/>", "/items"},
    {"JSON Feed of small items", "/json"},
    {"RSS with unclosed <b> in a description", "/nested"},
    {"Atom entry repeating one category", "/categories"},
    {"JSON Feed with a deeply nested member", "/deep", true},
    {"JSON Feed with a member of many keys", "/keys"},
    {"JSON Feed item of many distinct tags", "/tags"},
    {"Atom entry of many distinct categories", "/atomtags"},
};

// Adds whole units while the tail still fits, so the result stays within `size` unless head and
// tail alone exceed it. With a head of 10 bytes, a unit of 7, a tail of 5 and a size of 30, two
// units go in and the result has 29 bytes.
std::string repeat_to(std::string head, const std::string& unit, const std::string& tail,
                      size_t size) {
    head.reserve(size + tail.size());
    while (head.size() + unit.size() + tail.size() <= size) head += unit;
    return head + tail;
}

std::string body_for(const std::string& path, size_t size) {
    if (path == "/items")
        return repeat_to("<rss version=\"2.0\"><channel><title>t</title>", "<item/>",
                         "</channel></rss>", size);
    if (path == "/json")
        return repeat_to(R"({"version":"https://jsonfeed.org/version/1.1","title":"t","items":[)",
                         R"({"id":"1","title":"a","content_text":"b"},)", R"({"id":"e"}]})", size);
    if (path == "/nested")
        return repeat_to("<rss><channel><title>t</title><item><title>x</title><description>", "<b>",
                         "</description></item></channel></rss>", size);
    if (path == "/deep") {
        // {"a":{"a":...}} around the feed's own members, closed at the end.
        const std::string head = R"({"version":"https://jsonfeed.org/version/1.1","title":"t",)";
        const std::string tail = R"(,"items":[{"id":"1"}]})";
        const size_t levels = (size - head.size() - tail.size() - 3) / 6;
        std::string out = head + R"("x":)";
        out.reserve(size);
        for (size_t i = 0; i < levels; ++i) out += R"({"a":)";
        out += "1";
        out.append(levels, '}');
        return out + tail;
    }
    if (path == "/keys") {
        std::string out = R"({"version":"https://jsonfeed.org/version/1.1","title":"t","x":{)";
        out.reserve(size);
        for (size_t k = 0; out.size() + 64 < size; ++k) out += "\"k" + std::to_string(k) + "\":1,";
        return out + R"("end":1},"items":[{"id":"1"}]})";
    }
    if (path == "/tags") {
        std::string out =
            R"({"version":"https://jsonfeed.org/version/1.1","title":"t","items":[{"id":"1","tags":[)";
        out.reserve(size);
        for (size_t k = 0; out.size() + 64 < size; ++k) out += "\"t" + std::to_string(k) + "\",";
        return out + R"("end"]}]})";
    }
    if (path == "/atomtags") {
        std::string out =
            R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title><entry><id>1</id>)";
        out.reserve(size);
        for (size_t k = 0; out.size() + 64 < size; ++k)
            out += "<category term=\"t" + std::to_string(k) + "\"/>";
        return out + "</entry></feed>";
    }
    return repeat_to(
        R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title><entry><id>1</id>)",
        "<category term=\"c\"/>\n", "</entry></feed>", size);  // the same one
}

// The server process: prints its port, serves until its input closes.
[[noreturn]] void serve(int port_fd, size_t size) {
    // Filled completely before the routes are set up: the handlers keep references to these
    // strings, so the vector must not grow after that. Compression also ends before the port is
    // printed, which keeps it out of the measured times.
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const auto& s : kScenarios)
        bodies.emplace_back(s.path, bench::gzip(body_for(s.path, size), 9));
    httplib::Server server;
    for (const auto& [path, gz] : bodies) {
        // The number after the path lets several feeds have different URLs and still get the same
        // body. The body is already compressed, so the header has to announce it.
        server.Get(path + R"(/\d+)", [&gz = gz](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gz, "application/xml");
        });
    }
    // Routes are tried in the order they were added, so this catch-all must come last.
    server.Get("/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    int port = server.bind_to_any_port("127.0.0.1");
    std::string line = std::to_string(port) + "\n";
    if (write(port_fd, line.data(), line.size()) < 0) _exit(2);
    close(port_fd);
    // Listening blocks, so it gets a thread of its own while this one waits for the end of input.
    std::thread([&] { server.listen_after_bind(); }).detach();
    char c;
    while (read(0, &c, 1) > 0) {
    }
    server.stop();
    // _exit runs no destructors, so `server` and `bodies` are not torn down under the detached
    // thread.
    _exit(0);
}

// One refresh in this (fresh) process; answers the number of failed feeds.
int refresh(const std::string& base, const char* path, int feeds) {
    tidemoor::testing::TestApp app;
    int64_t category = app.call_ok("add_category", {{"name", "Bench"}}).get<int64_t>();
    for (int f = 0; f < feeds; ++f) {
        std::string url = base + path + "/" + std::to_string(f);
        app.call_ok("add_feed", {{"categoryId", category}, {"title", url}, {"url", url}});
    }
    app.call_ok("refresh_feeds", {{"scope", "all"}});
    // The refresh goes on after the command has answered, so its end is found by polling the
    // recorded events.
    for (;;) {
        bool done = false;
        for (auto& e : app.host().events()) done = done || e.name == "refresh-done";
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int failed = 0;
    // An empty error text means the feed succeeded; other texts are counted and printed.
    for (auto& e : app.host().events())
        if (e.name == "refresh-feed-done" && e.payload["error"] != "") {
            ++failed;
            std::fprintf(stderr, "  %s\n", e.payload["error"].get<std::string>().c_str());
        }
    return failed;
}

// `feeds` verifications at once in this (fresh) process; answers the number that did not
// read as a feed.
int verify(const std::string& base, const char* path, int feeds) {
    tidemoor::testing::TestApp app;
    std::vector<std::thread> calls;
    std::atomic<int> failed{0};
    for (int f = 0; f < feeds; ++f) {
        calls.emplace_back([&, f] {
            const std::string url = base + path + "/" + std::to_string(f);
            const auto check = app.call_ok("verify_feed", {{"url", url}});
            if (check["status"] != "valid") {
                ++failed;
                std::fprintf(stderr, "  %s\n", check.dump().c_str());
            }
        });
    }
    for (auto& t : calls) t.join();
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 31;
    const size_t size = mib << 20;
    int to_server[2], from_server[2];
    if (pipe(to_server) != 0 || pipe(from_server) != 0) return 2;
    pid_t server = fork();
    if (server == 0) {
        dup2(to_server[0], 0);
        close(to_server[1]);
        close(from_server[0]);
        serve(from_server[1], size);
    }
    close(to_server[0]);
    close(from_server[1]);
    std::string line;
    char c;
    while (read(from_server[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_server[0]);
    if (line.empty()) return 2;
    const std::string base = "http://127.0.0.1:" + line;

    std::printf("hostile feeds of %zu MiB (gzip on the wire), per-feed limit 100\n", mib);
    std::printf("goal: peak RSS of one feed < 150 MB, of four at once < 400 MB\n");
    for (const auto& s : kScenarios) {
        if (argc > 2 && std::string(argv[2]) != s.path) continue;
        for (const bool verifying : {false, true})
            for (int feeds : {1, 4}) {
                const auto start = std::chrono::steady_clock::now();
                pid_t child = fork();
                if (child == 0) {
                    const int failed =
                        verifying ? verify(base, s.path, feeds) : refresh(base, s.path, feeds);
                    _exit(failed == 0 ? 0 : 1);
                }
                int status = 0;
                rusage ru{};
                wait4(child, &status, 0, &ru);
                const double secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double mb = ru.ru_maxrss * 1024.0 / 1e6;
                // The child exits 0 when every feed read, 1 when one failed.
                const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == (s.rejected ? 1 : 0);
                std::printf("%-40s %-7s x%d  peak RSS %7.1f MB  (%s)  %5.2f s%s\n", s.name,
                            verifying ? "verify" : "refresh", feeds, mb,
                            mb < (feeds == 1 ? 150.0 : 400.0) ? "goal met" : "over goal", secs,
                            ok ? (s.rejected ? "  (refused, as it should be)" : "")
                               : (s.rejected ? "  [not refused]" : "  [a feed failed]"));
                std::fflush(stdout);
            }
    }
    close(to_server[1]);
    waitpid(server, nullptr, 0);
    return 0;
}
