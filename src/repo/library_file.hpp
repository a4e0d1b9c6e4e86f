#pragma once
// Other library files: validation, merging into the open library, and replacing it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "repo/db.hpp"

namespace tidemoor::repo {

inline constexpr const char* kInvalidLibrary = "invalid";

// A library file opened read-only (never created, no URI names), with `trusted_schema` off so
// that nothing named in its schema runs with trust. Fails with "invalid" when one of the
// tables `categories`, `feeds` and `articles` is missing, or with the database's text.
DbResult<Db> open_validated_source(const std::string& path);

struct MergeCounts {
    int64_t cats = 0;
    int64_t feeds = 0;
    int64_t arts = 0;
};

// Adds what the library lacks from `source`: categories by exact name, feeds by exact
// address, articles by feed and guid (never one with a tombstone), in one IMMEDIATE
// transaction that is rolled back on any failure.
DbResult<MergeCounts> merge_database(Db& library, Db& source);

// Replaces the library's contents with the file at `source`. Staged: the file is copied into
// a temporary file beside `library_file` with the library's page size, its triggers and views
// are dropped, the schema is created and migrated, `quick_check` and the program's columns are
// checked; only then is it copied into `library` with the online backup. A failure at any
// step leaves the library as it was.
DbResult<void> replace_library(Db& library, const std::string& source,
                               const std::filesystem::path& library_file);

}  // namespace tidemoor::repo
