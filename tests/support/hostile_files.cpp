/*
 * Makes files a reader could hang on and runs commands against them on a second thread, so that a
 * hang becomes a recorded failure. After ten seconds call_without_waiting repeats `unblock` every
 * 50 ms until the answer comes, then joins the thread.
 */
#include "support/hostile_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace tidemoor::testing {

namespace fs = std::filesystem;

void make_fifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void make_sparse(const fs::path& path, std::uintmax_t bytes) {
    fs::create_directories(path.parent_path());
    write_file(path, "<opml><body>");
    fs::resize_file(path, bytes);
}

void release_fifo(const fs::path& fifo) {
    // With O_NONBLOCK the open fails at once when no reader has the pipe open, instead of waiting
    // for one.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

CmdResult call_without_waiting(TestApp& app, std::string_view name, const json& args,
                               const std::function<void()>& unblock) {
    std::packaged_task<CmdResult()> task([&] { return app.call(name, args); });
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " " << args.dump() << " waited on the file";
        // Repeated because one release may come before the command has opened the pipe.
        while (unblock &&
               answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            unblock();
    }
    runner.join();
    return answer.get();
}

}  // namespace tidemoor::testing
