#pragma once
// Which files on disk belong to the open library, and where writes outside the data folder
// record their temporary files.
#include <filesystem>

#include "state/app_state.hpp"

namespace tidemoor {

// Whether writing or removing the library trio at `target` would touch the open library:
// the shared connection's file (when `db` is given) or the one job connections open, with
// their companions, compared by file identity so that no spelling of a path slips through.
bool touches_open_library(const AppState& state, repo::Db* db, const std::filesystem::path& target);

// The data folder's registry of temporary files written elsewhere (saved media, exported and
// moved library copies; platform::TempClaim), swept at start-up; empty without a data folder.
std::filesystem::path staged_writes_registry(const AppState& state);

}  // namespace tidemoor
