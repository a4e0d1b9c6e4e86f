#include "repo/db_copy.hpp"

#include <unistd.h>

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
        if (!id) continue;
        for (const auto& y : tb)
            if (platform::file_identity(y) == id) return true;
    }
    return false;
}

StagedDbCopy::StagedDbCopy(fs::path target) : target_(std::move(target)) {}

StagedDbCopy::~StagedDbCopy() {
    discard();
}

void StagedDbCopy::discard() {
    if (tmp_.empty()) return;
    // SQLite may leave a journal beside the file it was writing.
    for (const auto& p : db_trio(tmp_)) ::unlink(p.c_str());
    ::unlink((tmp_.string() + "-journal").c_str());
    tmp_.clear();
}

DbResult<void> StagedDbCopy::write(Db& db) {
    discard();
    tmp_ = platform::temp_path_beside(target_);
    auto st = db.prepare("VACUUM INTO ?1");
    if (!st) return pass_error(st);
    st->bind(1, sqlite_file_name(tmp_));
    if (auto r = st->run(); !r) return r;
    if (auto s = platform::fsync_file(tmp_); !s)
        return std::unexpected(DbError{SQLITE_IOERR, s.error()});
    return {};
}

std::expected<void, std::string> StagedDbCopy::commit() {
    if (auto r = platform::rename_durable(tmp_, target_); !r) return r;
    tmp_.clear();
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
    if (auto r = rename_db(file, aside); !r) return pass_error(r);
    return aside;
}

}  // namespace tidemoor::repo
