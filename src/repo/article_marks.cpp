/*
 * Reads a single article in full and sets the user's marks on articles. A read picks the live or
 * the trash table by the sign of the id, opens a savepoint, and has one row type fetch the columns
 * while a shared template turns them into an Article. The usual row type reads texts piecemeal
 * through SQLite's blob interface; a second one, over an ordinary SELECT, steps in when the first
 * query cannot be prepared. Marks are plain UPDATEs, for a list of ids inside one transaction or
 * for a whole feed in one statement.
 */
#include "repo/article_marks.hpp"

#include <algorithm>
#include <utility>

#include "platform/expected.hpp"
#include "repo/article_store.hpp"
#include "repo/articles_list.hpp"
#include "repo/row_reader.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace {

// One row read for the page without ever holding one of its values whole: a first query
// answers the storage class of every column (typeof() reads no value) and the integers, and
// each text is then read through incremental I/O, at most kStoredTextCap bytes of it. Columns
// are found by name among those of "SELECT *", and errors name them by their place there.
class CappedRow {
  public:
    // Nothing when no row has the id; an error when the table cannot be read so (it has no
    // rowid), in which case `*plain` tells the caller to read it the ordinary way.
    static DbResult<std::optional<CappedRow>> find(Db& db, const char* table, int64_t id,
                                                   bool* plain) {
        // The first statement is prepared but never stepped: it only supplies the column names in
        // table order. If it fails, `*plain` stays false, so the caller reports that error and
        // does not try the ordinary read.
        CappedRow row(db, table);
        {
            auto all = db.prepare(std::string("SELECT * FROM ") + table + " WHERE id=?1");
            if (!all) return pass_error(all);
            for (int i = 0, n = all->column_count(); i < n; ++i) {
                const char* name = all->column_name(i);
                row.names_.emplace_back(name ? name : "");
            }
        }
        // Result column 0 is the rowid, then each table column i takes two places: its storage
        // class at 1 + 2*i and its integer at 2 + 2*i. The third column (i = 2) is thus at 5 and
        // 6. The CASE gives NULL for anything but an integer, so a long text never enters the
        // result.
        std::string sql = "SELECT rowid";
        for (const auto& name : row.names_) {
            const std::string c = quote_ident(name);
            sql +=
                ", typeof(" + c + "), CASE WHEN typeof(" + c + ") = 'integer' THEN " + c + " END";
        }
        sql += std::string(" FROM ") + table + " WHERE id=?1";
        auto st = db.prepare(sql);
        // Only this failure asks for the ordinary read, since the names were found and the query
        // adds little beyond the rowid.
        if (!st) {
            *plain = true;
            return pass_error(st);
        }
        st->bind(1, id);
        auto found = st->step();
        if (!found) return pass_error(found);
        if (!*found) return std::optional<CappedRow>();
        // Kept because sqlite3_blob_open addresses a row by its rowid, not by the id column.
        row.rowid_ = st->int64(0);
        for (size_t i = 0; i < row.names_.size(); ++i) {
            const std::string type = st->text(static_cast<int>(1 + 2 * i));
            row.types_.push_back(type == "integer" ? SQLITE_INTEGER
                                 : type == "real"  ? SQLITE_FLOAT
                                 : type == "text"  ? SQLITE_TEXT
                                 : type == "blob"  ? SQLITE_BLOB
                                                   : SQLITE_NULL);
            // Pushed for non-integer columns too, so that the three vectors keep the same indices;
            // the number counts only where types_ says SQLITE_INTEGER.
            row.integers_.push_back(st->int64(static_cast<int>(2 + 2 * i)));
        }
        return std::optional<CappedRow>(std::move(row));
    }

    // Strict: a NULL, a real or a text in the column is an error and is not converted.
    DbResult<int64_t> integer(std::string_view name) const {
        auto i = index(name);
        if (!i) return pass_error(i);
        if (types_[*i] != SQLITE_INTEGER)
            return std::unexpected(column_type_error(types_[*i], *i, names_[*i].c_str()));
        return integers_[*i];
    }

