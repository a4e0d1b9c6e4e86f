#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "platform/expected.hpp"
#include "platform/private_dir.hpp"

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

// Picks a name without creating the file. It stays in the target's folder because a rename is
// atomic only within one file system. For "config.ini" the result looks like
// "config.ini.tmp-k3v9x0ab". Each thread has its own generator, so no lock is needed.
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

std::string errno_text(int err) {
    return std::strerror(err);
}

// "<name>.tmp-" and eight of [a-z0-9], then nothing or a SQLite companion suffix: the length of
// the temporary file's own name, or 0 for another file.
size_t temp_name_length(std::string_view file, std::string_view name) {
    constexpr std::string_view kTag = ".tmp-";
    constexpr size_t kSuffix = 8;
    if (!file.starts_with(name)) return 0;
    std::string_view rest = file.substr(name.size());
    if (!rest.starts_with(kTag)) return 0;
    rest.remove_prefix(kTag.size());
    if (rest.size() < kSuffix) return 0;
    for (char c : rest.substr(0, kSuffix))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    rest.remove_prefix(kSuffix);
    if (!rest.empty() && rest != "-journal" && rest != "-wal" && rest != "-shm") return 0;
    return name.size() + kTag.size() + kSuffix;
}

// The claim: a lock on one byte far past any data, and past the bytes SQLite locks in the
// same files. An open file description's lock (not a process's) so that SQLite closing its own
// descriptor of the file never drops it, and another instance, or another part of this one,
// sees it.
constexpr off_t kClaimByte = off_t{1} << 62;

int set_claim(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kClaimByte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

enum class Claim { Unclaimed, Claimed, Unknown };

// Whether a live process claims the temporary file `path`; when it is unclaimed, the caller
// holds the probe's lock through `fd` (so that no writer claims it meanwhile) and removes it.
Claim probe_claim(const fs::path& path, int& fd) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Claim::Unknown;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Claim::Unknown;
    if (set_claim(fd, F_RDLCK) == 0) return Claim::Unclaimed;
    return errno == EAGAIN || errno == EACCES ? Claim::Claimed : Claim::Unknown;
}

// Whether `path` still names the file open as `fd`.
bool names_file(const fs::path& path, int fd) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

int remove_stale_temps(const fs::path& dir_in, std::initializer_list<std::string_view> names) {
    // Where no lock can tell a live writer from a dead one.
    constexpr std::chrono::hours kUnknownAfter{1};
    const fs::path dir = dir_in.empty() ? fs::path(".") : dir_in;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    // Each temporary file's own name, with the names of its companions found beside it.
    std::map<std::string, std::vector<std::string>> found;
    for (const fs::directory_entry& entry : it) {
        const std::string file = entry.path().filename().string();
        size_t own = 0;
        for (std::string_view name : names)
            if (!own) own = temp_name_length(file, name);
        // A link or folder of that name is not one of our files.
        if (!own || entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
        auto& companions = found[file.substr(0, own)];
        if (file.size() > own) companions.push_back(file);
    }
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    auto remove = [&](const fs::path& p) {
        if (::unlink(p.c_str()) == 0) ++removed;
    };
    for (const auto& [own, companions] : found) {
        const fs::path main = dir / own;
        int fd = -1;
        Claim claim =
            fs::exists(fs::symlink_status(main, ec)) ? probe_claim(main, fd) : Claim::Unclaimed;
        if (claim == Claim::Unknown && fd >= 0) {
            auto changed = fs::last_write_time(main, ec);
            if (!ec && now - changed >= kUnknownAfter) claim = Claim::Unclaimed;
        }
        if (claim == Claim::Unclaimed) {
            // The companions first: the file itself is what a writer would claim.
            for (const auto& c : companions) remove(dir / c);
            if (fd >= 0 && names_file(main, fd)) remove(main);
        }
        if (fd >= 0) ::close(fd);
    }
    return removed;
}

std::expected<ClaimedTemp, std::string> ClaimedTemp::create(const fs::path& target, unsigned mode,
                                                            const fs::path& registry) {
    remove_stale_temps(target.parent_path(), {target.filename().string()});
    for (int attempt = 0;; ++attempt) {
        fs::path path = temp_path_beside(target);
        // Recorded before it exists, so no moment passes in which a kill would leave it
        // unrecorded.
        std::optional<TempClaim> record;
        if (!registry.empty()) record = TempClaim::make(registry, path);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 8) continue;
            return std::unexpected(errno_text(errno));
        }
        ClaimedTemp temp(std::move(path), fd, std::move(record));
        if (set_claim(fd, F_WRLCK) != 0) {
            // A cleaner holds it, having found it before the claim: it removes it.
            if (errno == EAGAIN || errno == EACCES) {
                temp.path_.clear();
                continue;
            }
            // Locks unsupported here: the file goes unclaimed, and only its age protects it.
        }
        // A cleaner may have removed it between its creation and the claim.
        if (!names_file(temp.path_, fd)) {
            temp.path_.clear();
            continue;
        }
        return temp;
    }
}

