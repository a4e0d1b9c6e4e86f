/*
 * Turns the columns of a SQLite row into checked integers and size-capped texts. A read by name
 * first resolves the column's index and then goes through the read by index, so the type rules
 * stand in one place. That read looks at the storage class before it fetches bytes, because SQLite
 * leaves the class undefined once a value has been converted. Nothing is kept between calls: the
 * statement must stand on a row, and errors come back as values that name the column.
 */
#include "repo/row_reader.hpp"

#include <algorithm>

#include "platform/expected.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

DbError column_type_error(const Stmt& st, int col) {
    return column_type_error(st.column_type(col), col, st.column_name(col));
}

DbError column_type_error(int type, int col, const char* name) {
    return DbError{SQLITE_MISMATCH, std::string("Invalid column type ") + type_name(type) +
                                        " at index: " + std::to_string(col) +
                                        ", name: " + (name ? name : "")};
}

// Repair can change a blob's length, so its stored size does not tell whether the result fits, and
// the cut is tried on each blob. A text is cut only when its stored size passes the cap; a shorter
// one comes back byte for byte.
std::string capped_text(std::string_view bytes, size_t stored_size, bool blob) {
    std::string out = blob ? text::repair_utf8(bytes) : std::string(bytes);
    if (blob || stored_size > kStoredTextCap) text::cut_utf8(out, kStoredTextCap);
    return out;
}

namespace {

// The view borrows SQLite's buffer, which lives until the statement steps, resets or ends. For a
// value of 40 MiB it covers 33554436 bytes, the cap of 33554432 plus four. An empty blob gives a
// null pointer and so an empty view.
std::string_view stored_bytes(const Stmt& st, int col, bool blob) {
    const void* p = blob ? sqlite3_column_blob(st.raw(), col)
                         : static_cast<const void*>(sqlite3_column_text(st.raw(), col));
    // Asked after the pointer: the fetch above may convert the value, and the size must be that of
    // the converted bytes.
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(st.raw(), col));
    // A little past the cap, to see a character that the cut would split.
    return {static_cast<const char*>(p), p ? std::min(n, kStoredTextCap + 4) : 0};
}

std::string capped_column(const Stmt& st, int col, bool blob) {
    return capped_text(stored_bytes(st, col, blob),
                       static_cast<size_t>(sqlite3_column_bytes(st.raw(), col)), blob);
}

}  // namespace

// With duplicate column names the leftmost one wins.
DbResult<int> column_index(const Stmt& st, std::string_view name) {
    for (int i = 0, n = st.column_count(); i < n; ++i) {
        const char* c = st.column_name(i);
        if (c && text::iequals_ascii(c, name)) return i;
    }
    return std::unexpected(DbError{SQLITE_RANGE, "Invalid column name: " + std::string(name)});
}

DbResult<int64_t> read_integer(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(st, col));
    return st.int64(col);
}

DbResult<std::string> read_optional_text(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type == SQLITE_NULL) return std::string();
    // A foreign or crafted library may hold a blob where text belongs: one such value must
    // not make every list fail, so its bytes are read as text, repaired into UTF-8.
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return std::unexpected(column_type_error(st, col));
    return capped_column(st, col, type == SQLITE_BLOB);
}

DbResult<std::string_view> read_optional_text_view(const Stmt& st, int col, std::string& scratch) {
    int type = st.column_type(col);
    if (type == SQLITE_NULL) return std::string_view();
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return std::unexpected(column_type_error(st, col));
    // Within the cap stored_bytes shortens nothing, so the view covers the whole value and
    // `scratch` stays untouched.
    if (type == SQLITE_TEXT &&
        static_cast<size_t>(sqlite3_column_bytes(st.raw(), col)) <= kStoredTextCap)
        return stored_bytes(st, col, false);
    scratch = capped_column(st, col, type == SQLITE_BLOB);
    return std::string_view(scratch);
}

DbResult<std::string> read_text(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return std::unexpected(column_type_error(st, col));
    return capped_column(st, col, type == SQLITE_BLOB);
}

DbResult<int64_t> read_integer(const Stmt& st, std::string_view name) {
    auto col = column_index(st, name);
    if (!col) return pass_error(col);
    return read_integer(st, *col);
}

DbResult<std::string> read_optional_text(const Stmt& st, std::string_view name) {
    auto col = column_index(st, name);
    if (!col) return pass_error(col);
    return read_optional_text(st, *col);
}

DbResult<std::string> read_text(const Stmt& st, std::string_view name) {
    auto col = column_index(st, name);
    if (!col) return pass_error(col);
    return read_text(st, *col);
}

}  // namespace tidemoor::repo
