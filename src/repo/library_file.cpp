#include "repo/library_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/expected.hpp"
#include "platform/files.hpp"
#include "repo/db_copy.hpp"
#include "repo/http_cache.hpp"
#include "repo/row_reader.hpp"
#include "repo/tree.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace fs = std::filesystem;

// Unwraps a DbResult into a new variable `var`, or returns its error from the enclosing function.
// It expands to several statements and declares both `var` and `var_r` in the current scope, so it
// needs braces under an `if` or a loop, and a name can be used once per scope.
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
    // A missing column is not an error here: the failed lookup is dropped and reads as empty, as
    // does a value of any type but TEXT.
    auto i = column_index(st, name);
    if (!i || st.column_type(*i) != SQLITE_TEXT) return {};
    return st.text(*i);
}

// A source feed's address, strictly: text, or NULL as the empty text; any other storage class
// (a blob included, which other readers take as text) is the type error.
DbResult<std::string> read_address(const Stmt& st) {
    TRY_DB(col, column_index(st, "url"));
    if (st.column_type(col) == SQLITE_BLOB) return std::unexpected(column_type_error(st, col));
    return read_optional_text(st, col);
}

// Looks up one id by a text key with a prepared statement that is reused from call to call, hence
// the reset before the bind. No match is an empty optional, kept apart from a database error.
DbResult<std::optional<int64_t>> find_id(Stmt& st, std::string_view key) {
    st.reset();
    st.bind(1, key);
    TRY_DB(row, st.step());
    if (!row) return std::optional<int64_t>();
    TRY_DB(id, read_integer(st, 0));
    return std::optional<int64_t>(id);
}

// The source's article columns that the merge reads, found once; -1 for a missing one.
struct ArticleColumns {
    int feed_id, guid, is_read, is_pinned;
    int texts[9];  // title, url, author, published, summary, content, highlight_color,
                   // categories, tags: ?3 to ?8 and ?11 to ?13 of the insert
};

// One source article as the merge stores it: the library's feed id, and every text that is
// stored as text (anything else goes in as the empty text).
struct IncomingArticle {
    int64_t feed = 0;
    std::string guid;
    std::string texts[9];
    int64_t is_read = 0;
    int64_t is_pinned = 0;
};

// The source's articles read on a thread of their own, a batch at a time, while the merge
// stores the batches before, so that reading a large source costs little beyond storing it.
// Rows of feeds outside the map and rows without a guid are left out here. The stream
// ends after the last row, or after the rows before the first one that cannot be read, with
// that row's error.
class ArticleStream {
  public:
    struct Batch {
        std::vector<IncomingArticle> rows;
        size_t used = 0;
    };

