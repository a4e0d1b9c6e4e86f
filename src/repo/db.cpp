#include "repo/db.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "paths/data_dir.hpp"
#include "platform/expected.hpp"
#include "repo/http_cache.hpp"
#include "search/sk_match.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace fs = std::filesystem;

std::string sqlite_file_name(const fs::path& path) {
    std::string name = path.string();
    // SQLite reads a name as a URI only when it starts with "file:".
    if (name.starts_with("file:")) name.insert(0, "./");
    return name;
}

namespace {
std::string quoted(std::string_view s, char quote) {
    std::string out(1, quote);
    for (char c : s) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
    return out;
}
}  // namespace

std::string quote_ident(std::string_view name) {
    return quoted(name, '"');
}

std::string quote_literal(std::string_view text) {
    return quoted(text, '\'');
}

static DbError error_of(sqlite3* h, int rc) {
    if (!h) return DbError{rc, sqlite3_errstr(rc)};
    return DbError{rc, sqlite3_errmsg(h)};
}

void Db::close() {
    for (const auto& k : kept_) sqlite3_finalize(k->stmt);
    kept_.clear();
    if (h_) {
        sqlite3_close_v2(h_);
        h_ = nullptr;
    }
}

DbError Db::error() const {
    return error_of(h_, sqlite3_errcode(h_));
}

DbResult<void> Db::exec(std::string_view sql) {
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(h_, s.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        DbError e{rc, msg ? msg : sqlite3_errmsg(h_)};
        sqlite3_free(msg);
        return std::unexpected(e);
    }
    return {};
}

DbResult<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(h_, rc));
    return Stmt(s, h_);
}

DbResult<Stmt> Db::prepare_kept(std::string_view sql) {
    for (const auto& k : kept_) {
        if (k->sql != sql) continue;
        if (k->in_use) return prepare(sql);
        k->in_use = true;
        return Stmt(k->stmt, h_, &k->in_use);
    }
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(h_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(h_, rc));
    kept_.push_back(std::make_unique<Kept>(Kept{std::string(sql), s, true}));
    return Stmt(s, h_, &kept_.back()->in_use);
}

Stmt& Stmt::bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
    sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}
Stmt& Stmt::bind(int i, std::nullptr_t) {
    sqlite3_bind_null(s_, i);
    return *this;
}
Stmt& Stmt::bind_blob(int i, const void* data, size_t n) {
    sqlite3_bind_blob64(s_, i, data, n, SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_value(int i, const sqlite3_value* v) {
    sqlite3_bind_value(s_, i, v);
    return *this;
}

DbResult<bool> Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_of(db_, rc));
}

DbResult<void> Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return pass_error(r);
        if (!*r) return {};
    }
}

void Stmt::reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

std::string Stmt::text(int i) const {
    const unsigned char* p = sqlite3_column_text(s_, i);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s_, i));
}

std::optional<std::string> Stmt::opt_text(int i) const {
    if (is_null(i)) return std::nullopt;
    return text(i);
}

std::string Stmt::blob(int i) const {
    const void* p = sqlite3_column_blob(s_, i);
    if (!p) return {};
    return std::string(static_cast<const char*>(p), sqlite3_column_bytes(s_, i));
}

DbResult<Transaction> Transaction::begin(Db& db) {
    if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return pass_error(r);
    return Transaction(&db);
}