    // NULL reads as an empty string and a blob is taken as text, while an integer or a real is an
    // error. The text is fetched only now, so a column nobody asks for costs nothing beyond its
    // storage class. The savepoint in read_article keeps the row from changing between find() and
    // this call.
    DbResult<std::string> optional_text(std::string_view name) const {
        auto i = index(name);
        if (!i) return pass_error(i);
        const int type = types_[*i];
        if (type == SQLITE_NULL) return std::string();
        if (type != SQLITE_TEXT && type != SQLITE_BLOB)
            return std::unexpected(column_type_error(type, *i, names_[*i].c_str()));
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db_->raw(), "main", table_, names_[*i].c_str(), rowid_, 0, &blob) !=
            SQLITE_OK) {
            // The error is copied while it is still the connection's latest. The handle is null
            // after a failed open, and closing a null handle does nothing.
            DbError e = db_->error();
            sqlite3_blob_close(blob);
            return std::unexpected(e);
        }
        // The full stored size goes to capped_text beside the bytes, which may be fewer.
        const size_t size = static_cast<size_t>(sqlite3_blob_bytes(blob));
        // A little past the cap, to see a character that the cut would split.
        std::string bytes(std::min(size, kStoredTextCap + 4), '\0');
        const int rc = sqlite3_blob_read(blob, bytes.data(), static_cast<int>(bytes.size()), 0);
        sqlite3_blob_close(blob);
        if (rc != SQLITE_OK) return std::unexpected(DbError{rc, sqlite3_errstr(rc)});
        return capped_text(bytes, size, type == SQLITE_BLOB);
    }

  private:
    CappedRow(Db& db, const char* table) : db_(&db), table_(table) {}
    // The first name that matches wins, without regard to ASCII case. The answer indexes names_,
    // types_ and integers_ alike.
    DbResult<int> index(std::string_view name) const {
        for (size_t i = 0; i < names_.size(); ++i)
            if (text::iequals_ascii(names_[i], name)) return static_cast<int>(i);
        return std::unexpected(DbError{SQLITE_RANGE, "Invalid column name: " + std::string(name)});
    }

    // The connection and the table name are borrowed and must outlive the row; read_article passes
    // string literals for the name.
    Db* db_;
    const char* table_;
    int64_t rowid_ = 0;
    std::vector<std::string> names_;
    std::vector<int> types_;
    std::vector<int64_t> integers_;
};

// The same reads on a row of "SELECT *" (values capped as they are copied).
struct PlainRow {
    // Borrowed: the statement must stay on its row for as long as this is read.
    const Stmt& st;
    DbResult<int64_t> integer(std::string_view name) const { return read_integer(st, name); }
    DbResult<std::string> optional_text(std::string_view name) const {
        return read_optional_text(st, name);
    }
};

// Works on either row type, which must offer integer() and optional_text(). The id comes from the
// caller, because a trash row holds the positive number while the article carries the negative
// one.
template <class Row>
DbResult<Article> build_article(const Row& row, int64_t id) {
    Article a;
    a.id = id;
    // Read in this order so that the first unreadable column decides the error.
    auto content = row.optional_text("content");
    if (!content) return pass_error(content);
    auto feed_id = row.integer("feed_id");
    if (!feed_id) return pass_error(feed_id);
    a.feed_id = *feed_id;
    std::pair<std::string_view, std::string*> texts[] = {
        {"title", &a.title}, {"url", &a.url}, {"author", &a.author}, {"published", &a.published}};
    for (auto [name, out] : texts) {
        auto t = row.optional_text(name);
        if (!t) return pass_error(t);
        *out = std::move(*t);
    }
    // The summary is read only when it is needed, so an unreadable summary does not fail an
    // article that has content.
    if (content->empty()) {
        auto summary = row.optional_text("summary");
        if (!summary) return pass_error(summary);
        a.content = std::move(*summary);
    } else {
        a.content = std::move(*content);
    }
    auto is_read = row.integer("is_read");
    if (!is_read) return pass_error(is_read);
    auto is_pinned = row.integer("is_pinned");
    if (!is_pinned) return pass_error(is_pinned);
    auto color = row.optional_text("highlight_color");
    if (!color) return pass_error(color);
    auto categories = row.optional_text("categories");
    if (!categories) return pass_error(categories);
    auto tags = row.optional_text("tags");
    if (!tags) return pass_error(tags);
    // Any nonzero integer counts as set, so a stored 2 reads as true.
    a.is_read = *is_read != 0;
    a.is_pinned = *is_pinned != 0;
    a.highlight_color = std::move(*color);
    a.categories = split_list_lines(*categories);
    a.tags = split_list_lines(*tags);
    return a;
}