    ArticleStream(Stmt& source, const ArticleColumns& columns,
                  const std::map<int64_t, int64_t>& feed_map)
        : source_(source), c_(columns), feed_map_(feed_map) {
        for (auto& b : batches_) {
            b.rows.resize(kBatchRows);
            free_.push_back(&b);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ArticleStream() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ArticleStream(const ArticleStream&) = delete;
    ArticleStream& operator=(const ArticleStream&) = delete;

    // The next batch, or nothing at the end of the stream (then `error` tells how it ended).
    Batch* next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || finished_; });
        if (full_.empty()) return nullptr;
        Batch* b = full_.front();
        full_.pop_front();
        return b;
    }
    // Hands a stored batch back for more rows.
    void recycle(Batch* b) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(b);
        }
        changed_.notify_all();
    }
    const std::optional<DbError>& error() const { return error_; }

  private:
    static constexpr size_t kBatchRows = 256;

    // A row of the source into `out`; false when it is left out.
    DbResult<bool> take(IncomingArticle& out) {
        // Read strictly: a missing column or another type than an integer stops the merge.
        if (c_.feed_id < 0) return pass_error(read_integer(source_, "feed_id"));
        TRY_DB(src_feed, read_integer(source_, c_.feed_id));
        auto feed = feed_map_.find(src_feed);
        if (feed == feed_map_.end()) return false;
        if (!is_text(c_.guid) || sqlite3_column_bytes(source_.raw(), c_.guid) == 0) return false;
        out.feed = feed->second;
        copy_text(c_.guid, out.guid);
        for (int k = 0; k < 9; ++k) copy_text(c_.texts[k], out.texts[k]);
        // Held to the lengths of outside input: the title and the author, and the address.
        for (int k : {0, 2}) out.texts[k].resize(text::bounded_title(out.texts[k]).size());
        out.texts[1].resize(text::bounded_address(out.texts[1]).size());
        out.is_read = integer(c_.is_read);
        out.is_pinned = integer(c_.is_pinned);
        return true;
    }
    bool is_text(int i) const { return i >= 0 && source_.column_type(i) == SQLITE_TEXT; }
    void copy_text(int i, std::string& out) const {
        if (!is_text(i)) {
            out.clear();
            return;
        }
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(source_.raw(), i));
        out.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(source_.raw(), i)));
    }
    int64_t integer(int i) const {
        return i >= 0 && source_.column_type(i) == SQLITE_INTEGER ? source_.int64(i) : 0;
    }

    void run() {
        for (bool end = false; !end;) {
            Batch* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !free_.empty() || stopping_; });
                if (stopping_) return;
                b = free_.front();
                free_.pop_front();
            }
            b->used = 0;
            std::optional<DbError> failed;
            while (b->used < kBatchRows) {
                auto row = source_.step();
                if (!row || !*row) {
                    if (!row) failed = row.error();
                    end = true;
                    break;
                }
                auto taken = take(b->rows[b->used]);
                if (!taken) {
                    failed = taken.error();
                    end = true;
                    break;
                }
                if (*taken) ++b->used;
            }
            {
                std::lock_guard lock(mutex_);
                full_.push_back(b);
                if (end) {
                    error_ = std::move(failed);
                    finished_ = true;
                }
            }
            changed_.notify_all();
        }
    }

    Stmt& source_;
    const ArticleColumns c_;
    const std::map<int64_t, int64_t>& feed_map_;
    Batch batches_[4];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch*> free_, full_;
    bool stopping_ = false;
    bool finished_ = false;
    std::optional<DbError> error_;
    std::thread thread_;  // last: started when everything else is there
};

