/*
 * Opens or creates a folder, checks that it belongs to the effective user, takes all group and
 * other permissions away and keeps its descriptor. Creating, removing, renaming and checking
 * entries then go through that descriptor, so they stay in the folder that was checked even if its
 * path is later renamed or replaced. The stored path only words the errors of these methods.
 */
#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/expected.hpp"

namespace tidemoor::platform {

namespace fs = std::filesystem;

fs::path user_cache_dir(const Environment& env) {
    auto cache = env.get("XDG_CACHE_HOME");
    // A relative value counts as unset; without HOME either, the answer is "./.cache".
    if (cache && !cache->empty() && cache->front() == '/') return *cache;
    auto home = env.get("HOME");
    return fs::path(home && !home->empty() ? *home : ".") / ".cache";
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string system_error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Leaves the file position alone and may return fewer bytes than asked, so callers must look at
// the count.
ssize_t read_at(int fd, char* buffer, size_t size, int64_t offset) {
    for (;;) {
        ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::expected<PrivateDir, std::string> PrivateDir::open(const fs::path& dir) {
    auto failure = [&](const std::string& why) {
        return std::unexpected(dir.string() + ": " + why);
    };
    std::error_code ec;
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return failure(ec.message());
    }
    // An existing entry is accepted here because the checks below decide whether it will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return failure(system_error_text(errno));
    struct stat link_info {};
    if (::lstat(dir.c_str(), &link_info) != 0) return failure(system_error_text(errno));
    if (S_ISLNK(link_info.st_mode)) return failure("la cartella è un collegamento simbolico");
    // O_NOFOLLOW still refuses a link put there after the lstat above.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(system_error_text(errno));
    UniqueFd held(fd);
    struct stat info {};
    // Examines the opened folder itself, not whatever the path names by now.
    if (::fstat(fd, &info) != 0) return failure(system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return failure("non è una cartella");
    if (info.st_uid != ::geteuid()) return failure("la cartella non appartiene all'utente");
    // Mode 0755 leaves 055 under the mask and is narrowed to 0700; 0700 leaves 0 and stays.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return failure(system_error_text(errno));
    return PrivateDir(dir, std::move(held));
}

std::expected<UniqueFd, std::string> PrivateDir::create_file(const std::string& name) const {
    // O_EXCL below fails on an existing name, so the old entry goes first.
    if (auto r = remove(name); !r) return pass_error(r);
    int fd =
        ::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected((path_ / name).string() + ": " + system_error_text(errno));
    return UniqueFd(fd);
}

std::expected<void, std::string> PrivateDir::remove(const std::string& name) const {
    // An entry already missing counts as removed.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected((path_ / name).string() + ": " + system_error_text(errno));
    return {};
}

std::expected<void, std::string> PrivateDir::rename(const std::string& from,
                                                    const std::string& to) const {
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
        return std::unexpected((path_ / to).string() + ": " + system_error_text(errno));
    return {};
}

// True while the name still leads to the very file open as fd; a symbolic link or a failed stat
// answers false.
bool PrivateDir::holds(const std::string& name, int fd) const {
    struct stat by_name {
    }, by_fd{};
    if (::fstatat(fd_.get(), name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::fstat(fd, &by_fd) != 0) return false;
    return S_ISREG(by_name.st_mode) && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

}  // namespace tidemoor::platform
