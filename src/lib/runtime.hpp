#pragma once
// The thread pools: command tasks and refresh runs on the workers, blocking work (parsing,
// job connections, searches, dialog waits, file writes) on the blocking pool.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <future>
#include <type_traits>

namespace tidemoor {

class Runtime {
public:
    explicit Runtime(unsigned workers = 8, unsigned blocking = 32)
        : workers_(workers), blocking_(blocking) {}
    ~Runtime() { stop(); }

    asio::thread_pool& workers() { return workers_; }
    asio::thread_pool& blocking() { return blocking_; }

    template <class F>
    void spawn(F&& f) {
        asio::post(workers_, std::forward<F>(f));
    }
    // Runs `f` on the blocking pool; the future carries its result.
    template <class F>
    auto spawn_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto fut = task->get_future();
        asio::post(blocking_, [task] { (*task)(); });
        return fut;
    }
    // Stops both pools: queued work is dropped, running work finishes.
    void stop() {
        workers_.stop();
        blocking_.stop();
    }
    void join() {
        workers_.join();
        blocking_.join();
    }

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace tidemoor
