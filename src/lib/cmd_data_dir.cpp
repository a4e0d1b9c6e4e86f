#include "lib/cmd_data_dir.hpp"

#include <filesystem>
#include <string>

#include "lib/library_files.hpp"
#include "platform/files.hpp"
#include "repo/db_copy.hpp"
#include "text/text.hpp"

namespace tidemoor::cmd {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) {
    return text::repair_utf8(p.string());
}

// Copies the open library into `target` without ever destroying before the copy is built: the
// copy is staged beside the target and synced, an existing library there is moved (or linked)
// aside, and only then is the copy renamed into place.
CmdResult copy_library_to(AppState& state, const fs::path& target) {
    if (touches_open_library(state, nullptr, target)) return ok();
    // The copy needs the shared connection: it waits on the database lane like every other
    // command that uses it.
    return state.runtime.run_on_database([&]() -> CmdResult {
        return with_db(state, [&](repo::Db& db) -> CmdResult {
            if (touches_open_library(state, &db, target)) return ok();
            repo::StagedDbCopy copy(target, staged_writes_registry(state));
            if (auto r = copy.write(db); !r) return fail(r.error());
            auto aside = repo::move_db_aside(target);
            if (!aside) return fail(aside.error());
            if (auto r = copy.commit(); !r) {
                // Put the old library back where it was.
                if (!aside->empty()) (void)repo::put_db_back(*aside, target);
                return fail(r.error());
            }
            return ok();
        });
    });
}

}  // namespace

CmdResult data_dir_info(AppState& state, const Args&) {
    const paths::Paths& p = state.paths;
    json j = json::object();
    j["current"] = display(p.resolve_data_dir());
    j["custom"] = text::repair_utf8(p.configured_data_dir());
    j["default"] = display(p.default_base_dir());
    j["portable"] = p.is_portable();
    return ok(std::move(j));
}

CmdResult apply_data_dir(AppState& state, const Args& args) {
    TRY_ARG(custom, args.text("custom"));
    TRY_ARG(copy_db, args.boolean("copyDb"));
    const paths::Paths& p = state.paths;
    // Refused before anything is created or copied.
    if (p.is_portable()) return fail(paths::kPortableRefusal);
    std::string value(text::trim(custom));
    if (value.empty()) {
        if (auto r = p.set_configured_data_dir(""); !r) return fail(r.error());
        return ok();
    }
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return fail(paths::kControlCharsRefusal);
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(value), ec);
    if (ec) return fail(ec.message());
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    if (copy_db)
        if (auto r = copy_library_to(state, folder / repo::kDbFileName); !r) return r;
    // Written last: a failed copy leaves the next start where it was.
    if (auto r = p.set_configured_data_dir(folder.string()); !r) return fail(r.error());
    return ok();
}

}  // namespace tidemoor::cmd
