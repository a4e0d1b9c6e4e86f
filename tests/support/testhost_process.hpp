/*
 * Spawns the host binary on port 0, reads its standard output through a pipe until it announces
 * the port it got, and then talks to it over HTTP. A failed start does not throw: port() stays 0,
 * which a test can check before sending anything. The destructor ends the child and waits for it
 * before the members go, so the data folder is removed only after the process has exited.
 */
#pragma once
// tidemoor-testhost started as a child process on a temporary data folder, for black-box
// tests; stopped with SIGTERM at the end. Header-only: the test binary knows where the host is.
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "state/host.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tidemoor::testing {

class TestHostProcess {
  public:
    explicit TestHostProcess(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {TIDEMOOR_TESTHOST_BIN, "--port", "0", "--data-dir",
                                         dir_.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of args, which must not be changed or resized
        // before the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, read returns 0 once the child has
        // exited, and the loop below stops early instead of running to its deadline.
        close(out[1]);
        stdout_ = out[0];
        // The one line it prints once it listens.
        std::string seen;
        std::smatch m;
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !std::regex_search(seen, m, listening) &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            // Waiting at most 200 ms at a time lets the deadline be checked even while the child
            // prints nothing.
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        if (std::regex_search(seen, m, listening)) port_ = std::stoi(m[1]);
    }
    ~TestHostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Blocks until the child has ended, and collects its exit status so that no zombie
            // remains.
            waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }
    TestHostProcess(const TestHostProcess&) = delete;
    TestHostProcess& operator=(const TestHostProcess&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& data_dir() const { return dir_.path(); }

    // The envelope {ok} or {err} of one command.
    json invoke(const std::string& cmd, const json& args) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        json body = {{"cmd", cmd}, {"args", args}};
        auto res = client.Post("/invoke", body.dump(), "application/json");
        if (!res) return json("no answer");
        // With exceptions off, a body that is not JSON gives a discarded value rather than a
        // throw; a failed request gives the string above instead.
        return json::parse(res->body, nullptr, false);
    }
    // The JSON answer of a GET (the inspection endpoints).
    json get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        auto res = client.Get(path);
        if (!res) return json("no answer");
        return json::parse(res->body, nullptr, false);
    }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
};

}  // namespace tidemoor::testing
