#pragma once
// The thread pools: command tasks and refresh runs on the workers, blocking work (parsing,
// job connections, searches, dialog waits, file writes) on the blocking pool, the commands that
// wait on remote servers on the network pool, and the work on the shared connection on the
// database lane, one thread that takes it in the order it came.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace tidemoor {

class Runtime {
  public:
    explicit Runtime(unsigned workers = 8, unsigned blocking = 32, unsigned network = 16)
        : workers_(workers), blocking_(blocking), network_(network), database_(1) {}
    ~Runtime() { stop(); }

    asio::thread_pool& workers() { return workers_; }
    asio::thread_pool& blocking() { return blocking_; }
    // Commands that wait on a remote server (feed checks, the update, saved media): a server
    // that never answers holds one of these threads until its time-out, and however many such
    // calls wait, they wait here and never for a thread of the others. Calls past the pool's
    // size wait for their turn.
    asio::thread_pool& network() { return network_; }
    // One thread: what is posted here runs one item at a time, first posted first.
    asio::thread_pool& database() { return database_; }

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
    // Runs `f` on the database lane and waits for its result; runs it at once when called
    // from the lane itself. For work that already waits on a blocking thread.
    template <class F>
    auto run_on_database(F&& f) -> std::invoke_result_t<F> {
        if (database_.get_executor().running_in_this_thread()) return std::forward<F>(f)();
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        // 0 queued, 1 started, 2 given up: the lane never runs work whose caller has left.
        auto phase = std::make_shared<std::atomic<int>>(0);
        auto fut = task->get_future();
        asio::post(database_, [task, phase] {
            int queued = 0;
            if (phase->compare_exchange_strong(queued, 1)) (*task)();
        });
        // A stopped lane never starts what is still queued: say so instead of waiting for ever.
        while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            int queued = 0;
            if (stopped_.load() && phase->compare_exchange_strong(queued, 2))
                throw std::runtime_error("programma in chiusura");
        }
        return fut.get();
    }
    // Stops the pools: queued work is dropped, running work finishes.
    void stop() {
        stopped_.store(true);
        workers_.stop();
        blocking_.stop();
        network_.stop();
        database_.stop();
    }
    void join() {
        workers_.join();
        blocking_.join();
        network_.join();
        database_.join();
    }

  private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
    asio::thread_pool network_;
    asio::thread_pool database_;
    std::atomic<bool> stopped_{false};
};

}  // namespace tidemoor
