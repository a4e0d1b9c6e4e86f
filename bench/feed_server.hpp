/*
 * Spawns the feed server with one pipe on its standard input and one on its standard output, and
 * learns its port from the first line it prints. start_feed_server returns a FeedServer whose open
 * to_child end keeps the server running. stop_feed_server closes that end, then waits for the
 * process so that it leaves no zombie. A failure at any step of the start ends the whole benchmark
 * with exit code 2.
 */
#pragma once
// Starts bench_refresh_server, the loopback feed server, as a process of its own.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

struct FeedServer {
    pid_t pid = -1;
    int to_child = -1;
    int port = 0;
};

inline FeedServer start_feed_server(const std::string& exe, int feeds, int items,
                                    int latency_ms = 0) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::string f = std::to_string(feeds), i = std::to_string(items),
                l = std::to_string(latency_ms);
    char* args[] = {const_cast<char*>(exe.c_str()), f.data(), i.data(), l.data(), nullptr};
    FeedServer s;
    if (posix_spawn(&s.pid, exe.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", exe.c_str());
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    // The parent's copy of the write end must go before the read loop: while it stays open, a
    // server that dies without printing would never give end of file here.
    close(out_pipe[1]);
    s.to_child = in_pipe[1];
    std::string line;
    char c;
    while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    close(out_pipe[0]);
    // An empty or non-numeric line gives 0, which the check below takes as a failed start.
    s.port = std::atoi(line.c_str());
    if (s.port <= 0) {
        std::fprintf(stderr, "the server did not start\n");
        std::exit(2);
    }
    return s;
}

inline void stop_feed_server(FeedServer& s) {
    close(s.to_child);  // the server ends when its input closes
    int status = 0;
    waitpid(s.pid, &status, 0);
}
