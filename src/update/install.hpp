#pragma once
// The download of an update into the private download folder, with progress and cancel, its
// signature check and the hand-over of the verified package to the system's installer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "update/check.hpp"
#include "update/settings.hpp"

namespace tidemoor::update {

inline constexpr std::string_view kBadAddress = "indirizzo non valido";
inline constexpr std::string_view kIncomplete = "download incompleto";
inline constexpr std::string_view kAlreadyRunning = "download dell'aggiornamento già in corso";
inline constexpr std::string_view kNotAnnounced =
    "indirizzo diverso da quello dell'aggiornamento annunciato";
inline constexpr std::string_view kTooLarge = "aggiornamento troppo grande";
inline constexpr std::string_view kFolderName = "tidemoor-update";
// Largest signature file read.
inline constexpr size_t kSignatureCap = 64u << 10;

// The process-wide cancel flag of the update download.
std::atomic<bool>& update_cancel();

// When progress is reported: after every 64 KiB since the last report, and at the announced
// size; `finish` is the last report, with the total raised to the received size.
class ProgressGate {
  public:
    static constexpr uint64_t kStep = 65536;
    explicit ProgressGate(uint64_t total) : total_(total) {}
    // Counts a piece; true when {received(), total()} is to be reported now.
    bool add(uint64_t n);
    uint64_t received() const { return received_; }
    uint64_t total() const { return total_; }
    uint64_t final_total() const { return total_ < received_ ? received_ : total_; }

  private:
    uint64_t total_;
    uint64_t received_ = 0;
    uint64_t reported_ = 0;
};

struct InstallContext {
    const net::HttpClient& client;
    const UpdateSettings& settings;
    std::filesystem::path folder;    // the download folder
    std::chrono::seconds stall{60};  // no byte for this long fails the download
    std::function<void(uint64_t received, uint64_t total)> progress;
    // Opens the verified package with the desktop's default handler; the error's text.
    std::function<std::optional<std::string>(const std::string& path)> open;
};

// The download folder: "tidemoor-update" in the user's cache folder.
std::filesystem::path download_folder(const std::filesystem::path& cache_dir);

// The package types handed to the system's installer.
bool is_allowed_package(std::string_view extension);

// The package at `url`, which must be the address `announced` names, for a version later than
// the running one. The signature's trusted comment must name the file and that version (see
// ReleaseComment); a package that fails any check is removed before it gets its final name.
// true: the package was handed over; false: the download was cancelled.
std::expected<bool, std::string> install_update(const InstallContext& ctx, const std::string& url,
                                                const UpdateInfo& announced);

}  // namespace tidemoor::update
