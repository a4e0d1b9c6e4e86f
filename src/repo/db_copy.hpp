#pragma once
// Whole-library copies that never leave a partial file where a library is expected.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "repo/db.hpp"

namespace tidemoor::repo {

// The file and its "-wal" and "-shm" companions.
std::vector<std::filesystem::path> db_trio(const std::filesystem::path& file);

// Whether a file of the trio at `a` is one of the trio at `b`, by file identity.
bool trios_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// A compacted copy of a library ("VACUUM INTO", committed data only) written to a claimed
// temporary file beside `target` (platform::ClaimedTemp), synced, and renamed over the target
// only by `commit`. The temporary file is removed unless committed.
class StagedDbCopy {
  public:
    // With a registry, the temporary file is recorded there too (platform::TempClaim).
    explicit StagedDbCopy(std::filesystem::path target, std::filesystem::path registry = {});
    ~StagedDbCopy();
    StagedDbCopy(const StagedDbCopy&) = delete;
    StagedDbCopy& operator=(const StagedDbCopy&) = delete;

    // The database's error text when the copy fails, the system's when the sync does.
    DbResult<void> write(Db& db);
    // After a successful write.
    std::expected<void, std::string> commit();

  private:
    std::filesystem::path target_;
    std::filesystem::path registry_;
    std::optional<platform::ClaimedTemp> tmp_;
};

// Renames the existing members of the trio at `file` to the trio at `to`: all or, on
// failure, none.
std::expected<void, std::string> rename_db(const std::filesystem::path& file,
                                           const std::filesystem::path& to);

// Renames the library files at `file` (those of its trio that exist) to a free name of the
// form "<stem>-<UTC time stamp>[-n]<extension>" in the same folder, keeping them a trio that
// opens as one library. Either all are moved or, on failure, none; answers the new name of
// the file (empty when nothing was there).
// A file without companions is hard-linked under the new name instead and stays in place.
std::expected<std::filesystem::path, std::string> move_db_aside(const std::filesystem::path& file);
// Undoes move_db_aside: the trio at `aside` goes back to `file`.
std::expected<void, std::string> put_db_back(const std::filesystem::path& aside,
                                             const std::filesystem::path& file);

}  // namespace tidemoor::repo
