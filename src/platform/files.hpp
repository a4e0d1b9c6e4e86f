#pragma once
// File operations with the guarantees the callers rely on.
#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tidemoor::platform {

// Copies a file, replacing the target. The error is the system's description.
std::expected<void, std::string> copy_file_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// Renames over an existing target.
std::expected<void, std::string> rename_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Writes the whole file or nothing: temporary file in the same folder, fsync, rename (see
// StagedFile for permissions and symbolic links).
std::expected<void, std::string> atomic_write(const std::filesystem::path& path,
                                              std::string_view content,
                                              const std::filesystem::path& registry = {});

// Reads a whole file. Missing file -> error with errc::no_such_file_or_directory.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

inline constexpr const char* kNotARegularFile = "file non valido: non è un file regolare";

// Reads a whole file that the user chose: only a regular file (symbolic links followed), opened
// without blocking, so a named pipe or a device never holds the reader; more than `max_bytes`
// is refused ("file troppo grande: il limite è N MiB") without being read. Other errors are
// the system's text.
std::expected<std::string, std::string> read_chosen_file(const std::filesystem::path& path,
                                                         size_t max_bytes);

// For a file that another library opens by name (SQLite): kNotARegularFile when the path, or
// its "-journal", "-wal" or "-shm" companion, exists as anything but a regular file (links
// followed), since opening one of those could wait forever. A path that cannot be examined
// passes: the opener reports it in its own words.
std::expected<void, std::string> refuse_irregular_database(const std::filesystem::path& path);

// A fresh unique path beside `target` for a temporary file ("<name>.tmp-XXXXXXXX").
std::filesystem::path temp_path_beside(const std::filesystem::path& target);

// A record, in a folder of records (the registry), of a temporary file being written
// somewhere else, such as beside a file the user chose. The record names the file and stays
// locked (flock) while its writer lives, so that a later process can remove the file of a
// writer that was killed, and never one still being written. Removed with the claim.
class TempClaim {
  public:
    // Records `temp` before it is created; nothing when the registry cannot be written.
    static std::optional<TempClaim> make(const std::filesystem::path& registry,
                                         const std::filesystem::path& temp);
    ~TempClaim();
    TempClaim(TempClaim&& o) noexcept
        : record_(std::move(o.record_)), fd_(std::exchange(o.fd_, -1)) {}
    TempClaim& operator=(TempClaim&& o) noexcept {
        if (this != &o) {
            release();
            record_ = std::move(o.record_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    TempClaim(const TempClaim&) = delete;

  private:
    TempClaim(std::filesystem::path record, int fd) : record_(std::move(record)), fd_(fd) {}
    void release();
    std::filesystem::path record_;
    int fd_ = -1;
};

// Removes the temporary files that the records in `registry` name and whose writers are gone
// (no lock held on the record), with the journal, log and index SQLite may keep beside them
// and with their records; a file is removed only when it is a regular file whose name ends as
// `temp_path_beside` makes them. Answers how many files were removed. Best effort.
int remove_abandoned_temps(const std::filesystem::path& registry);

// A new temporary file beside its target ("<name>.tmp-XXXXXXXX") that this process is writing,
// claimed by a lock that the system drops when the process ends, however it ends: so a file
// of that shape that nobody claims was left by a process that died, and the next write of the
// same target (or the next start, for the data folder) removes it, while one that another
// running instance is writing stays. Creating one first removes such leftovers of the same
// target. The file, with the journal, log and index SQLite may keep beside it, is removed
// when the object ends, unless `keep` was called after it was renamed into place.
//
// With a registry, the file is also recorded there (TempClaim) before it exists, for as long as
// it exists: then the next start removes it wherever it lies if its writer was killed.
class ClaimedTemp {
  public:
    static std::expected<ClaimedTemp, std::string> create(
        const std::filesystem::path& target, unsigned mode = 0644,
        const std::filesystem::path& registry = {});
    ClaimedTemp(ClaimedTemp&& o) noexcept;
    ClaimedTemp& operator=(ClaimedTemp&& o) noexcept;
    ClaimedTemp(const ClaimedTemp&) = delete;
    ClaimedTemp& operator=(const ClaimedTemp&) = delete;
    ~ClaimedTemp();

    const std::filesystem::path& path() const { return path_; }
    // Open for reading and writing; the claim lasts while it is open.
    int fd() const { return fd_; }
    // Renames the file over `to` durably (rename_durable); it is then no longer removed, and
    // the claim ends with the object.
    std::expected<void, std::string> rename_to(const std::filesystem::path& to);

  private:
    ClaimedTemp(std::filesystem::path path, int fd, std::optional<TempClaim> record)
        : path_(std::move(path)), fd_(fd), record_(std::move(record)) {}
    void end();
    std::filesystem::path path_;
    int fd_ = -1;
    std::optional<TempClaim> record_;
};

// Removes from `dir` the temporary files of `ClaimedTemp` (or of an earlier version of the
// program) for one of `names`, with their SQLite companions, that no running process claims.
// Where the file system cannot tell (no locks), only files unchanged for an hour go. Best
// effort; answers how many files were removed.
int remove_stale_temps(const std::filesystem::path& dir,
                       std::initializer_list<std::string_view> names);

// A file written beside its target and renamed over it only once complete (fsync first), so
// that a failed write never leaves a partial file nor destroys the one already there. The
// temporary file is created at the first byte and removed unless committed. An existing file
// keeps its permission bits; a symbolic link stays a link and the file it points to is
// replaced (the temporary file lies beside that file, so the rename stays atomic). With a
// registry, the temporary file is claimed there (TempClaim) for as long as it exists.
class StagedFile {
  public:
    explicit StagedFile(std::filesystem::path target, std::filesystem::path registry = {});
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool append(const char* p, size_t n);
    // The system's text of the failure that made append answer false.
    const std::string& error() const { return error_; }
    std::expected<void, std::string> commit();

  private:
    bool open();
    std::filesystem::path target_;
    std::filesystem::path registry_;
    std::filesystem::path final_;  // target_ with its symbolic links followed
    std::optional<ClaimedTemp> tmp_;
    std::string error_;
};

// True for an existing folder (a link to one counts when the link is the user's too) that
// belongs to the user running the program and that neither its group nor others may write.
bool is_folder_of_current_user(const std::filesystem::path& dir);

// Where a path leads on disk, symlinks followed: two paths name the same file exactly when
// their identities are equal, whatever their spelling (links, "." and "..", hard links).
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// Nothing when the path does not lead to an existing file.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// Whether both paths lead to one existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a written file to the disk. The error is the system's description.
std::expected<void, std::string> fsync_file(const std::filesystem::path& path);
// Renames `from` over `to` and flushes the folder entry, so the rename survives a crash.
std::expected<void, std::string> rename_durable(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

}  // namespace tidemoor::platform