Transaction::~Transaction() {
    if (db_) sqlite3_exec(db_->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

DbResult<void> Transaction::commit() {
    auto r = db_->exec("COMMIT");
    if (!r) return r;  // still open: the destructor rolls back
    db_ = nullptr;
    return {};
}

namespace {

// Waits for the write lock end when a commit of this process releases it, not after a fixed
// sleep: every connection's commits wake the waiters, who then try again at once. Writers of
// other processes (and rollbacks, which wake no one) are caught by a short poll.
struct WriteWaits {
    std::mutex mutex;
    std::condition_variable committed;
    uint64_t commits = 0;
    // Per library file: the log's length in pages at its last checkpoint.
    std::map<std::string, int, std::less<>> checkpointed_at;
};

WriteWaits& write_waits() {
    static WriteWaits waits;
    return waits;
}

constexpr auto kBusyPoll = std::chrono::milliseconds(5);
constexpr int kAutoCheckpointPages = 1000;  // SQLite's own default

// A WAL hook replaces the automatic checkpoint. SQLite's own one checkpoints at every commit
// once the log holds 1000 pages, and while other connections keep writing the log never
// starts over, so each commit then paid for a checkpoint and its two fsyncs. Here a
// checkpoint runs when the log has grown by 1000 pages since the last one of the process,
// at the commit or, for a connection that hands its checkpoints off, elsewhere.
int on_wal_commit(void* user, sqlite3* h, const char* name, int pages) {
    auto& w = write_waits();
    bool due = false;
    {
        std::lock_guard lock(w.mutex);
        ++w.commits;
        const char* file = sqlite3_db_filename(h, name);
        auto at = w.checkpointed_at.try_emplace(file ? file : "", 0).first;
        if (pages < at->second) at->second = 0;  // the log started over
        if (pages - at->second >= kAutoCheckpointPages) {
            at->second = pages;
            due = true;
        }
    }
    w.committed.notify_all();
    if (!due) return SQLITE_OK;
    if (const auto* handoff = static_cast<const CheckpointHandoff*>(user))
        handoff->run(handoff->context);
    else
        sqlite3_wal_checkpoint_v2(h, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

const BusyWait kDefaultBusyWait;

int on_busy(void* user, int count) {
    const auto& wait = user ? *static_cast<const BusyWait*>(user) : kDefaultBusyWait;
    if (wait.cancel && wait.cancel->load()) return 0;
    thread_local std::chrono::steady_clock::time_point since;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) since = now;
    if (now - since >= wait.limit) return 0;
    auto& w = write_waits();
    std::unique_lock lock(w.mutex);
    const uint64_t seen = w.commits;
    w.committed.wait_for(lock, kBusyPoll, [&] { return w.commits != seen; });
    return 1;
}

}  // namespace

static DbResult<Db> open_with_flags(const fs::path& path, int flags) {
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(sqlite_file_name(path).c_str(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError e = error_of(h, rc);
        sqlite3_close_v2(h);
        return std::unexpected(e);
    }
    Db db(h);
    // The busy handler comes first: switching to WAL needs a lock too, and while other
    // connections write it would otherwise fail at once with "database is locked".
    if (int brc = sqlite3_busy_handler(h, on_busy, nullptr); brc != SQLITE_OK)
        return std::unexpected(error_of(h, brc));
    if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r) return pass_error(r);
    // journal_mode answers a row; exec discards it but still reports a failure
    // (for example "file is not a database").
    if (auto r = db.exec("PRAGMA journal_mode = WAL"); !r) return pass_error(r);
    // With WAL, NORMAL loses no committed transaction when the program crashes; only a power
    // cut or an operating-system crash can take back the last commits before a checkpoint.
    if (auto r = db.exec("PRAGMA synchronous = NORMAL"); !r) return pass_error(r);
    sqlite3_wal_hook(h, on_wal_commit, nullptr);
    if (int frc = search::register_search_function(h); frc != SQLITE_OK)
        return std::unexpected(error_of(h, frc));
    return db;
}

BulkWrite::BulkWrite(Db& db, int64_t cache_kib) : db_(db) {
    if (auto st = db.prepare("PRAGMA cache_size"); st && st->step().value_or(false))
        cache_size_ = st->int64(0);
    (void)db.exec("PRAGMA cache_size = " + std::to_string(-cache_kib));
    // Leaving WAL needs the library to itself: asked without waiting, since a connection that
    // has it open only means the log stays.
    sqlite3_busy_handler(db.raw(), nullptr, nullptr);
    auto st = db.prepare("PRAGMA journal_mode = DELETE");
    direct_ = st && st->step().value_or(false) && st->text(0) == "delete";
    st = Stmt();
    set_busy_wait(db, nullptr);
    // The connection's NORMAL syncs stay: with a rollback journal they still sync it before
    // the file is written over (FULL adds a sync at every spill of the cache, a few seconds at
    // a million articles). Alone with the file, the connection may read it through a mapping
    // (another process truncating a mapped file would kill this one), and sort for the
    // indexes it builds on helper threads.
    if (direct_) (void)db.exec("PRAGMA mmap_size = 2147418112; PRAGMA threads = 4");
}

BulkWrite::~BulkWrite() {
    if (direct_) {
        (void)db_.exec("PRAGMA mmap_size = 0; PRAGMA threads = 0");
        // Failing here (another connection holds the file a long time) leaves a rollback
        // journal until the next start opens the library again.
        (void)db_.exec("PRAGMA journal_mode = WAL");
    }
    (void)db_.exec("PRAGMA cache_size = " + std::to_string(cache_size_));
}

void hand_off_checkpoints(Db& db, const CheckpointHandoff* handoff) {
    sqlite3_wal_hook(db.raw(), on_wal_commit, const_cast<CheckpointHandoff*>(handoff));
}

void set_busy_wait(Db& db, const BusyWait* wait) {
    sqlite3_busy_handler(db.raw(), on_busy, const_cast<BusyWait*>(wait));
}

DbResult<void> checkpoint_passive(Db& db) {
    int rc =
        sqlite3_wal_checkpoint_v2(db.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return std::unexpected(error_of(db.raw(), rc));
    return {};
}

void configure_sqlite() {
    // Refused once SQLite is in use, which leaves its defaults: nothing is lost but speed.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

DbResult<Db> open_db(const fs::path& path) {
    return open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

DbResult<Db> open_existing_db(const fs::path& path) {
    return open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

DbResult<std::set<std::string>> table_columns(Db& db, std::string_view table) {
    auto st = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!st) return pass_error(st);
    std::set<std::string> cols;
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        if (!*r) break;
        cols.insert(st->text(1));
    }
    return cols;
}

DbResult<std::string> get_setting_or(Db& db, std::string_view key, std::string_view def) {
    auto st = db.prepare("SELECT value FROM settings WHERE key=?1");
    if (!st) return pass_error(st);
    st->bind(1, key);
    auto r = st->step();
    if (!r) return pass_error(r);
    if (!*r || st->is_null(0)) return std::string(def);
    if (st->column_type(0) != SQLITE_TEXT)
        return std::unexpected(DbError{SQLITE_MISMATCH, "invalid column type: value is not text"});
    return st->text(0);
}

DbResult<void> set_setting(Db& db, std::string_view key, std::string_view value) {
    auto st = db.prepare(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "         ON CONFLICT(key) DO UPDATE SET value=excluded.value");
    if (!st) return pass_error(st);
    st->bind(1, key).bind(2, value);
    return st->run();
}

namespace {

// Runs a statement that yields one row of integers and reads its first `n` columns.
template <size_t N>
DbResult<std::array<int64_t, N>> one_row(Db& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return pass_error(st);
    auto row = st->step();
    if (!row) return pass_error(row);
    std::array<int64_t, N> out{};
    if (!*row) return out;
    for (size_t i = 0; i < N; ++i) out[i] = st->int64(static_cast<int>(i));
    return out;
}

}  // namespace

DbResult<LibraryStats> library_stats(Db& db) {
    auto articles = one_row<4>(
        db,
        "SELECT COUNT(*), COALESCE(SUM(is_read <> 0), 0), COALESCE(SUM(is_pinned <> 0), 0),\n"
        "                COALESCE(SUM(highlight_color <> ''), 0) FROM articles");
    if (!articles) return pass_error(articles);
    auto feeds = one_row<1>(db, "SELECT COUNT(*) FROM feeds");
    if (!feeds) return pass_error(feeds);
    auto categories = one_row<1>(db, "SELECT COUNT(*) FROM categories");
    if (!categories) return pass_error(categories);
    auto trashed = one_row<1>(db, "SELECT COUNT(*) FROM trash_articles");
    if (!trashed) return pass_error(trashed);
    LibraryStats out;
    out.feeds = (*feeds)[0];
    out.categories = (*categories)[0];
    out.articles = (*articles)[0];
    out.read = (*articles)[1];
    out.pinned = (*articles)[2];
    out.highlighted = (*articles)[3];
    out.trashed = (*trashed)[0];
    return out;
}

DbResult<void> for_each_feed_icon(Db& db, const std::function<void(const StoredIcon&)>& visit) {
    auto st = db.prepare("SELECT feed_id, mime, data FROM feed_icons WHERE length(data) > 0");
    if (!st) return pass_error(st);
    for (;;) {
        auto row = st->step();
        if (!row) return pass_error(row);
        if (!*row) return {};
        if (st->column_type(2) != SQLITE_BLOB)
            return std::unexpected(
                DbError{SQLITE_MISMATCH, "invalid column type: data is not a blob"});
        visit(StoredIcon{st->int64(0), st->text(1), st->blob(2)});
    }
}

DbResult<bool> has_feed_icon(Db& db, int64_t feed_id) {
    auto st = db.prepare("SELECT 1 FROM feed_icons WHERE feed_id=?1");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    return st->step();
}

DbResult<void> put_feed_icon(Db& db, int64_t feed_id, std::string_view mime,
                             std::string_view data) {
    return in_transaction(db, [&](Db& d) -> DbResult<void> {
        auto ins = d.prepare(
            "INSERT OR REPLACE INTO feed_icons (feed_id, mime, data, fetched_at) "
            "VALUES (?1, ?2, ?3, datetime('now'))");
        if (!ins) return pass_error(ins);
        // A text and a blob even when empty: SQLite would bind a null pointer as NULL, and the
        // row of a search that found nothing has data of length 0.
        static const char kNothing = 0;
        ins->bind(1, feed_id);
        ins->bind(2, mime.empty() ? std::string_view(&kNothing, 0) : mime);
        ins->bind_blob(3, data.empty() ? &kNothing : data.data(), data.size());
        return ins->run();
    });
}

fs::path db_path(const paths::Paths& paths) {
    return paths.resolve_data_dir() / kDbFileName;
}
fs::path db_path() {
    return db_path(paths::process_paths());
}

namespace {

using text::iequals_ascii;

bool has_column(const std::set<std::string>& cols, std::string_view name) {
    return std::any_of(cols.begin(), cols.end(),
                       [&](const std::string& c) { return iequals_ascii(c, name); });
}

constexpr const char* kCreateSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";
constexpr const char* kCreateCategories =
    "CREATE TABLE IF NOT EXISTS categories (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  name TEXT NOT NULL UNIQUE,\n"
    "  position INTEGER NOT NULL DEFAULT 0,\n"
    "  is_expanded INTEGER NOT NULL DEFAULT 1\n"
    ")";
constexpr const char* kCreateFeeds =
    "CREATE TABLE IF NOT EXISTS feeds (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  category_id INTEGER NOT NULL REFERENCES categories(id) ON DELETE CASCADE,\n"
    "  title TEXT NOT NULL,\n"
    "  url TEXT NOT NULL UNIQUE,\n"
    "  site_url TEXT,\n"
    "  description TEXT,\n"
    "  favicon_url TEXT,\n"
    "  last_updated TEXT,\n"
    "  position INTEGER NOT NULL DEFAULT 0,\n"
    "  feed_type TEXT NOT NULL DEFAULT 'rss'\n"
    ")";
constexpr const char* kCreateArticles =
    "CREATE TABLE IF NOT EXISTS articles (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  feed_id INTEGER NOT NULL REFERENCES feeds(id) ON DELETE CASCADE,\n"
    "  guid TEXT NOT NULL,\n"
    "  title TEXT,\n"
    "  url TEXT,\n"
    "  author TEXT,\n"
    "  published TEXT,\n"
    "  summary TEXT,\n"
    "  content TEXT,\n"
    "  is_read INTEGER NOT NULL DEFAULT 0,\n"
    "  is_pinned INTEGER NOT NULL DEFAULT 0,\n"
    "  highlight_color TEXT NOT NULL DEFAULT '',\n"
    "  UNIQUE(feed_id, guid)\n"
    ")";
constexpr const char* kCreateTrash =
    "CREATE TABLE IF NOT EXISTS trash_articles (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  orig_id INTEGER,\n"
    "  trashed_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  feed_id INTEGER NOT NULL REFERENCES feeds(id) ON DELETE CASCADE\n"
    ")";
constexpr const char* kCreateTrashIndex =
    "CREATE INDEX IF NOT EXISTS trash_articles_feed ON trash_articles(feed_id)";
// The list queries' own indexes. Each list index holds every column the list reads, in the
// list's order, so a list walks one index instead of the whole table (whose flags sit after
// the bodies); a category's list reaches its feeds through feeds_category, and the tree's
// unread counts are counted in articles_feed_read alone. An index scanned backwards serves the
// all-descending order, so the columns are ascending.
struct ListIndex {
    const char* name;
    const char* table;
    const char* columns;  // as the index lists them, separated by ", "
};
// Constant data only: code that runs before main (a test's child process) may open a library.
constexpr ListIndex kListIndexes[] = {
    {"articles_list", "articles",
     "is_pinned, published, id, feed_id, title, url, author, is_read, highlight_color"},
    {"articles_feed_list", "articles",
     "feed_id, is_pinned, published, id, title, url, author, is_read, highlight_color"},
    {"articles_feed_read", "articles", "feed_id, is_read"},
    {"feeds_category", "feeds", "category_id"},
    {"trash_articles_list", "trash_articles",
     "is_pinned, published, id, feed_id, title, url, author, is_read, highlight_color"},
    {"trash_articles_feed_list", "trash_articles",
     "feed_id, is_pinned, published, id, title, url, author, is_read, highlight_color"},
};

constexpr const char* kCreateIcons =
    "CREATE TABLE IF NOT EXISTS feed_icons (\n"
    "  feed_id INTEGER PRIMARY KEY REFERENCES feeds(id) ON DELETE CASCADE,\n"
    "  mime TEXT NOT NULL DEFAULT '',\n"
    "  data BLOB,\n"
    "  fetched_at TEXT\n"
    ")";
constexpr const char* kCreateTombstones =
    "CREATE TABLE IF NOT EXISTS deleted_articles (\n"
    "  feed_id INTEGER NOT NULL,\n"
    "  guid TEXT NOT NULL,\n"
    "  deleted_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  PRIMARY KEY (feed_id, guid)\n"
    ")";
constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)";

constexpr std::pair<const char*, const char*> kSeededSettings[] = {
    {"refresh_interval_minutes", "60"}, {"auto_refresh_on_startup", "1"},
    {"max_articles_per_feed", "100"},   {"confirm_delete_article", "1"},
    {"all_feeds_expanded", "1"},        {"language", ""},
};

DbResult<void> add_missing(Db& db, std::string_view table, const char* column,
                           const char* alter_sql) {
    auto cols = table_columns(db, table);
    if (!cols) return pass_error(cols);
    if (has_column(*cols, column)) return {};
    return db.exec(alter_sql);
}

// Gives trash_articles every column of articles that it lacks. The declared type travels as
// a quoted identifier and the default inside parentheses, so that schema text from the file
// can never add constraints or clauses of its own.
DbResult<void> copy_article_columns_to_trash(Db& db) {
    auto trash_cols = table_columns(db, "trash_articles");
    if (!trash_cols) return pass_error(trash_cols);
    auto st = db.prepare("SELECT name, type, dflt_value FROM pragma_table_info('articles')");
    if (!st) return pass_error(st);
    struct Col {
        std::string name, type;
        std::optional<std::string> dflt;
    };
    std::vector<Col> cols;
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        if (!*r) break;
        cols.push_back({st->text(0), st->text(1), st->opt_text(2)});
    }
    for (const auto& c : cols) {
        if (iequals_ascii(c.name, "id") || has_column(*trash_cols, c.name)) continue;
        std::string sql = "ALTER TABLE trash_articles ADD COLUMN " + quote_ident(c.name);
        if (!c.type.empty()) sql += " " + quote_ident(c.type);
        if (c.dflt) {
            auto with_default = db.exec(sql + " DEFAULT (" + *c.dflt + ")");
            if (with_default) continue;
            // A default that ALTER TABLE refuses (non-constant, or malformed) is left out
            // rather than making every start-up fail.
        }
        if (auto r = db.exec(sql); !r) return r;
    }
    return {};
}

// Only speed hangs on these indexes, so a table that lacks one of the columns (a file written
// by something else) goes without that index instead of failing the start-up.
DbResult<void> create_list_indexes(Db& db) {
    for (const auto& index : kListIndexes) {
        auto cols = table_columns(db, index.table);
        if (!cols) return pass_error(cols);
        bool complete = true;
        for (std::string_view rest = index.columns; !rest.empty();) {
            const size_t comma = rest.find(", ");
            complete = complete && has_column(*cols, rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        }
        if (!complete) continue;
        if (auto r = db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON " +
                             index.table + "(" + index.columns + ")");
            !r)
            return r;
    }
    return {};
}

DbResult<void> schema_steps(Db& db) {
    if (auto r = db.exec(kCreateSchemaVersion); !r) return r;
    {
        auto st = db.prepare("SELECT version FROM schema_version");
        if (!st) return pass_error(st);
        auto row = st->step();
        if (!row) return pass_error(row);
        if (!*row) {
            auto ins = db.prepare("INSERT INTO schema_version VALUES (?1)");
            if (!ins) return pass_error(ins);
            ins->bind(1, int64_t{1});
            if (auto r = ins->run(); !r) return r;
        }
    }
    if (auto r = db.exec(kCreateCategories); !r) return r;
    if (auto r = add_missing(db, "categories", "is_expanded",
                             "ALTER TABLE categories ADD COLUMN is_expanded INTEGER NOT NULL "
                             "DEFAULT 1");
        !r)
        return r;
    if (auto r = db.exec(kCreateFeeds); !r) return r;
    if (auto r = add_missing(db, "feeds", "feed_type",
                             "ALTER TABLE feeds ADD COLUMN feed_type TEXT NOT NULL DEFAULT 'rss'");
        !r)
        return r;
    if (auto r = db.exec(kCreateArticles); !r) return r;
    {
        auto cols = table_columns(db, "articles");
        if (!cols) return pass_error(cols);
        static constexpr std::pair<const char*, const char*> kArticleSteps[] = {
            {"is_pinned", "ALTER TABLE articles ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0"},
            {"highlight_color",
             "ALTER TABLE articles ADD COLUMN highlight_color TEXT NOT NULL DEFAULT ''"},
            {"categories", "ALTER TABLE articles ADD COLUMN categories TEXT NOT NULL DEFAULT ''"},
            {"tags", "ALTER TABLE articles ADD COLUMN tags TEXT NOT NULL DEFAULT ''"},
        };
        for (auto [name, sql] : kArticleSteps)
            if (!has_column(*cols, name))
                if (auto r = db.exec(sql); !r) return r;
    }
    if (auto r = db.exec(kCreateTrash); !r) return r;
    if (auto r = copy_article_columns_to_trash(db); !r) return r;
    for (const char* sql : {kCreateTrashIndex, kCreateIcons, kCreateTombstones, kCreateSettings})
        if (auto r = db.exec(sql); !r) return r;
    if (auto r = create_list_indexes(db); !r) return r;
    if (auto r = create_http_cache(db); !r) return r;
    auto ins = db.prepare("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)");
    if (!ins) return pass_error(ins);
    for (auto [k, v] : kSeededSettings) {
        ins->reset();
        ins->bind(1, k).bind(2, std::string_view(v));
        if (auto r = ins->run(); !r) return r;
    }
    return {};
}

}  // namespace

DbResult<void> init_schema(Db& db) {
    if (int rc = search::register_search_function(db.raw()); rc != SQLITE_OK)
        return std::unexpected(error_of(db.raw(), rc));
    return in_transaction(db, schema_steps);
}

}  // namespace tidemoor::repo
