#pragma once
// Reads columns of a result row by name, with the type checks that the article readers share:
// integers must be integers, texts may be NULL (read as the empty text) or blobs (read as
// repaired text) but nothing else.
#include <cstdint>
#include <string>
#include <string_view>

#include "repo/db.hpp"

namespace tidemoor::repo {

// The index of the column called `name` (ASCII case-insensitively), or an error naming it.
DbResult<int> column_index(const Stmt& st, std::string_view name);
// An INTEGER value; NULL, REAL, TEXT and BLOB are errors.
DbResult<int64_t> read_integer(const Stmt& st, int col);
// A TEXT value as stored (its bytes unchecked), NULL as the empty text, a BLOB as its bytes
// repaired into UTF-8; numbers are errors.
DbResult<std::string> read_optional_text(const Stmt& st, int col);
// The same into `out`, whose allocation is reused: for readers of many rows.
DbResult<void> read_optional_text_into(const Stmt& st, int col, std::string& out);
// A TEXT value, or a BLOB read as above; NULL and numbers are errors.
DbResult<std::string> read_text(const Stmt& st, int col);
// The reads by column name.
DbResult<int64_t> read_integer(const Stmt& st, std::string_view name);
DbResult<std::string> read_optional_text(const Stmt& st, std::string_view name);
DbResult<std::string> read_text(const Stmt& st, std::string_view name);

}  // namespace tidemoor::repo