ClaimedTemp::ClaimedTemp(ClaimedTemp&& o) noexcept
    : path_(std::exchange(o.path_, {})),
      fd_(std::exchange(o.fd_, -1)),
      record_(std::exchange(o.record_, std::nullopt)) {}

ClaimedTemp& ClaimedTemp::operator=(ClaimedTemp&& o) noexcept {
    if (this != &o) {
        end();
        path_ = std::exchange(o.path_, {});
        fd_ = std::exchange(o.fd_, -1);
        record_ = std::exchange(o.record_, std::nullopt);
    }
    return *this;
}

ClaimedTemp::~ClaimedTemp() {
    end();
}

void ClaimedTemp::end() {
    // Removed while still claimed, so no cleaner races the removal.
    if (!path_.empty()) {
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            ::unlink((path_.string() + suffix).c_str());
        ::unlink(path_.c_str());
        path_.clear();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    record_.reset();
}

std::expected<void, std::string> ClaimedTemp::rename_to(const fs::path& to) {
    if (auto r = rename_durable(path_, to); !r) return r;
    path_.clear();
    record_.reset();
    return {};
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino)};
}

bool same_file(const fs::path& a, const fs::path& b) {
    auto ia = file_identity(a);
    // Testing ia first matters: two missing files both give nothing, and those would compare
    // equal.
    return ia && ia == file_identity(b);
}

std::expected<void, std::string> fsync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    int rc = ::fsync(fd);
    // Saved at once, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(errno_text(err));
    return {};
}

namespace {
// Best effort: some file systems refuse to sync a folder, and the rename itself is done.
void fsync_dir_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    // A bare name like "config.ini" has no parent part, and open would fail on an empty path.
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
    if (::flock(fd, LOCK_EX) != 0 || !write_all(fd, fs::absolute(temp, ec).string()) ||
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
            ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // A library copy may have a journal beside it.
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                ::unlink((file.string() + suffix).c_str());
            if (::unlink(file.c_str()) == 0) ++removed;
        }
        ::unlink(entry.path().c_str());
        ::close(fd);
    }
    return removed;
}

StagedFile::StagedFile(fs::path target, fs::path registry)
    : target_(std::move(target)), registry_(std::move(registry)) {}

StagedFile::~StagedFile() = default;

namespace {

// The file a write of `path` must replace: the end of its chain of symbolic links (a link
// that points nowhere yet names the file to create), so the rename replaces the target and the
// link stays. Nothing when the chain loops.
std::optional<fs::path> final_target(fs::path path) {
    // The limit ends a loop of links; a chain of 40 or more is refused too.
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
    auto tmp = ClaimedTemp::create(final_, existing ? 0600 : 0644, registry_);
    if (!tmp) {
        error_ = tmp.error();
        return false;
    }
    if (existing && ::fchmod(tmp->fd(), st.st_mode & 07777) != 0) {
        error_ = errno_text(errno);
        return false;
    }
    tmp_ = std::move(*tmp);
    return true;
}

bool StagedFile::append(const char* p, size_t n) {
    if (!tmp_ && !open()) return false;
    while (n > 0) {
        ssize_t w = ::write(tmp_->fd(), p, n);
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
    if (!tmp_ && !open()) return std::unexpected(error_);  // nothing was written
    if (::fsync(tmp_->fd()) != 0) return std::unexpected(errno_text(errno));
    if (auto r = tmp_->rename_to(final_); !r) return r;
    tmp_.reset();
    return {};
}

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view content,
                                              const fs::path& registry) {
    StagedFile file(path, registry);
    if (!file.append(content.data(), content.size())) return pass_error(file);
    return file.commit();
}

// stat judges the folder behind a link, lstat the link itself. Mode 0755 passes, while 0775 fails
// on the group's write bit.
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
    // The error keeps its code instead of becoming text, because set_configured_data_dir has to
    // tell a missing file from other failures.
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
