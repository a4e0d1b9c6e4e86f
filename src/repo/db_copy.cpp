#include "repo/db_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/expected.hpp"
#include "platform/files.hpp"

namespace tidemoor::repo {

namespace fs = std::filesystem;

std::vector<fs::path> db_trio(const fs::path& file) {
    return {file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")};
}

bool trios_overlap(const fs::path& a, const fs::path& b) {
    auto tb = db_trio(b);
    for (const auto& x : db_trio(a)) {
        auto id = platform::file_identity(x);
        // A file without an identity, such as a missing one, cannot match.
        if (!id) continue;
        for (const auto& y : tb)
            if (platform::file_identity(y) == id) return true;
    }
    return false;
}

StagedDbCopy::StagedDbCopy(fs::path target, fs::path registry)
    : target_(std::move(target)), registry_(std::move(registry)) {}

StagedDbCopy::~StagedDbCopy() = default;

DbResult<void> StagedDbCopy::write(Db& db) {
    tmp_.reset();
    // Created (empty, as VACUUM INTO allows) and claimed here, so that a copy that a killed
    // process left is known for what it is.
    auto tmp = platform::ClaimedTemp::create(target_, 0644, registry_);
    if (!tmp) return std::unexpected(DbError{SQLITE_CANTOPEN, tmp.error()});
    tmp_ = std::move(*tmp);
    auto st = db.prepare("VACUUM INTO ?1");
    if (!st) return pass_error(st);
    st->bind(1, sqlite_file_name(tmp_->path()));
    if (auto r = st->run(); !r) return r;
    if (auto s = platform::fsync_file(tmp_->path()); !s)
        return std::unexpected(DbError{SQLITE_IOERR, s.error()});
    return {};
}

std::expected<void, std::string> StagedDbCopy::commit() {
    if (auto r = tmp_->rename_to(target_); !r) return r;
    tmp_.reset();
    return {};
}

namespace {

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool any_exists(const std::vector<fs::path>& paths) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    for (const auto& p : paths)
        if (fs::exists(fs::symlink_status(p, ec))) return true;
    return false;
}

}  // namespace

std::expected<void, std::string> rename_db(const fs::path& file, const fs::path& to_file) {
    auto from = db_trio(file);
    auto to = db_trio(to_file);
    std::vector<size_t> moved;
    std::error_code ec;
    for (size_t i = 0; i < from.size(); ++i) {
        if (!fs::exists(fs::symlink_status(from[i], ec))) continue;
        if (auto r = platform::rename_durable(from[i], to[i]); !r) {
            // Puts the files already moved back under their old names, ignoring errors, and
            // reports the first failure.
            for (size_t j : moved) (void)platform::rename_durable(to[j], from[j]);
            return r;
        }
        moved.push_back(i);
    }
    return {};
}

std::expected<fs::path, std::string> move_db_aside(const fs::path& file) {
    if (!any_exists(db_trio(file))) return fs::path();
    std::string base = file.stem().string() + "-" + utc_stamp();
    fs::path aside;
    for (int n = 0;; ++n) {
        std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        aside = file.parent_path() / (name + file.extension().string());
        if (!any_exists(db_trio(aside))) break;
    }
    // A lone file (no log, no index) is linked, not moved: the library stays in place until the
    // copy replaces it in one rename, so a process killed in between leaves it where it was.
    std::error_code ec;
    const auto trio = db_trio(file);
    if (!fs::exists(fs::symlink_status(trio[1], ec)) &&
        !fs::exists(fs::symlink_status(trio[2], ec)) && ::link(file.c_str(), aside.c_str()) == 0)
        return aside;
    if (auto r = rename_db(file, aside); !r) return pass_error(r);
    return aside;
}

std::expected<void, std::string> put_db_back(const fs::path& aside, const fs::path& file) {
    // Still linked where it was: only the second name goes.
    if (platform::same_file(aside, file)) {
        if (::unlink(aside.c_str()) != 0) return std::unexpected(std::strerror(errno));
        return {};
    }
    return rename_db(aside, file);
}

}  // namespace tidemoor::repo
