/*
 * Moves articles between the library, the trash and undo records. Copying to the trash and
 * restoring from it work on rows inside the database, while the purges first read the full rows
 * into a RowSnapshot that restore_snapshot can insert again. Purging an article leaves a tombstone
 * in deleted_articles, and both restores remove the tombstone of what they bring back. The
 * operations that write run their statements inside write_unit, and an error from a statement is
 * returned from there.
 */
#include "repo/trash.hpp"

#include <algorithm>

#include "platform/expected.hpp"

namespace tidemoor::repo {

namespace {

constexpr const char* kSavepoint = "tidemoor_trash";

// Supplies this file's savepoint name to the shared write_unit. The return type follows the
// callable, so each operation's DbResult comes back unchanged.
template <class F>
auto write_unit(Db& db, F&& fn) -> decltype(fn(db)) {
    return repo::write_unit(db, kSavepoint, std::forward<F>(fn));
}

// Names come in result order, the same order in which read_row stores the values; a RowSnapshot
// depends on the two matching.
std::vector<std::string> column_names(const Stmt& st) {
    std::vector<std::string> out;
    for (int i = 0; i < st.column_count(); ++i) out.emplace_back(st.column_name(i));
    return out;
}

std::vector<SqlValue> read_row(const Stmt& st) {
    std::vector<SqlValue> row;
    row.reserve(st.column_count());
    for (int i = 0; i < st.column_count(); ++i) row.push_back(read_value(st, i));
    return row;
}

// Runs a one-id statement; true when it yielded a row.
DbResult<bool> step_with(Stmt& st, int64_t id) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first.
    st.reset();
    st.bind(1, id);
    return st.step();
}

// Compares exactly, case included, and answers -1 when the column is absent.
int find_column(const std::vector<std::string>& columns, std::string_view name) {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
}

}  // namespace

// Keeps the storage class beside the value, so that bind_value can write it back as it was: the
// text "5" does not become the integer 5, nor a blob a text. NULL falls to the default and leaves
// the initial Kind::Null.
SqlValue read_value(const Stmt& row, int i) {
    SqlValue v;
    switch (row.column_type(i)) {
        case SQLITE_INTEGER:
            v.kind = SqlValue::Kind::Integer;
            v.i = row.int64(i);
            break;
        case SQLITE_FLOAT:
            v.kind = SqlValue::Kind::Real;
            v.r = row.real(i);
            break;
        case SQLITE_TEXT:
            v.kind = SqlValue::Kind::Text;
            v.bytes = row.text(i);
            break;
        case SQLITE_BLOB:
            v.kind = SqlValue::Kind::Blob;
            v.bytes = row.blob(i);
            break;
        default:
            break;
    }
    return v;
}

void bind_value(Stmt& st, int i, const SqlValue& v) {
    switch (v.kind) {
        case SqlValue::Kind::Null:
            st.bind(i, nullptr);
            break;
        case SqlValue::Kind::Integer:
            st.bind(i, v.i);
            break;
        case SqlValue::Kind::Real:
            st.bind(i, v.r);
            break;
        case SqlValue::Kind::Text:
            st.bind(i, std::string_view(v.bytes));
            break;
        case SqlValue::Kind::Blob:
            st.bind_blob(i, v.bytes.data(), v.bytes.size());
            break;
    }
}

// Reads the columns from the open database instead of a fixed list, so a copy also carries columns
// that just this file has. `id` is left out because a trash row has its own id and keeps the
// article's in orig_id. The names come back already quoted and go into SQL as they are.
DbResult<std::vector<std::string>> article_columns(Db& db) {
    auto st = db.prepare("SELECT name FROM pragma_table_info('articles') WHERE name <> 'id'");
    if (!st) return pass_error(st);
    std::vector<std::string> out;
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        if (!*r) break;
        // A library file may carry columns of another program, quotes included.
        out.push_back(quote_ident(st->text(0)));
    }
    return out;
}

DbResult<std::string> joined_article_columns(Db& db) {
    auto cols = article_columns(db);
    if (!cols) return pass_error(cols);
    std::string out;
    for (const auto& c : *cols) {
        if (!out.empty()) out += ", ";
        out += c;
    }
    return out;
}

// Copies the articles and leaves the originals in place; removing them is a separate step. The
// same column list serves both sides of the INSERT, so trash_articles must have every article
// column, or the prepare fails.
DbResult<TrashIds> copy_to_trash(Db& db, const std::vector<int64_t>& ids) {
    auto cols = joined_article_columns(db);
    if (!cols) return pass_error(cols);
    return write_unit(db, [&](Db& c) -> DbResult<TrashIds> {
        auto ins =
            c.prepare("INSERT INTO trash_articles (orig_id, trashed_at, " + *cols +
                      ")\nSELECT id, datetime('now'), " + *cols + " FROM articles WHERE id=?1");
        if (!ins) return pass_error(ins);
        TrashIds out;
        for (int64_t id : ids) {
            ins->reset();
            ins->bind(1, id);
            if (auto r = ins->run(); !r) return pass_error(r);
            // An id without an article inserts nothing and is passed over, so the result can be
            // shorter than `ids` and must not be matched to it by position.
            if (c.changes() > 0) out.ids.push_back(c.last_insert_rowid());
        }
        return out;
    });
}

