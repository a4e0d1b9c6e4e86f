#include "repo/library_file.hpp"

#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/expected.hpp"
#include "platform/files.hpp"
#include "repo/db_copy.hpp"
#include "repo/row_reader.hpp"
#include "repo/tree.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace fs = std::filesystem;

#define TRY_DB(var, expr)                                             \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
    auto var = std::move(*var##_r)

namespace {

DbResult<Db> open_plain(const std::string& path, int flags) {
    // A path with a NUL cannot reach SQLite as it is; it would name another file.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(DbError{SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)});
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(sqlite_file_name(path).c_str(), &h, flags, nullptr);
    Db db(h);
    if (rc != SQLITE_OK) {
        DbError e{rc, h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)};
        return std::unexpected(e);
    }
    if (auto r = db.exec("PRAGMA trusted_schema = OFF"); !r) return pass_error(r);
    return db;
}

DbResult<std::set<std::string>> table_names(Db& db) {
    TRY_DB(st, db.prepare("SELECT name FROM sqlite_master WHERE type='table'"));
    std::set<std::string> names;
    for (;;) {
        TRY_DB(row, st.step());
        if (!row) break;
        if (st.column_type(0) == SQLITE_TEXT) names.insert(st.text(0));
    }
    return names;
}

// Lenient reads of a source row whose columns may be missing (an older library).
std::string text_column_or_empty(const Stmt& st, std::string_view name) {
    auto i = column_index(st, name);
    if (!i || st.column_type(*i) != SQLITE_TEXT) return {};
    return st.text(*i);
}

int64_t int_column_or_zero(const Stmt& st, std::string_view name) {
    auto i = column_index(st, name);
    if (!i || st.column_type(*i) != SQLITE_INTEGER) return 0;
    return st.int64(*i);
}

// A source feed's address, strictly: text, or NULL as the empty text; any other storage class
// (a blob included, which other readers take as text) is the type error.
DbResult<std::string> read_address(const Stmt& st) {
    TRY_DB(col, column_index(st, "url"));
    if (st.column_type(col) == SQLITE_BLOB) return std::unexpected(column_type_error(st, col));
    return read_optional_text(st, col);
}

DbResult<std::optional<int64_t>> find_id(Stmt& st, std::string_view key) {
    st.reset();
    st.bind(1, key);
    TRY_DB(row, st.step());
    if (!row) return std::optional<int64_t>();
    TRY_DB(id, read_integer(st, 0));
    return std::optional<int64_t>(id);
}

DbResult<MergeCounts> merge_steps(Db& library, Db& source) {
    MergeCounts counts;
    std::map<int64_t, int64_t> category_map, feed_map;
    TreeAppender append(library);

    TRY_DB(find_category, library.prepare("SELECT id FROM categories WHERE name=?1"));
    TRY_DB(src_categories, source.prepare("SELECT id, name FROM categories ORDER BY position"));
    for (;;) {
        TRY_DB(row, src_categories.step());
        if (!row) break;
        TRY_DB(src_id, read_integer(src_categories, 0));
        TRY_DB(name, read_optional_text(src_categories, 1));
        TRY_DB(existing, find_id(find_category, name));
        int64_t id;
        if (existing) {
            id = *existing;
        } else {
            TRY_DB(created, append.category(name));
            id = created;
            ++counts.cats;
        }
        category_map[src_id] = id;
    }

    TRY_DB(find_feed, library.prepare("SELECT id FROM feeds WHERE url=?1"));
    TRY_DB(src_feeds, source.prepare("SELECT * FROM feeds ORDER BY position"));
    for (;;) {
        TRY_DB(row, src_feeds.step());
        if (!row) break;
        TRY_DB(src_id, read_integer(src_feeds, "id"));
        TRY_DB(src_category, read_integer(src_feeds, "category_id"));
        auto category = category_map.find(src_category);
        if (category == category_map.end()) continue;
        TRY_DB(url, read_address(src_feeds));
        // A feed without an address could never be refreshed, and would claim the empty
        // address for good.
        if (text::trim(url).empty()) continue;
        TRY_DB(existing, find_id(find_feed, url));
        if (existing) {
            feed_map[src_id] = *existing;
            continue;
        }
        std::string title = text_column_or_empty(src_feeds, "title");
        if (title.empty()) title = url;
        const char* type =
            text_column_or_empty(src_feeds, "feed_type") == "sitemap" ? "sitemap" : "rss";
        TRY_DB(id, append.feed(category->second, title, url, type));
        if (auto r = append.feed_details(id, text_column_or_empty(src_feeds, "site_url"),
                                         text_column_or_empty(src_feeds, "description"));
            !r)
            return pass_error(r);
        ++counts.feeds;
        feed_map[src_id] = id;
    }

    TRY_DB(tombstone,
           library.prepare("SELECT 1 FROM deleted_articles WHERE feed_id=?1 AND guid=?2"));
    TRY_DB(insert, library.prepare(
                       "INSERT OR IGNORE INTO articles (feed_id, guid, title, url, author, "
                       "published, summary, content, is_read, is_pinned, highlight_color, "
                       "categories, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                       "?12, ?13)"));
    TRY_DB(src_articles, source.prepare("SELECT * FROM articles"));
    for (;;) {
        TRY_DB(row, src_articles.step());
        if (!row) break;
        TRY_DB(src_feed, read_integer(src_articles, "feed_id"));
        auto feed = feed_map.find(src_feed);
        if (feed == feed_map.end()) continue;
        std::string guid = text_column_or_empty(src_articles, "guid");
        if (guid.empty()) continue;
        tombstone.reset();
        tombstone.bind(1, feed->second).bind(2, guid);
        TRY_DB(deleted, tombstone.step());
        if (deleted) continue;
        insert.reset();
        insert.bind(1, feed->second).bind(2, guid);
        int i = 3;
        for (const char* c : {"title", "url", "author", "published", "summary", "content"})
            insert.bind(i++, text_column_or_empty(src_articles, c));
        insert.bind(i++, int_column_or_zero(src_articles, "is_read"));
        insert.bind(i++, int_column_or_zero(src_articles, "is_pinned"));
        for (const char* c : {"highlight_color", "categories", "tags"})
            insert.bind(i++, text_column_or_empty(src_articles, c));
        if (auto r = insert.run(); !r) return pass_error(r);
        counts.arts += library.changes();
    }
    return counts;
}

struct ProgramColumn {
    std::string name;
    std::string type;  // declared, upper case
    bool nullable = true;
    bool has_default = false;
};
using ProgramSchema = std::map<std::string, std::vector<ProgramColumn>>;

// The columns that the program's own schema gives each of its tables.
DbResult<ProgramSchema> program_schema() {
    TRY_DB(mem, open_plain(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    if (auto r = init_schema(mem); !r) return pass_error(r);
    TRY_DB(names, table_names(mem));
    ProgramSchema out;
    for (const auto& t : names) {
        if (t.starts_with("sqlite_")) continue;
        TRY_DB(st, mem.prepare("SELECT name, upper(type), \"notnull\", dflt_value IS NOT NULL "
                               "FROM pragma_table_info(?1)"));
        st.bind(1, t);
        auto& cols = out[t];
        for (;;) {
            TRY_DB(row, st.step());
            if (!row) break;
            cols.push_back({st.text(0), st.text(1), st.int64(2) == 0, st.int64(3) != 0});
        }
    }
    return out;
}

DbResult<void> check_program_columns(Db& db, const ProgramSchema& schema) {
    for (const auto& [table, cols] : schema) {
        TRY_DB(have, table_columns(db, quote_ident(table)));
        std::set<std::string> lower;
        for (const auto& c : have) lower.insert(text::to_lower_ascii(c));
        for (const auto& c : cols)
            if (!lower.count(text::to_lower_ascii(c.name)))
                return std::unexpected(DbError{
                    SQLITE_ERROR, "libreria non valida: manca la colonna " + table + "." + c.name});
    }
    return {};
}

// The storage classes that the program's readers take from a column: integers strictly, texts
// as text or a blob, data as a blob; NULL only where the program's own schema lets a value be
// missing (no NOT NULL, and for a number no default that the program would have written).
// Empty: not checked.
std::string accepted_classes(const ProgramColumn& c) {
    std::string classes;
    if (c.type == "INTEGER")
        classes = "'integer'";
    else if (c.type == "TEXT")
        classes = "'text', 'blob'";
    else if (c.type == "BLOB")
        classes = "'blob'";
    else
        return {};
    if (c.nullable && (c.type != "INTEGER" || !c.has_default)) classes += ", 'null'";
    return classes;
}

std::string quote_literal(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Every row of every program table holds values that the program can read: one scan a table,
// stopping at the first value that does not fit (typeof() reads no value).
DbResult<void> check_storage_classes(Db& db, const ProgramSchema& schema) {
    for (const auto& [table, cols] : schema) {
        std::string which;
        for (const auto& c : cols) {
            const std::string classes = accepted_classes(c);
            if (classes.empty()) continue;
            which += " WHEN typeof(" + quote_ident(c.name) + ") NOT IN (" + classes + ") THEN " +
                     quote_literal(c.name);
        }
        if (which.empty()) continue;
        TRY_DB(st, db.prepare("SELECT bad FROM (SELECT CASE" + which + " END AS bad FROM " +
                              quote_ident(table) + ") WHERE bad IS NOT NULL LIMIT 1"));
        TRY_DB(row, st.step());
        if (row)
            return std::unexpected(DbError{SQLITE_MISMATCH, "libreria non valida: tipo errato in " +
                                                                table + "." + st.text(0)});
    }
    return {};
}

DbResult<std::vector<std::pair<std::string, std::string>>> schema_rows(Db& db, const char* where) {
    std::vector<std::pair<std::string, std::string>> rows;
    TRY_DB(st, db.prepare(std::string("SELECT type, name FROM sqlite_master WHERE ") + where));
    for (;;) {
        TRY_DB(row, st.step());
        if (!row) break;
        rows.emplace_back(st.text(0), st.text(1));
    }
    return rows;
}

DbResult<void> drop_triggers_and_views(Db& db) {
    TRY_DB(rows, schema_rows(db, "type IN ('trigger', 'view')"));
    for (const auto& [type, name] : rows) {
        std::string sql = std::string("DROP ") + (type == "view" ? "VIEW" : "TRIGGER") +
                          " IF EXISTS " + quote_ident(name);
        if (auto r = db.exec(sql); !r) return r;
    }
    return {};
}

// Virtual tables (tables without pages of their own) run a module's code on every use. Each is
// dropped, its module's own tables with it; one whose module is missing here, or refuses, is
// struck from the schema instead. Answers whether the schema was edited so (the connection
// must then be opened again to see it).
DbResult<bool> drop_virtual_tables(Db& db) {
    TRY_DB(rows, schema_rows(db, "type = 'table' AND rootpage = 0"));
    std::vector<std::string> struck;
    for (const auto& row : rows)
        if (!db.exec("DROP TABLE IF EXISTS " + quote_ident(row.second)))
            struck.push_back(row.second);
    if (struck.empty()) return false;
    if (auto r = db.exec("PRAGMA writable_schema = ON"); !r) return pass_error(r);
    TRY_DB(del,
           db.prepare(
               "DELETE FROM sqlite_master WHERE type = 'table' AND rootpage = 0 AND name = ?1"));
    for (const auto& name : struck) {
        del.reset();
        del.bind(1, name);
        if (auto r = del.run(); !r) return pass_error(r);
    }
    del = Stmt();
    if (auto r = db.exec("PRAGMA writable_schema = OFF"); !r) return pass_error(r);
    return true;
}

DbResult<int64_t> pragma_int(Db& db, const char* sql) {
    TRY_DB(st, db.prepare(sql));
    TRY_DB(row, st.step());
    if (!row) return std::unexpected(DbError{SQLITE_ERROR, std::string(sql) + ": no row"});
    return st.int64(0);
}

// Copies `from` into `to` page by page. A busy destination is waited for twice, 100 ms each.
DbResult<void> backup(Db& to, Db& from) {
    sqlite3_backup* b = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
    if (!b) return pass_error(to);
    int busy = 0;
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(b, 100);
        if (rc == SQLITE_OK) continue;
        if (rc == SQLITE_BUSY && busy++ < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(b);
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
    DbError e = to.error();
    // The destination may hold no error of its own for a failure of the step.
    if (e.code == SQLITE_OK) e = DbError{rc, sqlite3_errstr(rc)};
    return std::unexpected(e);
}

}  // namespace

DbResult<Db> open_validated_source(const std::string& path) {
    if (path.find('\0') == std::string::npos)
        if (auto r = platform::refuse_irregular_database(path); !r)
            return std::unexpected(DbError{SQLITE_CANTOPEN, r.error()});
    TRY_DB(db, open_plain(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
    TRY_DB(names, table_names(db));
    for (const char* t : {"categories", "feeds", "articles"})
        if (!names.count(t)) return std::unexpected(DbError{SQLITE_ERROR, kInvalidLibrary});
    return db;
}

DbResult<MergeCounts> merge_database(Db& library, Db& source) {
    return in_transaction(library, [&](Db& db) { return merge_steps(db, source); });
}

DbResult<void> replace_library(Db& library, const std::string& source,
                               const fs::path& library_file) {
    // Claimed, and removed with its journal at the end, after the connections to it.
    auto claimed = platform::ClaimedTemp::create(library_file);
    if (!claimed) return std::unexpected(DbError{SQLITE_CANTOPEN, claimed.error()});
    const platform::ClaimedTemp staged = std::move(*claimed);
    {
        TRY_DB(src, open_validated_source(source));
        TRY_DB(page_size, pragma_int(library, "PRAGMA page_size"));
        TRY_DB(tmp, open_plain(staged.path().string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
        if (auto r = backup(tmp, src); !r) return r;
        src.close();
        // The copied header may ask for WAL; the staging file keeps a plain journal.
        if (auto r = tmp.exec("PRAGMA journal_mode = DELETE"); !r) return r;
        if (auto r = drop_triggers_and_views(tmp); !r) return r;
        TRY_DB(edited, drop_virtual_tables(tmp));
        if (edited) {
            tmp.close();
            TRY_DB(reopened,
                   open_plain(staged.path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
            tmp = std::move(reopened);
        }
        if (auto r = init_schema(tmp); !r) return r;
        // The backup into a WAL library needs equal page sizes.
        if (auto r = tmp.exec("PRAGMA page_size = " + std::to_string(page_size) + "; VACUUM"); !r)
            return r;
        TRY_DB(check, tmp.prepare("PRAGMA quick_check"));
        TRY_DB(row, check.step());
        if (!row || check.text(0) != "ok")
            return std::unexpected(DbError{SQLITE_CORRUPT, row ? check.text(0) : "quick_check"});
        check = Stmt();
        TRY_DB(schema, program_schema());
        if (auto r = check_program_columns(tmp, schema); !r) return r;
        if (auto r = check_storage_classes(tmp, schema); !r) return r;
        if (auto r = backup(library, tmp); !r) return r;
    }
    return {};
}

}  // namespace tidemoor::repo
