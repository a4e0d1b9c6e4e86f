#pragma once
// Reads columns of a result row by name, with the type checks that the article readers share:
// integers must be integers, texts may be NULL (read as the empty text) or blobs (read as
// repaired text) but nothing else. A text read for the page is at most kStoredTextCap bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "repo/db.hpp"

namespace tidemoor::repo {

// What one stored text may cost a reader: the download cap of a feed. A longer value is cut
// (at a character boundary) to this size.
inline constexpr size_t kStoredTextCap = size_t{32} << 20;

// The error of a value whose storage class the reader does not take, naming the column.
DbError column_type_error(const Stmt& st, int col);
DbError column_type_error(int type, int col, const char* name);
// A stored text (or a blob, repaired) as the page gets it: at most kStoredTextCap bytes of it.
// `bytes` may run a few bytes past the cap, so that a cut inside a character is seen.
std::string capped_text(std::string_view bytes, size_t stored_size, bool blob);
// The index of the column called `name` (ASCII case-insensitively), or an error naming it.
DbResult<int> column_index(const Stmt& st, std::string_view name);
// An INTEGER value; NULL, REAL, TEXT and BLOB are errors.
DbResult<int64_t> read_integer(const Stmt& st, int col);
// A TEXT value as stored (its bytes unchecked), NULL as the empty text, a BLOB as its bytes
// repaired into UTF-8; numbers are errors.
DbResult<std::string> read_optional_text(const Stmt& st, int col);
// The same without a copy when it can: a TEXT value within the cap is the statement's own bytes
// (valid until the statement moves on); a longer one, or a BLOB, is read as above into
// `scratch`, which the view then shows.
DbResult<std::string_view> read_optional_text_view(const Stmt& st, int col, std::string& scratch);
// A TEXT value, or a BLOB read as above; NULL and numbers are errors.
DbResult<std::string> read_text(const Stmt& st, int col);
// The reads by column name.
DbResult<int64_t> read_integer(const Stmt& st, std::string_view name);
DbResult<std::string> read_optional_text(const Stmt& st, std::string_view name);
DbResult<std::string> read_text(const Stmt& st, std::string_view name);

}  // namespace tidemoor::repo