// `rowid` is the positive number looked up in the id column; `id` is the signed one put in the
// article. The statement lives until the article is built, as PlainRow reads straight from it.
DbResult<std::optional<Article>> read_article_plain(Db& db, const char* table, int64_t rowid,
                                                    int64_t id) {
    auto st = db.prepare(std::string("SELECT * FROM ") + table + " WHERE id=?1");
    if (!st) return pass_error(st);
    st->bind(1, rowid);
    auto row = st->step();
    if (!row) return pass_error(row);
    if (!*row) return std::optional<Article>();
    auto a = build_article(PlainRow{*st}, id);
    if (!a) return pass_error(a);
    return std::optional<Article>(std::move(*a));
}

}  // namespace

// An id of -7 reads row 7 of trash_articles, while 7 and also 0 go to articles. The table name is
// one of two literals, which is why it can be joined into the SQL.
DbResult<std::optional<Article>> read_article(Db& db, int64_t id) {
    const bool trash = id < 0;
    const char* table = trash ? "trash_articles" : "articles";
    const int64_t row_id = trash ? negate_id(id) : id;
    // Both reads see one state of the row, also while a refresh writes on its own connection:
    // a savepoint outside a transaction begins a deferred one, which takes no write lock.
    if (auto r = db.exec("SAVEPOINT read_article"); !r) return pass_error(r);
    // A lambda, so that each early return inside it still reaches the RELEASE below; a savepoint
    // left open would keep the connection in its transaction.
    auto read = [&]() -> DbResult<std::optional<Article>> {
        bool plain = false;
        auto row = CappedRow::find(db, table, row_id, &plain);
        if (!row && plain) return read_article_plain(db, table, row_id, id);
        if (!row) return pass_error(row);
        if (!*row) return std::optional<Article>();
        auto a = build_article(**row, id);
        if (!a) return pass_error(a);
        return std::optional<Article>(std::move(*a));
    };
    auto result = read();
    // An error of the read wins over one of the release, which is reported only when the read
    // itself succeeded.
    if (auto r = db.exec("RELEASE read_article"); !r && result) return pass_error(r);
    return result;
}

namespace {

struct MarkSql {
    const char* live;
    const char* trash;
};

// A column name cannot be a bound parameter, so each mark has its own statements. In all of them
// ?1 is the value and ?2 the row id, which lets the batch bind them alike.
MarkSql mark_sql(Mark mark) {
    switch (mark) {
        case Mark::Read:
            return {"UPDATE articles SET is_read=?1 WHERE id=?2",
                    "UPDATE trash_articles SET is_read=?1 WHERE id=?2"};
        case Mark::Pinned:
            return {"UPDATE articles SET is_pinned=?1 WHERE id=?2",
                    "UPDATE trash_articles SET is_pinned=?1 WHERE id=?2"};
        case Mark::Highlight:
            return {"UPDATE articles SET highlight_color=?1 WHERE id=?2",
                    "UPDATE trash_articles SET highlight_color=?1 WHERE id=?2"};
    }
    // Each enumerator returns above; a value outside the enum would be undefined behaviour here.
    std::unreachable();
}

}  // namespace

// The caller pairs value and mark: an int64_t for the two flags, a string for the colour. Nothing
// here checks that. Both statements are prepared once and reused, even if the ids need only one of
// them. An UPDATE that matches no row is no error in SQLite, so an unknown id passes silently.
DbResult<void> update_articles_batch(Db& db, Mark mark, const MarkValue& value,
                                     const std::vector<int64_t>& ids) {
    const MarkSql sql = mark_sql(mark);
    return in_transaction(db, [&](Db& db) -> DbResult<void> {
        auto live = db.prepare(sql.live);
        if (!live) return pass_error(live);
        auto trashed = db.prepare(sql.trash);
        if (!trashed) return pass_error(trashed);
        for (int64_t id : ids) {
            Stmt& st = id < 0 ? *trashed : *live;
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the reset comes before the binds.
            st.reset();
            // The visit hands bind() the held type, so a flag is bound as a number and a colour as
            // text.
            std::visit([&](const auto& v) { st.bind(1, v); }, value);
            st.bind(2, id < 0 ? negate_id(id) : id);
            if (auto r = st.run(); !r) return r;
        }
        return {};
    });
}

// A single UPDATE is atomic by itself and needs no transaction around it. A feed without articles
// is a success.
DbResult<void> mark_feed_read(Db& db, int64_t feed_id) {
    auto st = db.prepare("UPDATE articles SET is_read=1 WHERE feed_id=?1");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    return st->run();
}

}  // namespace tidemoor::repo
