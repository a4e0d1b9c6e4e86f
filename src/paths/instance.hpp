#pragma once
// Which running instance a start belongs to: one per data folder, named on the session bus.
#include <filesystem>
#include <string>

#include "paths/data_dir.hpp"

namespace tidemoor::paths {

inline constexpr const char* kApplicationId = "eu.varnholt.Tidemoor";

// kApplicationId for the default data folder; for any other folder (a portable copy, a folder
// named by config.ini) the id with ".h" and eight hex digits of that folder's canonical path,
// so that two libraries may be open at once but never one library twice.
std::string application_id_for(const std::filesystem::path& data_dir,
                               const std::filesystem::path& default_dir);
std::string application_id(const Paths& paths);

}  // namespace tidemoor::paths
