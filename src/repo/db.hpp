#pragma once
// The library database: connections, statements, transactions, schema, settings, the
// library's counts and the stored icons.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"

namespace tidemoor::paths {
class Paths;
}

namespace tidemoor::repo {

// An error of the database layer; `message` is SQLite's own text, shown to the user unchanged.
struct DbError {
    int code = SQLITE_ERROR;
    std::string message;
};
template <class T>
using DbResult = std::expected<T, DbError>;

// The statement was stopped by sqlite3_interrupt or a progress handler.
inline bool is_interrupt(const DbError& e) {
    return (e.code & 0xff) == SQLITE_INTERRUPT;
}

inline constexpr const char* kDbFileName = "feed_nook.db";

// The name under which SQLite opens (or, in "VACUUM INTO", writes) `path`: always the file of
// that name, never a URI, whatever the SQLite build enables ("file:x" becomes "./file:x").
std::string sqlite_file_name(const std::filesystem::path& path);

// Doubles inner double quotes and wraps the name in double quotes.
std::string quote_ident(std::string_view name);
// The same with single quotes: an SQL string literal.
std::string quote_literal(std::string_view text);

class Stmt;

// One connection, used by one thread at a time (opened without SQLite's mutex).
class Db {
  public:
    Db() = default;
    explicit Db(sqlite3* h) : h_(h) {}
    Db(Db&& o) noexcept : h_(std::exchange(o.h_, nullptr)), kept_(std::move(o.kept_)) {}
    Db& operator=(Db&& o) noexcept {
        if (this != &o) {
            close();
            h_ = std::exchange(o.h_, nullptr);
            kept_ = std::move(o.kept_);
        }
        return *this;
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db() { close(); }

    sqlite3* raw() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void close();

    // Runs one or more statements without parameters.
    DbResult<void> exec(std::string_view sql);
    DbResult<Stmt> prepare(std::string_view sql);
    // The same for a statement run over and over (for every feed and article of a refresh):
    // prepared once for the connection's life, and only reset when the Stmt ends. A second
    // use while the first is alive gets a statement of its own.
    DbResult<Stmt> prepare_kept(std::string_view sql);
    int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
    int64_t changes() const { return sqlite3_changes64(h_); }
    DbError error() const;

  private:
    struct Kept {
        std::string sql;
        sqlite3_stmt* stmt;
        bool in_use;
    };
    sqlite3* h_ = nullptr;
    std::vector<std::unique_ptr<Kept>> kept_;  // finalized by close()
};

// A prepared statement with numbered parameters (?1, ?2, ...).
class Stmt {
  public:
    Stmt() = default;
    Stmt(sqlite3_stmt* s, sqlite3* db, bool* kept_in_use = nullptr)
        : s_(s), db_(db), kept_in_use_(kept_in_use) {}
    Stmt(Stmt&& o) noexcept
        : s_(std::exchange(o.s_, nullptr)),
          db_(o.db_),
          kept_in_use_(std::exchange(o.kept_in_use_, nullptr)) {}
    Stmt& operator=(Stmt&& o) noexcept {
        if (this != &o) {
            end();
            s_ = std::exchange(o.s_, nullptr);
            db_ = o.db_;
            kept_in_use_ = std::exchange(o.kept_in_use_, nullptr);
        }
        return *this;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { end(); }

    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
    Stmt& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
    Stmt& bind(int i, double v);
    Stmt& bind(int i, std::string_view v);
    Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
    Stmt& bind(int i, std::nullptr_t);
    Stmt& bind_blob(int i, const void* data, size_t n);
    Stmt& bind_value(int i, const sqlite3_value* v);
    template <class T>
    Stmt& bind(int i, const std::optional<T>& v) {
        return v ? bind(i, *v) : bind(i, nullptr);
    }

    // true: a row is ready; false: done.
    DbResult<bool> step();
    // Steps to completion, ignoring rows.
    DbResult<void> run();
    void reset();

    int column_count() const { return sqlite3_column_count(s_); }
    int column_type(int i) const { return sqlite3_column_type(s_, i); }
    bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
    int64_t int64(int i) const { return sqlite3_column_int64(s_, i); }
    double real(int i) const { return sqlite3_column_double(s_, i); }
    std::string text(int i) const;  // NULL reads as ""
    std::optional<std::string> opt_text(int i) const;
    std::string blob(int i) const;
    const char* column_name(int i) const { return sqlite3_column_name(s_, i); }
    sqlite3_value* value(int i) const { return sqlite3_column_value(s_, i); }
    sqlite3_stmt* raw() const { return s_; }

  private:
    // Finalizes the statement, or hands a kept one back reset.
    void end() {
        if (kept_in_use_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
            *kept_in_use_ = false;
            kept_in_use_ = nullptr;
        } else {
            sqlite3_finalize(s_);
        }
        s_ = nullptr;
    }

    sqlite3_stmt* s_ = nullptr;
    sqlite3* db_ = nullptr;
    bool* kept_in_use_ = nullptr;  // set for a statement kept by its connection
};

// A write transaction. Begun IMMEDIATE: a deferred transaction that has read fails at once
// with "database is locked" when it then writes while another connection writes, and the
// busy time-out does not help it. Rolled back unless committed.
class Transaction {
  public:
    static DbResult<Transaction> begin(Db& db);
    Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    DbResult<void> commit();