DbResult<void> merge_articles(Db& library, Db& source, const std::map<int64_t, int64_t>& feed_map,
                              MergeCounts& counts) {
    TRY_DB(any_tombstone, library.prepare("SELECT 1 FROM deleted_articles LIMIT 1"));
    TRY_DB(has_tombstones, any_tombstone.step());
    any_tombstone = Stmt();
    TRY_DB(tombstone,
           library.prepare("SELECT 1 FROM deleted_articles WHERE feed_id=?1 AND guid=?2"));
    TRY_DB(insert, library.prepare(
                       "INSERT OR IGNORE INTO articles (feed_id, guid, title, url, author, "
                       "published, summary, content, is_read, is_pinned, highlight_color, "
                       "categories, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                       "?12, ?13)"));
    TRY_DB(src_articles, source.prepare("SELECT * FROM articles"));
    auto col = [&](std::string_view name) {
        auto i = column_index(src_articles, name);
        return i ? *i : -1;
    };
    ArticleColumns c{col("feed_id"), col("guid"), col("is_read"), col("is_pinned"), {}};
    const char* text_names[] = {"title",           "url",        "author",
                                "published",       "summary",    "content",
                                "highlight_color", "categories", "tags"};
    for (int k = 0; k < 9; ++k) c.texts[k] = col(text_names[k]);
    constexpr int kTextSlots[] = {3, 4, 5, 6, 7, 8, 11, 12, 13};
    // The source connection belongs to the stream's thread until the stream ends.
    ArticleStream stream(src_articles, c, feed_map);
    while (ArticleStream::Batch* batch = stream.next()) {
        for (size_t r = 0; r < batch->used; ++r) {
            const IncomingArticle& a = batch->rows[r];
            if (has_tombstones) {
                tombstone.reset();
                tombstone.bind(1, a.feed).bind(2, a.guid);
                TRY_DB(deleted, tombstone.step());
                if (deleted) continue;
            }
            insert.reset();
            insert.bind(1, a.feed).bind(2, a.guid);
            // The batch outlives the insert: its texts are bound where they are.
            for (int k = 0; k < 9; ++k)
                sqlite3_bind_text64(insert.raw(), kTextSlots[k], a.texts[k].c_str(),
                                    a.texts[k].size(), SQLITE_STATIC, SQLITE_UTF8);
            insert.bind(9, a.is_read).bind(10, a.is_pinned);
            if (auto r = insert.run(); !r) return pass_error(r);
            counts.arts += library.changes();
        }
        insert.reset();
        stream.recycle(batch);
    }
    if (stream.error()) return std::unexpected(*stream.error());
    return {};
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
        // Held to the lengths of outside input before they are looked up or stored.
        name.resize(text::bounded_title(name).size());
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
        // Held to the length of outside input before it is looked up or stored.
        url.resize(text::bounded_address(url).size());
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
        title.resize(text::bounded_title(title).size());
        const char* type =
            text_column_or_empty(src_feeds, "feed_type") == "sitemap" ? "sitemap" : "rss";
        TRY_DB(id, append.feed(category->second, title, url, type));
        if (auto r = append.feed_details(
                id, text::bounded_address(text_column_or_empty(src_feeds, "site_url")),
                text::bounded_description(text_column_or_empty(src_feeds, "description")));
            !r)
            return pass_error(r);
        ++counts.feeds;
        feed_map[src_id] = id;
    }

    if (auto r = merge_articles(library, source, feed_map, counts); !r) return pass_error(r);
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

// An article's body, its line lists and its guid are read one article at a time, each read
// answering its own error; every other column is read by lists and the tree.
bool read_one_at_a_time(std::string_view table, std::string_view column) {
    if (table != "articles" && table != "trash_articles") return false;
    for (const char* c : {"content", "summary", "categories", "tags", "guid"})
        if (text::iequals_ascii(column, c)) return true;
    return false;
}

// Every row of every program table holds values that the program's lists and tree can read:
// one scan a table, stopping at the first value that does not fit (typeof() reads no value).
// The columns of the articles that lists read are all in the list index, so that scan reads
// the index instead of the bodies.
DbResult<void> check_storage_classes(Db& db, const ProgramSchema& schema) {
    for (const auto& [table, cols] : schema) {
        std::string which;
        for (const auto& c : cols) {
            const std::string classes = accepted_classes(c);
            if (classes.empty() || read_one_at_a_time(table, c.name)) continue;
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

// Two columns of the schema's rows that match `where`.
DbResult<std::vector<std::pair<std::string, std::string>>> schema_rows(
    Db& db, const char* where, const char* columns = "type, name") {
    std::vector<std::pair<std::string, std::string>> rows;
    TRY_DB(st, db.prepare(std::string("SELECT ") + columns + " FROM sqlite_master WHERE " + where));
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

// The page cache of a whole-library write: enough for the indexes an import builds.
constexpr int64_t kBulkCacheKib = 64 * 1024;
// Below this many articles a merge is quick whichever way it writes.
constexpr int64_t kBulkMergeArticles = 10000;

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

DbResult<int64_t> article_count(Db& db) {
    return pragma_int(db, "SELECT COUNT(*) FROM articles");
}

// The library's own indexes on its articles (not the one of its UNIQUE constraint), as their
// statements.
DbResult<std::vector<std::pair<std::string, std::string>>> article_indexes(Db& db) {
    return schema_rows(
        db, "type = 'index' AND tbl_name = 'articles' COLLATE NOCASE AND sql IS NOT NULL",
        "name, sql");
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
    // A merge that at least doubles the articles writes most of the library: then its article
    // indexes are dropped for the inserts and built again after them, one sort each instead of
    // an insert at a scattered place for every row, and the pages go straight into the file.
    TRY_DB(incoming, article_count(source));
    TRY_DB(present, article_count(library));
    const bool bulk = incoming >= kBulkMergeArticles && incoming >= present;
    std::optional<BulkWrite> direct;
    if (bulk) direct.emplace(library, kBulkCacheKib);
    return in_transaction(library, [&](Db& db) -> DbResult<MergeCounts> {
        std::vector<std::pair<std::string, std::string>> indexes;
        if (bulk) {
            TRY_DB(found, article_indexes(db));
            indexes = std::move(found);
            for (const auto& index : indexes)
                if (auto r = db.exec("DROP INDEX " + quote_ident(index.first)); !r)
                    return pass_error(r);
        }
        TRY_DB(counts, merge_steps(db, source));
        for (const auto& index : indexes)
            if (auto r = db.exec(index.second); !r) return pass_error(r);
        return counts;
    });
}

namespace {

// Whether the validated source can be installed as it is: it carries nothing that the staged
// replacement would drop (triggers, views, virtual tables), nothing that `init_schema` would
// add or change (tried on a copy of its schema and of its two small tables), no HTTP
// validators, and the library's page size. Then the staged copy would be the source itself.
DbResult<bool> installs_as_it_is(Db& source, int64_t page_size) {
    TRY_DB(size, pragma_int(source, "PRAGMA page_size"));
    if (size != page_size) return false;
    TRY_DB(dropped, schema_rows(source,
                                "type IN ('trigger', 'view') OR (type = 'table' AND "
                                "rootpage = 0)"));
    if (!dropped.empty()) return false;
    TRY_DB(shape, open_plain(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    {
        TRY_DB(st, source.prepare("SELECT sql FROM sqlite_master WHERE type IN ('table', "
                                  "'index') AND sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
                                  "ORDER BY type = 'index'"));
        for (;;) {
            TRY_DB(row, st.step());
            if (!row) break;
            // A statement this connection cannot run (an index on a function it lacks, say)
            // leaves the decision to the staged copy.
            if (!shape.exec(st.text(0))) return false;
        }
    }
    for (const char* table : {"schema_version", "settings"}) {
        // A missing table is one that init_schema would make.
        auto selected = source.prepare(std::string("SELECT * FROM ") + table);
        if (!selected) return false;
        Stmt rows = std::move(*selected);
        std::string values;
        for (int i = 0; i < rows.column_count(); ++i) values += i ? ", ?" : "?";
        auto insert =
            shape.prepare(std::string("INSERT INTO ") + table + " VALUES (" + values + ")");
        if (!insert) return false;
        for (;;) {
            TRY_DB(row, rows.step());
            if (!row) break;
            insert->reset();
            for (int i = 0; i < rows.column_count(); ++i) insert->bind_value(i + 1, rows.value(i));
            if (!insert->run()) return false;
        }
    }
    TRY_DB(cookie, pragma_int(shape, "PRAGMA schema_version"));
    const int64_t changes = sqlite3_total_changes64(shape.raw());
    if (!init_schema(shape)) return false;
    TRY_DB(cookie_after, pragma_int(shape, "PRAGMA schema_version"));
    if (cookie_after != cookie || sqlite3_total_changes64(shape.raw()) != changes) return false;
    auto validators = source.prepare("SELECT 1 FROM feed_http_cache LIMIT 1");
    if (!validators) return false;
    TRY_DB(any, validators->step());
    return !any;
}

// The source installed without a staged copy: checked in one read transaction, whose state the
// backup then copies, so that what is installed is what was checked.
DbResult<void> install_as_it_is(Db& library, Db& source, const ProgramSchema& schema) {
    TRY_DB(check, source.prepare("PRAGMA quick_check"));
    TRY_DB(row, check.step());
    if (!row || check.text(0) != "ok")
        return std::unexpected(DbError{SQLITE_CORRUPT, row ? check.text(0) : "quick_check"});
    check = Stmt();
    if (auto r = check_program_columns(source, schema); !r) return r;
    if (auto r = check_storage_classes(source, schema); !r) return r;
    BulkWrite bulk(library, kBulkCacheKib);
    return backup(library, source);
}

}  // namespace

DbResult<void> replace_library(Db& library, const std::string& source,
                               const fs::path& library_file) {
    // Claimed, and removed with its journal at the end, after the connections to it.
    auto claimed = platform::ClaimedTemp::create(library_file);
    if (!claimed) return std::unexpected(DbError{SQLITE_CANTOPEN, claimed.error()});
    const platform::ClaimedTemp staged = std::move(*claimed);
    const std::string staged_name = staged.path().string();
    {
        TRY_DB(page_size, pragma_int(library, "PRAGMA page_size"));
        TRY_DB(schema, program_schema());
        {
            TRY_DB(src, open_validated_source(source));
            // The program's own export needs nothing of the staged copy: it is checked where it
            // lies and copied once. One read transaction holds its state from the decision on.
            if (auto r = src.exec("BEGIN"); !r) return r;
            TRY_DB(as_it_is, installs_as_it_is(src, page_size));
            if (as_it_is) return install_as_it_is(library, src, schema);
            if (auto r = src.exec("COMMIT"); !r) return r;
            // One compacting copy in the library's page size (which the backup into a WAL
            // library needs); a file that is thrown away after a crash needs no syncs. Reading
            // every page of the source, it fails on a damaged one.
            if (auto r = src.exec("PRAGMA synchronous = OFF; PRAGMA page_size = " +
                                  std::to_string(page_size));
                !r)
                return r;
            TRY_DB(copy, src.prepare("VACUUM INTO ?1"));
            copy.bind(1, sqlite_file_name(staged.path()));
            if (auto r = copy.run(); !r) return r;
        }
        auto open_staged = [&] {
            return open_plain(staged_name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        };
        TRY_DB(tmp, open_staged());
        // The copied header may ask for WAL; the staging file keeps a plain journal. Nobody else
        // writes the claimed file, so it can be read through a mapping (a user's file cannot:
        // another program truncating it would kill this one).
        const char* kStagingJournal =
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA mmap_size = 2147418112";
        if (auto r = tmp.exec(kStagingJournal); !r) return r;
        if (auto r = drop_triggers_and_views(tmp); !r) return r;
        TRY_DB(edited, drop_virtual_tables(tmp));
        if (edited) {
            tmp.close();
            TRY_DB(reopened, open_staged());
            tmp = std::move(reopened);
            if (auto r = tmp.exec(kStagingJournal); !r) return r;
        }
        if (auto r = init_schema(tmp); !r) return r;
        // Validators belong to what the old library fetched; the new one may lack it.
        if (auto r = clear_http_validators(tmp); !r) return r;
        // The copy is made by SQLite from a full read of the source, so its structure is
        // sound; what is checked is what the program will read from it.
        if (auto r = check_program_columns(tmp, schema); !r) return r;
        if (auto r = check_storage_classes(tmp, schema); !r) return r;
        // VACUUM INTO takes the page size asked for; should a build not, the backup into a WAL
        // library needs it all the same.
        TRY_DB(staged_page_size, pragma_int(tmp, "PRAGMA page_size"));
        if (staged_page_size != page_size)
            if (auto r = tmp.exec("PRAGMA page_size = " + std::to_string(page_size) + "; VACUUM");
                !r)
                return r;
        BulkWrite bulk(library, kBulkCacheKib);
        if (auto r = backup(library, tmp); !r) return r;
    }
    return {};
}

}  // namespace tidemoor::repo
