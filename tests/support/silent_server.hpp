#pragma once
// A server on 127.0.0.1 that takes every connection and never answers: each request waits
// there until its own time-out, or until the server stops and closes what it holds.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidemoor::testing {

class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Connections taken so far.
    size_t accepted() const { return accepted_.load(); }
    // Closes every held connection and stops taking new ones: the waiting requests fail now.
    void stop();

  private:
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace tidemoor::testing
