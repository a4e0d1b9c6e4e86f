/*
 * Accepts connections on a loopback port and holds them open without reading or writing. One
 * thread polls, accepts and stores the descriptors; stop ends that thread and then closes them
 * all.
 */
#include "support/silent_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tidemoor::testing {

SilentServer::SilentServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 1024) != 0)
        throw std::runtime_error("silent server: cannot listen on 127.0.0.1");
    // The bind left the port at 0, so the system chose one; it is read back here for url.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stopping_.load()) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms limit lets the loop notice stopping_ when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            held_.push_back(fd);
            accepted_.fetch_add(1);
        }
    });
}

SilentServer::~SilentServer() {
    stop();
}

std::string SilentServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SilentServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop.
    if (stopping_.exchange(true)) return;
    // Joined before the listening socket is closed, as the thread still polls it.
    thread_.join();
    ::close(listen_fd_);
    std::lock_guard lock(mutex_);
    for (int fd : held_) ::close(fd);
    held_.clear();
}

}  // namespace tidemoor::testing
