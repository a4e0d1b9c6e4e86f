#pragma once
// The trash, deletion tombstones and the undo records of deletions.
//
// Article ids crossing the command boundary follow one sign rule: a positive id is a row of
// `articles`, a negative id is a row of `trash_articles` negated; 0 names no row.
//
// The write operations here run in one transaction each. Called inside a transaction of the
// caller they run in a savepoint of it instead, so the caller can make several of them one
// unit.
#include <cstdint>
#include <string>
#include <vector>

#include "repo/db.hpp"
#include "repo/removed_entry.hpp"

namespace tidemoor::repo {

// Trashed articles of one feed.
struct TrashCount {
    int64_t feed_id = 0;
    int64_t total = 0;
    int64_t unread = 0;  // is_read = 0
};

// Column `i` of the current row with its storage class kept.
SqlValue read_value(const Stmt& row, int i);
// Binds a value with its own storage class.
void bind_value(Stmt& st, int i, const SqlValue& v);

// The columns of `articles` without `id`, each quoted as an identifier, in table order.
DbResult<std::vector<std::string>> article_columns(Db& db);
// The same list joined with ", " for a statement's column list.
DbResult<std::string> joined_article_columns(Db& db);

// Copies the given articles into the trash (ids without a row are skipped); answers the new
// trash row ids in the order of `ids`. The articles themselves stay: see purge_articles.
DbResult<TrashIds> copy_to_trash(Db& db, const std::vector<int64_t>& ids);

// Deletes the given articles for good, writing a tombstone for each; answers a snapshot of
// the rows that existed, taken before the first delete.
DbResult<RowSnapshot> purge_articles(Db& db, const std::vector<int64_t>& ids);

// Deletes the given trash rows for good (their tombstones stay); answers their snapshot.
DbResult<RowSnapshot> purge_trash_rows(Db& db, const std::vector<int64_t>& trash_ids);

// Moves trash rows back into `articles` (under their former id when it is free) and removes
// their tombstones. Answers the article id for every trash row whose article is in the
// library afterwards: the restored one, or the one that already had its feed and guid. A row
// that the library refuses (a constraint that INSERT OR IGNORE skips) stays in the trash with
// its tombstone and answers nothing.
DbResult<std::vector<int64_t>> restore_trash_rows(Db& db, const std::vector<int64_t>& trash_ids);

// Puts the rows of a snapshot back into their table. Rows whose feed is gone are skipped;
// "articles" rows lose their tombstone. Answers the ids of the rows inserted (negated for
// "trash_articles"). A snapshot without an id, feed_id or guid column restores nothing.
DbResult<std::vector<int64_t>> restore_snapshot(Db& db, const RowSnapshot& snapshot);

// Deletes every trash row; answers how many. Tombstones stay.
DbResult<int64_t> empty_trash(Db& db);

// One row of the trash count query: feed id, total, unread.
TrashCount map_trash_count_row(const Stmt& row);
// Trash rows per feed.
DbResult<std::vector<TrashCount>> trash_counts(Db& db);

}  // namespace tidemoor::repo
