/*
 * Typed reads of result columns that check the storage class first, because SQLite would otherwise
 * convert a mismatched value silently. The readers by name find the index with column_index and
 * pass it to the reader by index, which holds the rules for that type. A mismatch becomes an
 * SQLITE_MISMATCH error built by type_error.
 */
#include "repo/row_reader.hpp"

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

// A REAL in column 2 named "is_read" gives "Invalid column type Real at index: 2, name: is_read".
DbError type_error(const Stmt& st, int col, int type) {
    const char* name = st.column_name(col);
    return DbError{SQLITE_MISMATCH, std::string("Invalid column type ") + type_name(type) +
                                        " at index: " + std::to_string(col) +
                                        ", name: " + (name ? name : "")};
}

}  // namespace

// Scans from the left, so the first of several columns with the same name wins. The scan is
// repeated on each read by name; over many rows, looking the index up once is cheaper.
DbResult<int> column_index(const Stmt& st, std::string_view name) {
    for (int i = 0, n = st.column_count(); i < n; ++i) {
        const char* c = st.column_name(i);
        if (c && text::iequals_ascii(c, name)) return i;
    }
    return std::unexpected(DbError{SQLITE_RANGE, "Invalid column name: " + std::string(name)});
}

// The text "12" is an error here, although SQLite itself would convert it to 12.
DbResult<int64_t> read_integer(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(st, col, type));
    return st.int64(col);
}

DbResult<std::string> read_optional_text(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type == SQLITE_NULL) return std::string();
    // A foreign or crafted library may hold a blob where text belongs: one such value must
    // not make every list fail, so its bytes are read as text, repaired into UTF-8.
    if (type == SQLITE_BLOB) return text::repair_utf8(st.blob(col));
    if (type != SQLITE_TEXT) return std::unexpected(type_error(st, col, type));
    return st.text(col);
}

DbResult<void> read_optional_text_into(const Stmt& st, int col, std::string& out) {
    int type = st.column_type(col);
    if (type == SQLITE_NULL) {
        out.clear();
        return {};
    }
    if (type == SQLITE_BLOB) {
        out = text::repair_utf8(st.blob(col));
        return {};
    }
    if (type != SQLITE_TEXT) return std::unexpected(type_error(st, col, type));
    // The text is fetched before its length, since that call may convert the value and so change
    // the byte count. SQLite owns the pointer until the statement moves on, so the bytes are
    // copied at once; the explicit length keeps embedded NULs.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    out.assign(p ? p : "", p ? static_cast<size_t>(sqlite3_column_bytes(st.raw(), col)) : 0);
    return {};
}

// NULL has no branch of its own and ends in the type error, reported as "Null".
DbResult<std::string> read_text(const Stmt& st, int col) {
    int type = st.column_type(col);
    if (type == SQLITE_BLOB) return text::repair_utf8(st.blob(col));
    if (type != SQLITE_TEXT) return std::unexpected(type_error(st, col, type));
    return st.text(col);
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
