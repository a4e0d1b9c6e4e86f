#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "platform/expected.hpp"

namespace tidemoor::platform {

namespace fs = std::filesystem;

std::expected<void, std::string> copy_file_replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

std::expected<void, std::string> rename_replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

fs::path temp_path_beside(const fs::path& target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += alphabet[rng() % 36];
    fs::path name = target.filename();
    name += ".tmp-" + suffix;
    return target.parent_path() / name;
}

namespace {

// "<name>.tmp-" and eight of [a-z0-9], then nothing or a SQLite companion suffix.
bool is_temp_of(std::string_view file, std::string_view name) {
    constexpr std::string_view kTag = ".tmp-";
    constexpr size_t kSuffix = 8;
    if (!file.starts_with(name)) return false;
    file.remove_prefix(name.size());
    if (!file.starts_with(kTag)) return false;
    file.remove_prefix(kTag.size());
    if (file.size() < kSuffix) return false;
    for (char c : file.substr(0, kSuffix))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    file.remove_prefix(kSuffix);
    return file.empty() || file == "-journal" || file == "-wal" || file == "-shm";
}

}  // namespace

int remove_stale_temps(const fs::path& dir, std::initializer_list<std::string_view> names,
                       std::chrono::seconds min_age) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string file = entry.path().filename().string();
        bool ours = false;
        for (std::string_view name : names) ours = ours || is_temp_of(file, name);
        // A link or folder of that name is not one of our files.
        if (!ours || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        auto changed = entry.last_write_time(ec);
        if (ec || now - changed < min_age) continue;
        if (fs::remove(entry.path(), ec) && !ec) ++removed;
    }
    return removed;
}

namespace {
std::string errno_text(int err) {
    return std::strerror(err);
}
}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino)};
}

bool same_file(const fs::path& a, const fs::path& b) {
    auto ia = file_identity(a);
    return ia && ia == file_identity(b);
}

std::expected<void, std::string> fsync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(errno_text(err));
    return {};
}

namespace {
// Best effort: some file systems refuse to sync a folder, and the rename itself is done.
void fsync_dir_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
}  // namespace

std::expected<void, std::string> rename_durable(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
    fsync_dir_of(to);
    return {};
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

namespace {

// The file a write of `path` must replace: the end of its chain of symbolic links (a link
// that points nowhere yet names the file to create), so the rename replaces the target and the
// link stays. Nothing when the chain loops.
std::optional<fs::path> final_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return path;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

}  // namespace

bool StagedFile::open() {
    auto target = final_target(target_);
    if (!target) {
        error_ = errno_text(ELOOP);
        return false;
    }
    final_ = std::move(*target);
    // An existing file keeps its permissions: the temporary file gets them before the first
    // byte, so the content is never more exposed than it was. A new file is made as 0644
    // under the umask.
    struct stat st {};
    const bool existing = ::stat(final_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    tmp_ = temp_path_beside(final_);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0644);
    if (fd_ < 0) {
        error_ = errno_text(errno);
        tmp_.clear();
        return false;
    }
    if (existing && ::fchmod(fd_, st.st_mode & 07777) != 0) {
        error_ = errno_text(errno);
        ::close(fd_);
        fd_ = -1;
        ::unlink(tmp_.c_str());
        tmp_.clear();
        return false;
    }
    return true;
}

bool StagedFile::append(const char* p, size_t n) {
    if (fd_ < 0 && !open()) return false;
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            error_ = errno_text(errno);
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::expected<void, std::string> StagedFile::commit() {
    if (fd_ < 0 && !open()) return std::unexpected(error_);  // nothing was written
    if (::fsync(fd_) != 0) return std::unexpected(errno_text(errno));
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return std::unexpected(errno_text(errno));
    if (::rename(tmp_.c_str(), final_.c_str()) != 0) return std::unexpected(errno_text(errno));
    tmp_.clear();
    return {};
}

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view content) {
    StagedFile file(path);
    if (!file.append(content.data(), content.size())) return pass_error(file);
    return file.commit();
}

bool is_folder_of_current_user(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const uid_t me = ::geteuid();
    if (st.st_uid != me || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    struct stat link {};
    if (::lstat(dir.c_str(), &link) != 0) return false;
    return !S_ISLNK(link.st_mode) || link.st_uid == me;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::error_code ec(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

std::expected<std::string, std::string> read_chosen_file(const fs::path& path, size_t max_bytes) {
    auto too_large = [&] {
        return std::unexpected("file troppo grande: il limite è " +
                               std::to_string(max_bytes >> 20) + " MiB");
    };
    // Looked at before opening: opening some devices already does something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(kNotARegularFile);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // What was opened decides: the path may have been replaced since it was looked at.
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(kNotARegularFile);
    if (static_cast<uintmax_t>(st.st_size) > max_bytes) return too_large();
    std::string data;
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (data.size() + static_cast<size_t>(n) > max_bytes) return too_large();
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

std::expected<void, std::string> refuse_irregular_database(const fs::path& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        struct stat st {};
        if (::stat((path.string() + suffix).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return std::unexpected(kNotARegularFile);
    }
    return {};
}

}  // namespace tidemoor::platform