  private:
    explicit Transaction(Db* db) : db_(db) {}
    Db* db_ = nullptr;
};

// Runs `fn(db)` (which answers DbResult<T>) in a transaction; commits on success.
template <class F>
auto in_transaction(Db& db, F&& fn) -> decltype(fn(db)) {
    auto tx = Transaction::begin(db);
    if (!tx) return pass_error(tx);
    auto r = fn(db);
    if (!r) return r;
    if (auto c = tx->commit(); !c) return pass_error(c);
    return r;
}

// Runs `fn(db)` as one unit: its own IMMEDIATE transaction, or the savepoint `name` when the
// caller already has a transaction open, so a failure undoes only this call's changes.
template <class F>
auto write_unit(Db& db, std::string_view name, F&& fn) -> decltype(fn(db)) {
    if (sqlite3_get_autocommit(db.raw())) return in_transaction(db, fn);
    const std::string sp(name);
    if (auto r = db.exec("SAVEPOINT " + sp); !r) return pass_error(r);
    auto undo = [&] {
        // Errors here are ignored: some failures have already ended the whole transaction.
        (void)db.exec("ROLLBACK TO " + sp);
        (void)db.exec("RELEASE " + sp);
    };
    auto r = fn(db);
    if (!r) {
        undo();
        return r;
    }
    if (auto rel = db.exec("RELEASE " + sp); !rel) {
        undo();
        return pass_error(rel);
    }
    return r;
}

// The process's SQLite settings, called once before anything else uses SQLite (later calls
// change nothing). SQLite's memory statistics go: each allocation would take one lock for
// the whole process, and a search allocates on many threads at once.
void configure_sqlite();

// Opens (creating when missing) and prepares a library connection.
DbResult<Db> open_db(const std::filesystem::path& path);
// Opens an existing library file only: a job connection must never create a stray file.
DbResult<Db> open_existing_db(const std::filesystem::path& path);
// Where a connection's due checkpoints go instead of running at its commit: `run(context)` is
// called on the committing thread, after the commit, and starts checkpoint_passive elsewhere.
struct CheckpointHandoff {
    void (*run)(void* context);
    void* context;
};
// `handoff` must stay valid while the connection is open.
void hand_off_checkpoints(Db& db, const CheckpointHandoff* handoff);
// Copies what it can of the log into the database file without waiting for anyone.
DbResult<void> checkpoint_passive(Db& db);

// For one write of a whole library's worth of pages (an import) on a connection of `open_db`
// with the default busy wait:
// while no other connection has the library open, its journal becomes a rollback journal for
// the scope, so the pages go once into the file instead of into the log and then again into
// the file by a checkpoint (the log would also keep the library's size on disk). The rollback
// journal keeps the write all-or-nothing, also when the process is killed, with the
// connection's own syncs (NORMAL). When another
// connection has the library open, nothing changes. `cache_kib` widens the page cache for
// the scope. The end restores the connection's settings and the WAL journal.
class BulkWrite {
  public:
    BulkWrite(Db& db, int64_t cache_kib);
    ~BulkWrite();
    BulkWrite(const BulkWrite&) = delete;
    BulkWrite& operator=(const BulkWrite&) = delete;
    // Whether the pages go straight into the file.
    bool direct() const { return direct_; }

  private:
    Db& db_;
    int64_t cache_size_ = 0;
    bool direct_ = false;
};

// How long a connection waits for another connection's write lock before it fails with
// SQLITE_BUSY ("database is locked"), and a flag that, once set, ends the wait at once: a
// cancelled refresh then stops waiting behind another program's transaction.
struct BusyWait {
    std::chrono::milliseconds limit{5000};
    const std::atomic<bool>* cancel = nullptr;
};
// `wait` must stay valid while the connection is open; nullptr restores the default wait.
void set_busy_wait(Db& db, const BusyWait* wait);

// Creates and migrates the schema and seeds the settings, all in one transaction.
DbResult<void> init_schema(Db& db);
// The column names of one of the program's own tables.
DbResult<std::set<std::string>> table_columns(Db& db, std::string_view table);
// The stored text of a setting, or `def` when absent or NULL.
DbResult<std::string> get_setting_or(Db& db, std::string_view key, std::string_view def);
// Stores a setting's text, inserting the key or replacing its value.
DbResult<void> set_setting(Db& db, std::string_view key, std::string_view value);

// The library's counts; trashed articles are counted apart from `articles`.
struct LibraryStats {
    int64_t feeds = 0;
    int64_t categories = 0;
    int64_t articles = 0;
    int64_t read = 0;
    int64_t pinned = 0;
    int64_t highlighted = 0;
    int64_t trashed = 0;
};
DbResult<LibraryStats> library_stats(Db& db);

// One stored feed icon with its declared type, as written by the icon search.
struct StoredIcon {
    int64_t feed_id = 0;
    std::string mime;
    std::string data;
};
// Calls `visit` for every icon with data, one row at a time. Data that is not a blob fails
// the whole walk ("invalid column type: data is not a blob").
DbResult<void> for_each_feed_icon(Db& db, const std::function<void(const StoredIcon&)>& visit);
DbResult<bool> has_feed_icon(Db& db, int64_t feed_id);
// Writes the feed's icon row in a transaction of its own; an empty `mime` and `data` record
// that a search found nothing.
DbResult<void> put_feed_icon(Db& db, int64_t feed_id, std::string_view mime, std::string_view data);
// The data folder of the moment joined with the database file name.
std::filesystem::path db_path(const paths::Paths& paths);
std::filesystem::path db_path();  // on the process-wide folder rules

}  // namespace tidemoor::repo
