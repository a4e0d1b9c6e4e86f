/*
 * Decides which folder holds the library and keeps that choice in config.ini. A portable folder
 * found near the program wins over the data_dir entry of the [paths] section, which in turn wins
 * over the default folder. The text functions work on plain strings, and Paths applies them to the
 * file on disk. Migration stages copies of the earlier folder's files and renames them into the
 * default folder, so it has to run before anything creates a database or config.ini there.
 */
#include "paths/data_dir.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/files.hpp"
#include "text/text.hpp"

namespace tidemoor::paths {

namespace fs = std::filesystem;
using text::iequals_ascii;
using text::split_lines;
using text::trim;

namespace {

bool is_header(std::string_view trimmed) {
    // The length test comes first because front and back need a character: the rewriting loop
    // passes blank lines too.
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool header_is_paths(std::string_view trimmed) {
    return iequals_ascii(trim(trimmed.substr(1, trimmed.size() - 2)), "paths");
}

// For a "key = value" or "key: value" line: the key and the value, trimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
    // Only the first separator splits, so "data_dir = C:/feeds" is cut at "=" and the value keeps
    // its colon.
    size_t at = line.find_first_of("=:");
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{trim(line.substr(0, at)), trim(line.substr(at + 1))};
}

}  // namespace

std::string config_data_dir_from_text(std::string_view content) {
    if (!text::is_valid_utf8(content)) return {};
    bool in_paths = false;
    for (std::string_view raw : split_lines(content)) {
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (is_header(line)) {
            in_paths = header_is_paths(line);
            continue;
        }
        if (!in_paths) continue;
        // The first data_dir under a [paths] header decides, even when its value is empty. A later
        // [paths] section is still searched when the earlier one has no such key.
        if (auto kv = split_key(line); kv && iequals_ascii(kv->first, "data_dir"))
            return std::string(kv->second);
    }
    return {};
}

// Copies the text line by line, putting the value in place of the first data_dir under [paths] and
// dropping further ones. Comments pass through unchanged: "#data_dir = /a" has the key
// "#data_dir", which does not match. With the value "/b", the lines "[paths]" and "[ui]" become
// "[paths]", "data_dir = /b" and "[ui]".
std::string config_text_with_data_dir(std::string_view content, std::string_view value) {
    std::vector<std::string> out;
    bool in_paths = false, written = false, seen = false;
    const std::string value_line = "data_dir = " + std::string(value);
    for (std::string_view raw : split_lines(content)) {
        std::string_view line = trim(raw);
        if (is_header(line)) {
            // The [paths] section ends here without the key, so the value goes in before this
            // header; after it, the line would belong to another section.
            if (in_paths && !written && !value.empty()) {
                out.push_back(value_line);
                written = true;
            }
            out.emplace_back(raw);
            in_paths = header_is_paths(line);
            if (in_paths) seen = true;
            continue;
        }
        if (in_paths) {
            if (auto kv = split_key(line); kv && iequals_ascii(kv->first, "data_dir")) {
                // An empty value removes the line; once the value is written, a further data_dir
                // is a duplicate.
                if (value.empty() || written) continue;
                out.push_back(value_line);
                written = true;
                continue;
            }
        }
        out.emplace_back(raw);
    }
    if (!value.empty() && !written) {
        // If [paths] was seen but nothing written, that section is still open at the end, since a
        // later header would have triggered the write above. The value can then simply follow.
        if (!seen) {
            if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
            out.emplace_back("[paths]");
        }
        out.push_back(value_line);
    }
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) joined += '\n';
        joined += out[i];
    }
    joined += '\n';
    return joined;
}

