#pragma once
// The test host's connection threads. httplib serves a connection on one thread from its first
// request to its close, and an event stream stays open as long as its page: on a fixed pool,
// 64 open streams took every thread and commands waited behind them. A handler whose answer
// streams hands its thread over to the stream instead: the thread leaves the pool once that
// connection ends, and a new thread takes its place in the pool at once.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tidemoor::testhost {

class ConnectionPool final : public httplib::TaskQueue {
  public:
    ConnectionPool(size_t threads, size_t max_streams);
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

    // Called by a handler on its connection's thread before its answer streams. False when
    // `max_streams` streams are open already, or the pool is shutting down.
    bool hand_over_to_stream();
    size_t open_streams() const;

  private:
    void work();
    void join_ended();  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::thread> threads_;
    std::vector<std::thread::id> ended_;  // stream threads that are leaving, not yet joined
    size_t streams_ = 0;
    const size_t max_streams_;
    bool shutdown_ = false;
};

}  // namespace tidemoor::testhost
