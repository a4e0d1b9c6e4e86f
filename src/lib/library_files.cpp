/*
 * Compares a target with the open library's files and locates the registry of temporary files.
 */
#include "lib/library_files.hpp"

#include "lib/cmd_system.hpp"
#include "repo/db_copy.hpp"

namespace tidemoor {

bool touches_open_library(const AppState& state, repo::Db* db,
                          const std::filesystem::path& target) {
    if (repo::trios_overlap(target, state.db_file)) return true;
    if (db) {
        // SQLite gives null or an empty name for an in-memory or temporary database, which has no
        // file to compare.
        const char* name = sqlite3_db_filename(db->raw(), "main");
        if (name && *name && repo::trios_overlap(target, name)) return true;
    }
    return false;
}

std::filesystem::path staged_writes_registry(const AppState& state) {
    if (state.db_file.empty()) return {};
    return state.db_file.parent_path() / cmd::kSavesRegistry;
}

}  // namespace tidemoor