std::optional<fs::path> detect_portable(const fs::path& exe_in) {
    std::error_code ec;
    // Links are resolved so that a program started through one looks beside the real file.
    fs::path exe = fs::canonical(exe_in, ec);
    if (ec) exe = exe_in;
    fs::path dir = exe.parent_path();
    if (dir.empty() || dir == exe) return std::nullopt;
    std::vector<fs::path> candidates{dir / "portable"};
    // Climbs to the nearest folder named like "Foo.app" and adds the "portable" beside it. For
    // /opt/Foo.app/bin/foo the candidates are /opt/Foo.app/bin/portable, then /opt/portable.
    for (fs::path p = dir;; p = p.parent_path()) {
        std::string name = p.filename().string();
        size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app") {
            if (p.has_parent_path() && p.parent_path() != p)
                candidates.push_back(p.parent_path() / "portable");
            break;
        }
        if (!p.has_parent_path() || p.parent_path() == p) break;
    }
    for (const auto& c : candidates) {
        if (!fs::is_directory(c, ec)) continue;
        // The base holds the library and the webview's profile: a folder that another user
        // made or may write (say a "portable" under /tmp beside a .app folder) would hand them
        // both, so the program starts installed instead.
        if (!platform::is_folder_of_current_user(c)) return std::nullopt;
        return c;
    }
    return std::nullopt;
}

std::optional<fs::path> Paths::portable_dir() const {
    // Concurrent first callers wait for one result, and portable_ does not change afterwards, so
    // reading it needs no lock. A portable folder created later goes unnoticed by this object.
    std::call_once(portable_once_, [this] {
        if (forced_portable_) {
            portable_ = forced_portable_;
            return;
        }
        if (auto exe = env_.executable_path()) portable_ = detect_portable(*exe);
    });
    return portable_;
}

fs::path Paths::local_app_data() const {
    return platform::local_app_data(env_);
}

fs::path Paths::base_dir() const {
    if (auto p = portable_dir()) return *p;
    return default_base_dir();
}

std::string Paths::configured_data_dir() const {
    if (is_portable()) return {};
    auto content = platform::read_file(config_ini_path());
    if (!content) return {};
    return config_data_dir_from_text(*content);
}

fs::path Paths::resolve_data_dir() const {
    if (auto p = portable_dir()) return *p / "db";
    std::string configured = configured_data_dir();
    if (!configured.empty()) {
        std::error_code ec;
        fs::path p(configured);
        // A regular file cannot serve as the data folder, so the default takes over. A folder that
        // does not exist yet is returned as named.
        if (fs::is_regular_file(p, ec)) return default_base_dir();
        return p;
    }
    return default_base_dir();
}

std::expected<void, std::string> Paths::set_configured_data_dir(std::string_view raw) const {
    if (is_portable()) return std::unexpected(std::string(kPortableRefusal));
    std::string value(trim(raw));
    // A line break inside the value would start a new line in config.ini. The bytes are read as
    // unsigned because UTF-8 bytes from 0x80 up could otherwise be negative and fall below 0x20.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return std::unexpected(std::string(kControlCharsRefusal));
    if (!value.empty()) {
        std::error_code ec;
        // Resolved against the current directory now, because a later start may run from another
        // one.
        fs::path abs = fs::absolute(fs::path(value), ec);
        if (ec) return std::unexpected(ec.message());
        value = abs.string();
    }
    std::string content;
    // A missing file counts as empty text. Any other read error stops here, or the rewrite would
    // replace content that was never seen.
    if (auto r = platform::read_file(config_ini_path()); r) {
        content = std::move(*r);
    } else if (r.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(config_ini_path().string() + ": " + r.error().message());
    }
    // Rewriting a file that is not UTF-8 text would empty its other sections.
    if (!text::is_valid_utf8(content))
        return std::unexpected(config_ini_path().string() + ": " + kConfigNotUtf8);
    std::string updated = config_text_with_data_dir(content, value);
    std::error_code ec;
    // Not being portable, config.ini lies in the default folder, which may not exist on a first
    // run.
    fs::create_directories(default_base_dir(), ec);
    if (ec) return std::unexpected(ec.message());
    return platform::atomic_write(config_ini_path(), updated);
}

