// verify_feed and discover_feeds driven from outside, through tidemoor-testhost pointed at
// loopback servers for the web sites, the video site and the video API.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "lib/host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

// POSIX leaves it to the program to declare this. Passing it to posix_spawn gives the child the
// environment of the test.
extern char** environ;

using namespace tidemoor;
using namespace tidemoor::testing;

namespace {

constexpr const char* kId = "UCabcdefghijklmnopqrstuv";

// Owns one running test host: the constructor starts it and waits for its port, the destructor
// stops it. The constructor throws nothing for a failed start; port() then stays 0, and a test has
// to check that before it calls invoke.
class TestHostProcess {
public:
    explicit TestHostProcess(const std::vector<std::string>& extra) {
        // Port 0 lets the system choose, which is why the real port must be read from the child's
        // output.
        std::vector<std::string> args = {TIDEMOOR_TESTHOST_BIN, "--port", "0", "--data-dir",
                                         dir_.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Holds pointers into the strings of args, so args must not change or go away before the
        // spawn. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // Leaves the pid and the descriptor at -1, so the destructor has nothing to stop or close.
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn returns an error number and may leave the pid undefined on failure; -1 keeps
        // the destructor from signalling some other process.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end, otherwise read would not report end
        // of file when the child exits early.
        close(out[1]);
        stdout_ = out[0];
        // The one line it prints once it listens.
        std::string seen;
        std::smatch m;
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !std::regex_search(seen, m, listening) &&
               std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 200 ms, so the 20 second deadline is looked at even while the
            // child prints nothing.
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        // The loop can also end at the deadline or at end of file, so the search is made once more
        // to tell whether the line was seen.
        if (std::regex_search(seen, m, listening)) port_ = std::stoi(m[1]);
    }
    // The child is asked to stop and then waited for before members are destroyed, so the data
    // directory is removed after the process that uses it has gone. The wait also keeps it from
    // lingering as a zombie.
    ~TestHostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    int port() const { return port_; }

    // The envelope {ok} or {err} of one command.
    json invoke(const std::string& cmd, const json& args) {
        httplib::Client client("127.0.0.1", port_);
        // One command can stand for several requests made by the host, so the client waits up to
        // 60 seconds for the answer.
        client.set_read_timeout(60, 0);
        json body = {{"cmd", cmd}, {"args", args}};
        auto res = client.Post("/invoke", body.dump(), "application/json");
        // A plain JSON string equals none of the expected objects, so a lost connection shows up
        // as a readable mismatch. Likewise the parse below gives a discarded value for bad JSON
        // and does not throw.
        if (!res) return json("no answer");
        return json::parse(res->body, nullptr, false);
    }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
};

}  // namespace

TEST(FeedCheckThroughTestHost, VerifiesAndDiscoversAgainstLoopbackServices) {
    // Declared before the host, so they are destroyed after it and still answer while the process
    // shuts down.
    TestServer site, video, api;
    site.route("/feed.xml",
               "<rss version=\"2.0\"><channel><title>Site news</title><item><guid>1</guid></item>"
               "</channel></rss>",
               "application/rss+xml");
    site.route("/", R"(<link rel="alternate" type="application/rss+xml" title="News" href="/feed.xml">)",
               "text/html");
    video.route("/@chan", std::string("<title>Chan - YouTube</title>") +
                              R"(<link rel="canonical" href="/channel/)" + kId + R"(">)",
                "text/html");
    video.route("/feeds/videos.xml",
                R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Videos</title>)"
                R"(<entry><id>a</id></entry><entry><id>b</id></entry></feed>)",
                "application/atom+xml");
    // Answers for a handle whose page is not routed, so the id can come from here alone.
    api.route("/api/v1/channels/@quiet", json{{"authorId", kId}}.dump(), "application/json");

    TestHostProcess host({"--video-site", video.url(""), "--video-api", api.url("")});
    ASSERT_GT(host.port(), 0);
    const std::string feed = video.url("/feeds/videos.xml?channel_id=") + kId;

    // The blanks around the address are dropped. resolvedUrl stays empty because the address given
    // is already that of the feed.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", " " + site.url("/feed.xml") + " "}}),
              json::parse(R"({"ok":{"status":"valid","title":"Site news","count":1,"message":"",)"
                          R"("feedType":"rss","resolvedUrl":""}})"));
    // The title is the channel name from the page, "Chan", although the feed calls itself
    // "Videos"; the count of 2 comes from the feed's entries.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@chan")}}),
              json({{"ok", {{"status", "youtube"}, {"title", "Chan"}, {"count", 2}, {"message", ""},
                            {"feedType", "rss"}, {"resolvedUrl", feed}}}}));
    // The page names nothing: the handle goes to the API instance given on the command line.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@quiet")}}),
              json({{"ok", {{"status", "youtube"}, {"title", "Videos"}, {"count", 2}, {"message", ""},
                            {"feedType", "rss"}, {"resolvedUrl", feed}}}}));
    // Neither the page nor the API knows this handle. The failure is a status inside "ok", not an
    // "err" envelope.
    EXPECT_EQ(host.invoke("verify_feed", {{"url", video.url("/@nobody")}}),
              json({{"ok", {{"status", "youtube_failed"}, {"title", ""}, {"count", 0}, {"message", ""},
                            {"feedType", "rss"}, {"resolvedUrl", ""}}}}));

    // The extra pair of braces makes an array with one object; without it the expected value would
    // be the object itself.
    EXPECT_EQ(host.invoke("discover_feeds", {{"url", site.url("/")}}),
              json({{"ok", {{{"url", site.url("/feed.xml")}, {"label", "News"}, {"kind", "html"}}}}}));
    EXPECT_EQ(host.invoke("discover_feeds", {{"url", video.url("/@chan")}}),
              json({{"ok", {{{"url", feed}, {"label", "YouTube RSS \xE2\x80\x94 Chan"}, {"kind", "youtube"}}}}}));
    // Discovery puts the feed address in the label where verify_feed gave "Videos" for the same
    // handle: with no channel name, it does not use the feed's title.
    EXPECT_EQ(host.invoke("discover_feeds", {{"url", video.url("/@quiet")}}),
              json({{"ok", {{{"url", feed}, {"label", "YouTube RSS (" + feed + ")"}, {"kind", "youtube"}}}}}));
    // Once for verify_feed and once for discover_feeds, so the answer is not carried over from one
    // command to the other. The unknown handle was asked about in one command, hence 1.
    EXPECT_EQ(api.hits("/api/v1/channels/@quiet"), 2u);
    EXPECT_EQ(api.hits("/api/v1/channels/@nobody"), 1u);
}
