#include "connection_pool.hpp"

#include <algorithm>

namespace tidemoor::testhost {

namespace {

// Set on a thread whose connection became a stream: it ends with that connection.
thread_local bool streaming = false;

}  // namespace

ConnectionPool::ConnectionPool(size_t threads, size_t max_streams) : max_streams_(max_streams) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

void ConnectionPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ConnectionPool::shutdown() {
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        threads.swap(threads_);
    }
    cv_.notify_all();
    // Streams end too: httplib stops writing them once the server stops.
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

bool ConnectionPool::hand_over_to_stream() {
    std::lock_guard lock(mutex_);
    if (shutdown_ || streams_ >= max_streams_) return false;
    ++streams_;
    streaming = true;
    join_ended();
    threads_.emplace_back([this] { work(); });
    return true;
}

size_t ConnectionPool::open_streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

void ConnectionPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        if (streaming) {
            std::lock_guard lock(mutex_);
            --streams_;
            ended_.push_back(std::this_thread::get_id());
            return;
        }
    }
}

void ConnectionPool::join_ended() {
    for (auto it = threads_.begin(); it != threads_.end() && !ended_.empty();) {
        auto e = std::find(ended_.begin(), ended_.end(), it->get_id());
        if (e == ended_.end()) {
            ++it;
            continue;
        }
        // It has left its loop and holds nothing of ours: the join only waits for its exit.
        it->join();
        ended_.erase(e);
        it = threads_.erase(it);
    }
}

}  // namespace tidemoor::testhost