std::expected<void, std::string> copy_db(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(ec.message());
    }
    if (auto r = platform::copy_file_replace(source, target); !r) return r;
    // SQLite may hold committed changes in "-wal" that are not yet in the database file, so the
    // companions travel with it. Either may be absent.
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path from = source.string() + suffix;
        if (!fs::is_regular_file(from, ec)) continue;
        if (auto r = platform::copy_file_replace(from, target.string() + suffix); !r) return r;
    }
    return {};
}

void Paths::migrate_legacy_folder() const {
    std::error_code ec;
    const fs::path earlier = earlier_dir();
    const fs::path target = default_base_dir();
    if (!fs::is_directory(earlier, ec)) return;
    if (fs::equivalent(earlier, target, ec) ||
        earlier.lexically_normal() == target.lexically_normal())
        return;
    // The status of the link itself is asked for, so a link that points nowhere still counts as
    // present.
    auto present = [](const fs::path& p) {
        std::error_code e;
        return fs::symlink_status(p, e).type() != fs::file_type::not_found && !e;
    };
    if (present(target / kConfigIni) || present(target / "feed_nook.db")) return;

    // Every file goes to a temporary name first and is renamed only when all copies
    // succeeded; on failure the copies are removed, so the next start tries again instead
    // of keeping half a library.
    struct Pending {
        platform::ClaimedTemp tmp;
        fs::path final_path;
    };
    std::vector<Pending> pending;
    auto discard = [&] { pending.clear(); };
    auto stage = [&](const fs::path& from, const fs::path& to) {
        auto tmp = platform::ClaimedTemp::create(to);
        if (!tmp) return false;
        // Listed before the copy starts, so that discard also removes a half-written file:
        // clearing the list destroys each ClaimedTemp, which deletes its file unless it was
        // renamed.
        pending.push_back({std::move(*tmp), to});
        return platform::copy_file_replace(from, pending.back().tmp.path()).has_value();
    };

    bool have_config = fs::is_regular_file(earlier / kConfigIni, ec);
    std::string configured;
    if (have_config) {
        fs::create_directories(target, ec);
        if (ec) return;
        if (!stage(earlier / kConfigIni, target / kConfigIni)) return discard();
        auto text = platform::read_file(pending.back().tmp.path());
        if (text) configured = config_data_dir_from_text(*text);
    }
    const fs::path old_db = earlier / "feed_nook.db";
    // When the copied config.ini names a data folder, the library is looked up there and no
    // database is copied.
    if (configured.empty() && fs::is_regular_file(old_db, ec)) {
        fs::create_directories(target, ec);
        if (ec) return discard();
        const fs::path new_db = target / "feed_nook.db";
        // Companions first, the database and config.ini last: their presence ends the
        // migration for good.
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path from = old_db.string() + suffix;
            if (fs::is_regular_file(from, ec) && !stage(from, new_db.string() + suffix))
                return discard();
        }
        if (!stage(old_db, new_db)) return discard();
        // Moves config.ini from the front to the end: config.ini, -wal, -shm, database becomes
        // -wal, -shm, database, config.ini.
        std::rotate(pending.begin(), pending.begin() + (have_config ? 1 : 0), pending.end());
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        if (!pending[i].tmp.rename_to(pending[i].final_path)) {
            // Files already renamed no longer belong to their ClaimedTemp, so they are removed by
            // their final names; discard handles the rest.
            for (size_t j = 0; j < i; ++j) fs::remove(pending[j].final_path, ec);
            return discard();
        }
    }
}

namespace {
std::atomic<const Paths*> g_paths{nullptr};
}

const Paths& process_paths() {
    if (const Paths* p = g_paths.load()) return *p;
    // Built at the first call that finds nothing installed, and tied to the environment in force
    // then; one set later does not reach it.
    static const Paths system_paths(platform::process_environment());
    return system_paths;
}

// The pointer is borrowed: the object must outlive its use here. Null brings back the system
// rules.
void set_process_paths(const Paths* p) {
    g_paths.store(p);
}

}  // namespace tidemoor::paths
