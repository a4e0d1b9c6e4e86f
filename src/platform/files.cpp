#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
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

namespace {

constexpr std::string_view kClaimSuffix = ".claim";
constexpr std::string_view kNewClaimSuffix = ".claim-new";

std::string random_name() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name;
    for (int i = 0; i < 16; ++i) name += alphabet[rng() % 36];
    return name;
}

// Whether the file name ends as temp_path_beside makes them: ".tmp-" and eight of [a-z0-9].
bool has_temp_suffix(std::string_view file) {
    constexpr std::string_view kTag = ".tmp-";
    constexpr size_t kSuffix = 8;
    if (file.size() <= kTag.size() + kSuffix) return false;
    const std::string_view tail = file.substr(file.size() - kSuffix);
    if (file.substr(file.size() - kSuffix - kTag.size(), kTag.size()) != kTag) return false;
    for (char c : tail)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
}

}  // namespace

std::optional<TempClaim> TempClaim::make(const fs::path& registry, const fs::path& temp) {
    std::error_code ec;
    fs::create_directories(registry, ec);
    const std::string name = random_name();
    // Written under a name of its own first, so a record is never seen without its content.
    const fs::path fresh = registry / (name + std::string(kNewClaimSuffix));
    const fs::path record = registry / (name + std::string(kClaimSuffix));
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX) != 0 || !write_fd(fd, fs::absolute(temp, ec).string()) ||
        ::rename(fresh.c_str(), record.c_str()) != 0) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return std::nullopt;
    }
    return TempClaim(record, fd);
}

TempClaim::~TempClaim() {
    release();
}

void TempClaim::release() {
    if (fd_ < 0) return;
    // Removed while still locked: no sweep can take a record whose file is being dealt with.
    ::unlink(record_.c_str());
    ::close(fd_);
    fd_ = -1;
}

int remove_abandoned_temps(const fs::path& registry) {
    std::error_code ec;
    fs::directory_iterator it(registry, ec);
    if (ec) return 0;
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        const bool record = name.ends_with(kClaimSuffix);
        // A record that never got its name: its writer died between two calls; give it time.
        const bool unnamed = name.ends_with(kNewClaimSuffix);
        if (!record && !unnamed) continue;
        if (unnamed && now - entry.last_write_time(ec) < std::chrono::minutes(1)) continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // Held by a living writer: its file is being written.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string target;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            target.append(buffer, static_cast<size_t>(n));
        const fs::path file(target);
        struct stat st {};
        if (record && file.is_absolute() && has_temp_suffix(file.filename().string()) &&
            ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0)
            ++removed;
        ::unlink(entry.path().c_str());
        ::close(fd);
    }
    return removed;
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    claim_.reset();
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
    // Claimed before it exists, so no moment passes in which a kill would leave it unnamed.
    if (!registry_.empty()) claim_ = TempClaim::make(registry_, tmp_);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0644);
    if (fd_ < 0) {
        error_ = errno_text(errno);
        tmp_.clear();
        claim_.reset();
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
    claim_.reset();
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

}  // namespace tidemoor::platform
