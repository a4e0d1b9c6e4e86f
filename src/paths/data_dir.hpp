#pragma once
// Which folder holds the library: portable marker, config.ini, default and earlier folders.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace tidemoor::paths {

inline constexpr const char* kMakerFolder = "Varnholt";
inline constexpr const char* kProductFolder = "Tidemoor";
inline constexpr const char* kEarlierFolder = "FeedNook";
inline constexpr const char* kConfigIni = "config.ini";
inline constexpr const char* kPortableRefusal =
    "modalità portable: la cartella dei dati non si può cambiare";
inline constexpr const char* kConfigNotUtf8 = "il file non è testo UTF-8, non viene riscritto";
inline constexpr const char* kControlCharsRefusal =
    "cartella non valida: contiene caratteri di controllo";

// The data_dir value of config.ini text by the reading rules ("" when absent).
std::string config_data_dir_from_text(std::string_view text);
// The rewritten config.ini text naming `value` (already trimmed); "" removes every data_dir.
std::string config_text_with_data_dir(std::string_view text, std::string_view value);

// Portable detection for an executable path (canonical or not): the marker folder or nothing.
// The first candidate folder that exists decides; it counts only when it belongs to the
// current user and neither group nor others may write it.
std::optional<std::filesystem::path> detect_portable(const std::filesystem::path& exe);

// The folder rules of one process. The portable decision is taken once per object, at its
// first use, from any thread; tests build fresh objects on a fake environment.
class Paths {
  public:
    explicit Paths(const platform::Environment& env,
                   std::optional<std::filesystem::path> forced_portable = std::nullopt)
        : env_(env), forced_portable_(std::move(forced_portable)) {}

    std::optional<std::filesystem::path> portable_dir() const;
    bool is_portable() const { return portable_dir().has_value(); }
    std::filesystem::path local_app_data() const;
    std::filesystem::path maker_dir() const { return local_app_data() / kMakerFolder; }
    std::filesystem::path default_base_dir() const { return maker_dir() / kProductFolder; }
    std::filesystem::path earlier_dir() const { return maker_dir() / kEarlierFolder; }
    std::filesystem::path base_dir() const;
    std::filesystem::path config_ini_path() const { return base_dir() / kConfigIni; }

    std::string configured_data_dir() const;
    std::filesystem::path resolve_data_dir() const;
    // Rewrites config.ini so that it names `value`. The file is replaced atomically; a value
    // holding a control character is refused; a relative folder is made absolute first. A file
    // that cannot be read or is not UTF-8 text is left as it is, with an error.
    std::expected<void, std::string> set_configured_data_dir(std::string_view value) const;
    // The one-time copy from the earlier folder (only when not portable).
    void migrate_legacy_folder() const;

    const platform::Environment& env() const { return env_; }

  private:
    const platform::Environment& env_;
    std::optional<std::filesystem::path> forced_portable_;
    mutable std::once_flag portable_once_;
    mutable std::optional<std::filesystem::path> portable_;
};

// Copies a database with its "-wal" and "-shm" companions, creating the target's folder.
std::expected<void, std::string> copy_db(const std::filesystem::path& source,
                                         const std::filesystem::path& target);

// The process-wide rules (on the process environment unless a host installed others).
const Paths& process_paths();
void set_process_paths(const Paths* paths);

}  // namespace tidemoor::paths