// Reads all the rows first, then writes tombstones and deletes, so the snapshot shows the articles
// as they were before the first change.
DbResult<RowSnapshot> purge_articles(Db& db, const std::vector<int64_t>& ids) {
    return write_unit(db, [&](Db& c) -> DbResult<RowSnapshot> {
        auto sel = c.prepare("SELECT * FROM articles WHERE id=?1");
        if (!sel) return pass_error(sel);
        RowSnapshot snap{"articles", column_names(*sel), {}};
        for (int64_t id : ids) {
            auto r = step_with(*sel, id);
            if (!r) return pass_error(r);
            if (*r) snap.rows.push_back(read_row(*sel));
        }
        auto tomb = c.prepare(
            "INSERT OR IGNORE INTO deleted_articles (feed_id, guid) "
            "SELECT feed_id, guid FROM articles WHERE id=?1");
        if (!tomb) return pass_error(tomb);
        auto del = c.prepare("DELETE FROM articles WHERE id=?1");
        if (!del) return pass_error(del);
        for (int64_t id : ids) {
            // The tombstone takes feed_id and guid from the article itself, so it must be written
            // before the DELETE. OR IGNORE accepts a tombstone that already exists.
            if (auto r = step_with(*tomb, id); !r) return pass_error(r);
            if (auto r = step_with(*del, id); !r) return pass_error(r);
        }
        return snap;
    });
}

// Works on trash rows, whose ids are not article ids, and writes no tombstone. Each row is read
// just before it is deleted, so an id given twice finds nothing the second time and is recorded
// once.
DbResult<RowSnapshot> purge_trash_rows(Db& db, const std::vector<int64_t>& trash_ids) {
    return write_unit(db, [&](Db& c) -> DbResult<RowSnapshot> {
        auto sel = c.prepare("SELECT * FROM trash_articles WHERE id=?1");
        if (!sel) return pass_error(sel);
        RowSnapshot snap{"trash_articles", column_names(*sel), {}};
        auto del = c.prepare("DELETE FROM trash_articles WHERE id=?1");
        if (!del) return pass_error(del);
        for (int64_t id : trash_ids) {
            auto r = step_with(*sel, id);
            if (!r) return pass_error(r);
            if (!*r) continue;
            snap.rows.push_back(read_row(*sel));
            if (auto d = step_with(*del, id); !d) return pass_error(d);
        }
        return snap;
    });
}

// Moves trash rows back into the library and answers the ids of the articles that now stand for
// them. Ids without a trash row, and rows that cannot be placed, are missing from the answer.
DbResult<std::vector<int64_t>> restore_trash_rows(Db& db, const std::vector<int64_t>& trash_ids) {
    auto cols = joined_article_columns(db);
    if (!cols) return pass_error(cols);
    return write_unit(db, [&](Db& c) -> DbResult<std::vector<int64_t>> {
        // The article gets its old id back if that is free; otherwise NULL makes SQLite assign a
        // new one. With orig_id 42 the article returns as 42, unless another article has taken 42
        // in the meantime.
        auto copy = c.prepare(
            "INSERT OR IGNORE INTO articles (id, " + *cols +
            ")\nSELECT CASE WHEN EXISTS (SELECT 1 FROM articles x WHERE x.id = t.orig_id) "
            "THEN NULL ELSE t.orig_id END,\n" +
            *cols + "\nFROM trash_articles t WHERE t.id=?1");
        if (!copy) return pass_error(copy);
        auto key = c.prepare("SELECT feed_id, guid FROM trash_articles WHERE id=?1");
        if (!key) return pass_error(key);
        auto lookup = c.prepare("SELECT id FROM articles WHERE feed_id=?1 AND guid=?2");
        if (!lookup) return pass_error(lookup);
        auto untomb = c.prepare("DELETE FROM deleted_articles WHERE feed_id=?1 AND guid=?2");
        if (!untomb) return pass_error(untomb);
        auto del = c.prepare("DELETE FROM trash_articles WHERE id=?1");
        if (!del) return pass_error(del);

        std::vector<int64_t> out;
        for (int64_t tid : trash_ids) {
            auto k = step_with(*key, tid);
            if (!k) return pass_error(k);
            if (!*k) continue;
            // Read before anything is changed and kept with their storage class, since both the
            // lookup and the tombstone DELETE compare against them.
            SqlValue feed_id = read_value(*key, 0);
            SqlValue guid = read_value(*key, 1);
            if (auto r = step_with(*copy, tid); !r) return pass_error(r);
            int64_t article_id = 0;
            if (c.changes() > 0) {
                article_id = c.last_insert_rowid();
            } else {
                // Not copied: either the library already holds this feed and guid, or the
                // row broke another constraint and must stay where it is.
                lookup->reset();
                bind_value(*lookup, 1, feed_id);
                bind_value(*lookup, 2, guid);
                auto found = lookup->step();
                if (!found) return pass_error(found);
                // No article holds this key, so the trash row is the last copy: it is kept, and
                // its tombstone too.
                if (!*found) continue;
                article_id = lookup->int64(0);
            }
            // Also reached when the article was already in the library; the existing one is then
            // reported and the trash row dropped as a duplicate.
            out.push_back(article_id);
            // A tombstone left behind would make a later merge skip this article.
            untomb->reset();
            bind_value(*untomb, 1, feed_id);
            bind_value(*untomb, 2, guid);
            if (auto r = untomb->run(); !r) return pass_error(r);
            if (auto r = step_with(*del, tid); !r) return pass_error(r);
        }
        return out;
    });
}

