#pragma once
// A per-user folder that only its owner can reach, held open so that every file operation in
// it goes through the folder's descriptor (a path swapped for a link afterwards changes
// nothing).
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace tidemoor::platform {

// The user's cache folder: $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::filesystem::path user_cache_dir(const Environment& env);

// A file descriptor closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset();

  private:
    int fd_ = -1;
};

class PrivateDir {
  public:
    // Creates `dir` (mode 0700, parents as needed) or opens the existing one. Refused when it
    // is a symbolic link, not a folder, or not owned by the user; a folder of the user that
    // others can enter is narrowed to 0700.
    static std::expected<PrivateDir, std::string> open(const std::filesystem::path& dir);

    const std::filesystem::path& path() const { return path_; }

    // Removes an old file of that name, then creates a fresh one (exclusive, never following
    // a link), readable and writable by the user only, open for reading and writing.
    std::expected<UniqueFd, std::string> create_file(const std::string& name) const;
    // Removes the file; a missing file is no error.
    std::expected<void, std::string> remove(const std::string& name) const;
    // Renames inside the folder, replacing the target.
    std::expected<void, std::string> rename(const std::string& from, const std::string& to) const;
    // Whether `name` is (still) the file open as `fd`, not a link.
    bool holds(const std::string& name, int fd) const;

  private:
    PrivateDir(std::filesystem::path p, UniqueFd fd) : path_(std::move(p)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    UniqueFd fd_;
};

// Writes all of `data` to `fd`; the system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// Reads `fd` from the start in pieces; `sink` gets each one.
template <class Sink>
std::expected<void, std::string> read_all(int fd, Sink&& sink);

std::string system_error_text(int err);
// Reads up to `size` bytes at `offset`; answers the count (0 at the end) or -1 with errno.
ssize_t read_at(int fd, char* buffer, size_t size, int64_t offset);

template <class Sink>
std::expected<void, std::string> read_all(int fd, Sink&& sink) {
    char buffer[1 << 16];
    int64_t offset = 0;
    for (;;) {
        ssize_t n = read_at(fd, buffer, sizeof buffer, offset);
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) return {};
        sink(std::string_view(buffer, static_cast<size_t>(n)));
        offset += n;
    }
}

}  // namespace tidemoor::platform
