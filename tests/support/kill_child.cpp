/*
 * Holds both sides of a kill test: the core a child process builds, and the parent's routine that
 * starts this binary again and kills it at a random moment. The two meet at a pipe on the child's
 * standard output, where "ready" tells the parent that the delay may begin.
 */
#include "support/kill_child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/startup.hpp"

extern char** environ;

namespace tidemoor::testing {

namespace fs = std::filesystem;

ChildCore::ChildCore(const fs::path& root) {
    // Set before open_library, which finds the library through `paths` and so through this
    // environment.
    env.vars["LOCALAPPDATA"] = (root / "appdata").string();
    auto start = open_library(paths);
    auto client = net::HttpClient::build();
    if (!client) std::_Exit(3);
    state = std::make_unique<AppState>(std::move(start.slot), std::move(*client), start.db_file,
                                       paths, host, runtime);
}

void announce_ready() {
    (void)::write(STDOUT_FILENO, "ready\n", 6);
}

void start_and_kill(const std::vector<std::pair<std::string, std::string>>& vars, std::mt19937& rng,
                    int max_ms) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers are taken only once env_text is complete, as a growing vector would move its
    // strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Excludes all tests: a child that gets as far as gtest's main runs none of them.
    std::string filter = "--gtest_filter=-*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // here, not an endless read.
    close(out[1]);
    char buf[8];
    ASSERT_EQ(read(out[0], buf, 6), 6);  // "ready\n"
    close(out[0]);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(1, max_ms)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child ended by itself: " << status;
}

}  // namespace tidemoor::testing