// Inserts the rows of a purge again under their original ids. A snapshot without an id, feed_id or
// guid column gives an empty list, not an error.
DbResult<std::vector<int64_t>> restore_snapshot(Db& db, const RowSnapshot& snapshot) {
    const int id_col = find_column(snapshot.columns, "id");
    const int feed_col = find_column(snapshot.columns, "feed_id");
    const int guid_col = find_column(snapshot.columns, "guid");
    if (id_col < 0 || feed_col < 0 || guid_col < 0) return std::vector<int64_t>{};
    std::string names, params;
    // Builds the column list and numbered parameters in step: columns id, feed_id, guid give "?1,
    // ?2, ?3". Value i of a row is later bound to parameter i + 1, so each row must have as many
    // values as there are columns.
    for (size_t i = 0; i < snapshot.columns.size(); ++i) {
        if (i) {
            names += ", ";
            params += ", ";
        }
        names += quote_ident(snapshot.columns[i]);
        params += "?" + std::to_string(i + 1);
    }
    const bool articles = snapshot.table == "articles";
    return write_unit(db, [&](Db& c) -> DbResult<std::vector<int64_t>> {
        auto feed = c.prepare("SELECT 1 FROM feeds WHERE id=?1");
        if (!feed) return pass_error(feed);
        auto ins = c.prepare("INSERT OR IGNORE INTO " + quote_ident(snapshot.table) + " (" + names +
                             ") VALUES (" + params + ")");
        if (!ins) return pass_error(ins);
        auto untomb = c.prepare("DELETE FROM deleted_articles WHERE feed_id=?1 AND guid=?2");
        if (!untomb) return pass_error(untomb);

        std::vector<int64_t> out;
        for (const auto& row : snapshot.rows) {
            feed->reset();
            bind_value(*feed, 1, row[feed_col]);
            auto exists = feed->step();
            if (!exists) return pass_error(exists);
            // A row whose feed has since been deleted would belong to nothing, so it is skipped
            // and its tombstone stays.
            if (!*exists) continue;
            ins->reset();
            for (size_t i = 0; i < row.size(); ++i)
                bind_value(*ins, static_cast<int>(i + 1), row[i]);
            if (auto r = ins->run(); !r) return pass_error(r);
            const SqlValue& id = row[id_col];
            // The sign tells the tables apart: article 42 is reported as 42, trash row 42 as -42.
            // A row that OR IGNORE skipped, for instance because its id is in use, is not
            // reported.
            if (c.changes() > 0 && id.kind == SqlValue::Kind::Integer)
                out.push_back(articles ? id.i : -id.i);
            if (articles) {
                // Also when nothing was inserted: the item may then come back from its feed.
                untomb->reset();
                bind_value(*untomb, 1, row[feed_col]);
                bind_value(*untomb, 2, row[guid_col]);
                if (auto r = untomb->run(); !r) return pass_error(r);
            }
        }
        return out;
    });
}

// Takes no snapshot, so restore_snapshot has nothing to bring these rows back from. The count must
// be read before another statement changes it.
DbResult<int64_t> empty_trash(Db& db) {
    return write_unit(db, [](Db& c) -> DbResult<int64_t> {
        if (auto r = c.exec("DELETE FROM trash_articles"); !r) return pass_error(r);
        return c.changes();
    });
}

// Depends on the column order of the query in trash_counts: feed, total, unread.
TrashCount map_trash_count_row(const Stmt& row) {
    return TrashCount{row.int64(0), row.int64(1), row.int64(2)};
}

DbResult<std::vector<TrashCount>> trash_counts(Db& db) {
    // `is_read = 0` yields 1 or 0, so the sum counts unread rows: values 0, 1, 0 give a total of 3
    // and 2 unread. SUM skips NULLs and is NULL when it finds nothing else, which COALESCE turns
    // into 0. A feed with no trash rows has no entry in the result.
    auto st = db.prepare(
        "SELECT feed_id, COUNT(*), COALESCE(SUM(is_read = 0), 0) FROM trash_articles "
        "GROUP BY feed_id");
    if (!st) return pass_error(st);
    std::vector<TrashCount> out;
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        if (!*r) break;
        out.push_back(map_trash_count_row(*st));
    }
    return out;
}

}  // namespace tidemoor::repo
