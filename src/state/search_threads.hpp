#pragma once
// The threads that help a search read its ranges (repo/articles_scan.hpp): their own, so a
// search never holds threads the blocking pool's other work waits for, and at a lower priority
// than the rest of the program, so a search takes the processor time nothing else wants and a
// refresh beside it keeps its pace.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "platform/threads.hpp"

namespace tidemoor {

class SearchThreads {
  public:
    explicit SearchThreads(unsigned count) : idle_(asio::make_work_guard(io_)) {
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                platform::lower_this_thread_priority();
                io_.run();
            });
    }
    SearchThreads(const SearchThreads&) = delete;
    SearchThreads& operator=(const SearchThreads&) = delete;
    // Tasks not started yet are dropped; running ones end first.
    ~SearchThreads() {
        idle_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    void post(std::function<void()> task) { asio::post(io_, std::move(task)); }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // The process's own, made at the first search: with the searching command's own thread,
    // one per core but one (left to the rest of the program: a refresh, the window), 16 at
    // most, and one helper at least.
    static SearchThreads& process() {
        static SearchThreads threads(process_count());
        return threads;
    }
    static unsigned process_count() {
        return std::clamp(std::thread::hardware_concurrency(), 3u, 17u) - 2;
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> idle_;
    std::vector<std::thread> threads_;
};

}  // namespace tidemoor
