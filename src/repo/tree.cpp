/*
 * Reads and changes the tree of categories and feeds. Siblings are ordered by an integer position:
 * a new row gets one more than the largest in use, while a reordering loads the sibling ids in
 * display order, rearranges them in memory and writes them back numbered from 0. Rows become
 * structs by column name, so a query must supply the names its mapper asks for. Where a read
 * decides what is written, its statement is finished or reset first. An update that matches no row
 * counts as success.
 */
#include "repo/tree.hpp"

#include <algorithm>

#include "platform/expected.hpp"
#include "repo/row_reader.hpp"

namespace tidemoor::repo {

namespace {

// Expands to several statements, so it cannot be the body of an `if` without braces. It also
// declares `var_r` beside `var`, so a name serves once per scope. On failure the enclosing
// function returns the error.
#define TRY_DB(var, expr)                                             \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
    auto var = std::move(*var##_r)

DbResult<Category> category_from_row(const Stmt& st) {
    Category c;
    TRY_DB(id, read_integer(st, "id"));
    TRY_DB(name, read_text(st, "name"));
    TRY_DB(position, read_integer(st, "position"));
    TRY_DB(expanded, read_integer(st, "is_expanded"));
    c.id = id;
    c.name = std::move(name);
    c.position = position;
    c.expanded = expanded != 0;
    return c;
}

// Only a query that adds unread_count and total_count to the feed's columns can be mapped; without
// them the read ends in "Invalid column name".
DbResult<Feed> feed_from_row(const Stmt& st) {
    Feed f;
    TRY_DB(id, read_integer(st, "id"));
    TRY_DB(category_id, read_integer(st, "category_id"));
    TRY_DB(title, read_text(st, "title"));
    TRY_DB(url, read_text(st, "url"));
    // Both are nullable columns; a NULL from an older or imported file must not make the
    // whole tree fail.
    TRY_DB(site_url, read_optional_text(st, "site_url"));
    TRY_DB(description, read_optional_text(st, "description"));
    TRY_DB(feed_type, read_text(st, "feed_type"));
    TRY_DB(position, read_integer(st, "position"));
    TRY_DB(unread, read_integer(st, "unread_count"));
    TRY_DB(total, read_integer(st, "total_count"));
    f.id = id;
    f.category_id = category_id;
    f.title = std::move(title);
    f.url = std::move(url);
    f.site_url = std::move(site_url);
    f.description = std::move(description);
    f.feed_type = std::move(feed_type);
    f.position = position;
    f.unread_count = unread;
    f.total_count = total;
    return f;
}

// Runs a query and maps every row; the first failing row fails the whole list.
template <class T, class Map>
DbResult<std::vector<T>> collect(Stmt& st, Map&& map) {
    std::vector<T> out;
    for (;;) {
        auto row = st.step();
        if (!row) return pass_error(row);
        if (!*row) return out;
        auto v = map(st);
        if (!v) return pass_error(v);
        out.push_back(std::move(*v));
    }
}

// The one-integer answer of a COALESCE(MAX(position),0)+1 query. The statement is reset
// before the caller writes: a read left open would turn the write into a lock upgrade, which
// fails at once with "database is locked" instead of waiting out another connection's write.
DbResult<int64_t> next_position(Stmt& st) {
    auto row = st.step();
    if (!row) return pass_error(row);
    if (!*row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
    // Taken before the reset, which ends the row. The result may itself be an error and is
    // returned after the reset all the same.
    auto position = row_first_i64(st);
    st.reset();
    return position;
}

}  // namespace

DbResult<int64_t> row_first_i64(const Stmt& row) {
    return read_integer(row, 0);
}

namespace {

// COALESCE turns the MAX of no rows into 0, so the first position in an empty table is 1. After a
// rewrite of three rows to 0, 1 and 2 the next is 3.
DbResult<int64_t> next_category_position(Db& db) {
    TRY_DB(pos_st, db.prepare("SELECT COALESCE(MAX(position),0)+1 FROM categories"));
    return next_position(pos_st);
}

DbResult<int64_t> next_feed_position(Db& db, int64_t category_id) {
    TRY_DB(pos_st,
           db.prepare("SELECT COALESCE(MAX(position),0)+1 FROM feeds WHERE category_id=?1"));
    pos_st.bind(1, category_id);
    return next_position(pos_st);
}

DbResult<int64_t> insert_category_at(Db& db, std::string_view name, int64_t position) {
    TRY_DB(ins, db.prepare("INSERT INTO categories (name, position) VALUES (?1, ?2)"));
    ins.bind(1, name).bind(2, position);
    if (auto r = ins.run(); !r) return pass_error(r);
    return db.last_insert_rowid();
}

DbResult<int64_t> insert_feed_at(Db& db, int64_t category_id, std::string_view title,
                                 std::string_view url, std::string_view feed_type,
                                 int64_t position) {
    TRY_DB(ins, db.prepare(
                    "INSERT INTO feeds (category_id, title, url, site_url, description, position, "
                    "feed_type)\n"
                    "         VALUES (?1, ?2, ?3, '', '', ?4, ?5)"));
    ins.bind(1, category_id).bind(2, title).bind(3, url).bind(4, position).bind(5, feed_type);
    if (auto r = ins.run(); !r) return pass_error(r);
    return db.last_insert_rowid();
}

}  // namespace

DbResult<int64_t> insert_category(Db& db, std::string_view name) {
    TRY_DB(position, next_category_position(db));
    return insert_category_at(db, name, position);
}

DbResult<std::vector<Category>> list_categories(Db& db) {
    TRY_DB(st, db.prepare("SELECT * FROM categories ORDER BY position, name"));
    return collect<Category>(st, category_from_row);
}

DbResult<int64_t> insert_feed(Db& db, int64_t category_id, std::string_view title,
                              std::string_view url, std::string_view feed_type) {
    TRY_DB(position, next_feed_position(db, category_id));
    return insert_feed_at(db, category_id, title, url, feed_type, position);
}

// Asks the database for the next position once and counts on from there: with a largest position
// of 4 the first category gets 5 and the second 6. Categories added by another route while this
// object lives do not move the counter.
DbResult<int64_t> TreeAppender::category(std::string_view name) {
    if (!next_category_) {
        TRY_DB(position, next_category_position(db_));
        next_category_ = position;
    }
    TRY_DB(id, insert_category_at(db_, name, *next_category_));
    // Only reached after a successful insert, so a failed one leaves its position to the next
    // category.
    ++*next_category_;
    return id;
}

DbResult<void> TreeAppender::feed_details(int64_t feed_id, std::string_view site_url,
                                          std::string_view description) {
    if (!set_details_) {
        TRY_DB(st, db_.prepare("UPDATE feeds SET site_url=?1, description=?2 WHERE id=?3"));
        set_details_ = std::move(st);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
    // is reused from call to call.
    set_details_->reset();
    set_details_->bind(1, site_url).bind(2, description).bind(3, feed_id);
    return set_details_->run();
}

DbResult<int64_t> TreeAppender::feed(int64_t category_id, std::string_view title,
                                     std::string_view url, std::string_view feed_type) {
    // One counter per category, since positions are numbered within a category. The first feed for
    // a category loads its counter; `next` then points into the map and is still valid for the
    // increment below, as nothing is inserted in between.
    auto next = next_feed_.find(category_id);
    if (next == next_feed_.end()) {
        TRY_DB(position, next_feed_position(db_, category_id));
        next = next_feed_.emplace(category_id, position).first;
    }
    TRY_DB(id, insert_feed_at(db_, category_id, title, url, feed_type, next->second));
    ++next->second;
    return id;
}

// The aliases are the names feed_from_row looks up. Counting in subqueries keeps a feed without
// articles in the list, with both counts 0, where an inner join would drop it.
DbResult<std::vector<Feed>> list_feeds_with_counts(Db& db) {
    // Counts come from articles only: trash rows live in trash_articles.
    TRY_DB(st,
           db.prepare("SELECT f.*,\n"
                      "                (SELECT COUNT(*) FROM articles a WHERE a.feed_id = f.id AND "
                      "a.is_read = 0) AS unread_count,\n"
                      "                (SELECT COUNT(*) FROM articles a WHERE a.feed_id = f.id) AS "
                      "total_count\n"
                      "         FROM feeds f\n"
                      "         ORDER BY f.position, f.title"));
    return collect<Feed>(st, feed_from_row);
}

// Answers whether positions must be written. An absent id, an unknown direction, "up" on the first
// and "down" on the last give false with `ids` unchanged; "top" and "bottom" give true even if the
// id is already there.
bool reorder_ids(std::vector<int64_t>& ids, int64_t id, std::string_view direction) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return false;
    const size_t i = static_cast<size_t>(it - ids.begin());
    if (direction == "up") {
        if (i == 0) return false;
        std::swap(ids[i - 1], ids[i]);
        return true;
    }
    if (direction == "down") {
        if (i + 1 == ids.size()) return false;
        std::swap(ids[i], ids[i + 1]);
        return true;
    }
    if (direction == "top") {
        // Rotation keeps the order of the others: with {7, 8, 9} and id 9 the result is {9, 7, 8},
        // where a swap would give {9, 8, 7}.
        std::rotate(ids.begin(), it, it + 1);
        return true;
    }
    if (direction == "bottom") {
        std::rotate(it, it + 1, ids.end());
        return true;
    }
    return false;
}

// Numbers the rows by their place in `ids`, which removes gaps and ties: {9, 7, 8} puts 9 at 0, 7
// at 1 and 8 at 2. Rows not listed keep their position, so the caller must pass the full set of
// siblings. The table name is quoted into the text because SQL cannot bind identifiers.
DbResult<void> rewrite_positions(Db& db, std::string_view table, const std::vector<int64_t>& ids) {
    return in_transaction(db, [&](Db& tx) -> DbResult<void> {
        TRY_DB(st, tx.prepare("UPDATE " + quote_ident(table) + " SET position=?1 WHERE id=?2"));
        for (size_t k = 0; k < ids.size(); ++k) {
            st.reset();
            st.bind(1, static_cast<int64_t>(k)).bind(2, ids[k]);
            if (auto r = st.run(); !r) return r;
        }
        return {};
    });
}

DbResult<std::vector<int64_t>> feed_ids_in_category(Db& db, int64_t category_id) {
    TRY_DB(st, db.prepare("SELECT id FROM feeds WHERE category_id=?1 ORDER BY position, title"));
    st.bind(1, category_id);
    return collect<int64_t>(st, row_first_i64);
}

namespace {

// Runs one statement whose parameters `bind` sets; a statement that changes no row is no error.
template <class Bind>
DbResult<void> run_statement(Db& db, std::string_view sql, Bind&& bind) {
    TRY_DB(st, db.prepare(sql));
    bind(st);
    return st.run();
}

// The category of a feed, or nothing when there is no such feed. The statement is gone
// before the caller writes (see next_position).
DbResult<std::optional<int64_t>> feed_category(Db& db, int64_t feed_id) {
    TRY_DB(st, db.prepare("SELECT category_id FROM feeds WHERE id=?1"));
    st.bind(1, feed_id);
    TRY_DB(row, st.step());
    // `row` is the bool unwrapped from the step: a database error has already returned, and false
    // means that no feed has this id.
    if (!row) return std::nullopt;
    TRY_DB(category_id, row_first_i64(st));
    return category_id;
}

}  // namespace

DbResult<void> set_category_expanded(Db& db, int64_t id, bool expanded) {
    return run_statement(db, "UPDATE categories SET is_expanded=?1 WHERE id=?2",
                         [&](Stmt& st) { st.bind(1, int64_t{expanded ? 1 : 0}).bind(2, id); });
}

DbResult<void> rename_category(Db& db, int64_t id, std::string_view name) {
    return run_statement(db, "UPDATE categories SET name=?1 WHERE id=?2",
                         [&](Stmt& st) { st.bind(1, name).bind(2, id); });
}

DbResult<void> delete_category(Db& db, int64_t id) {
    return run_statement(db, "DELETE FROM categories WHERE id=?1",
                         [&](Stmt& st) { st.bind(1, id); });
}

// The feed row is updated first, then its cache entry is dropped if it was kept for another
// address or type; an edit of title or category alone keeps it. IS NOT also matches a NULL in the
// cache, which <> would leave in place.
DbResult<void> update_feed(Db& db, int64_t id, const FeedEdit& edit) {
    auto updated = run_statement(
        db, "UPDATE feeds SET url=?1, title=?2, category_id=?3, feed_type=?4 WHERE id=?5",
        [&](Stmt& st) {
            st.bind(1, edit.url)
                .bind(2, edit.title)
                .bind(3, edit.category_id)
                .bind(4, edit.feed_type)
                .bind(5, id);
        });
    if (!updated) return updated;
    // The validators described the document at the old address, read as the old type.
    return run_statement(
        db,
        "DELETE FROM feed_http_cache WHERE feed_id=?1 AND (url IS NOT ?2 OR feed_type IS NOT ?3)",
        [&](Stmt& st) { st.bind(1, id).bind(2, edit.url).bind(3, edit.feed_type); });
}

DbResult<void> delete_feed(Db& db, int64_t id) {
    return run_statement(db, "DELETE FROM feeds WHERE id=?1", [&](Stmt& st) { st.bind(1, id); });
}

DbResult<void> move_category(Db& db, int64_t id, std::string_view direction) {
    TRY_DB(cats, list_categories(db));
    std::vector<int64_t> ids;
    ids.reserve(cats.size());
    for (const auto& c : cats) ids.push_back(c.id);
    // An unknown id or a step past either end writes nothing and counts as success.
    if (!reorder_ids(ids, id, direction)) return {};
    return rewrite_positions(db, "categories", ids);
}

DbResult<void> move_feed(Db& db, int64_t id, std::string_view direction) {
    TRY_DB(category_id, feed_category(db, id));
    if (!category_id) return {};
    TRY_DB(ids, feed_ids_in_category(db, *category_id));
    if (!reorder_ids(ids, id, direction)) return {};
    return rewrite_positions(db, "feeds", ids);
}

// Only this feed's row is written. Into a category with positions 0, 1 and 2 the feed goes at 3,
// and the category it left may keep a gap, which the ordering ignores.
DbResult<void> move_feed_to_category(Db& db, int64_t id, int64_t category_id) {
    // The feed counts when it is already there, so a move into its own category puts it last.
    TRY_DB(position, next_feed_position(db, category_id));
    return run_statement(db, "UPDATE feeds SET category_id=?1, position=?2 WHERE id=?3",
                         [&](Stmt& st) { st.bind(1, category_id).bind(2, position).bind(3, id); });
}

// Builds the target's final order in memory, then writes the category and the positions together.
// With feeds {4, 5, 6}, placing 6 before 4 gives {6, 4, 5} at 0, 1 and 2.
DbResult<void> place_feed(Db& db, int64_t id, int64_t category_id, std::optional<int64_t> before) {
    TRY_DB(ids, feed_ids_in_category(db, category_id));
    // Taken out first, so that a move within the category does not list the feed twice. The
    // iterators below are fetched afterwards, since the erase can invalidate earlier ones.
    std::erase(ids, id);
    auto at = ids.end();
    // A `before` that is not in this category, or is the feed itself, is not found, and the feed
    // goes to the end, as it does without `before`.
    if (before) at = std::find(ids.begin(), ids.end(), *before);
    ids.insert(at, id);
    return in_transaction(db, [&](Db& tx) -> DbResult<void> {
        auto move = run_statement(tx, "UPDATE feeds SET category_id=?1 WHERE id=?2",
                                  [&](Stmt& st) { st.bind(1, category_id).bind(2, id); });
        if (!move) return move;
        TRY_DB(pos, tx.prepare("UPDATE feeds SET position=?1 WHERE id=?2"));
        for (size_t k = 0; k < ids.size(); ++k) {
            pos.reset();
            pos.bind(1, static_cast<int64_t>(k)).bind(2, ids[k]);
            if (auto r = pos.run(); !r) return r;
        }
        return {};
    });
}

DbResult<FeedName> read_feed_name(Db& db, int64_t feed_id) {
    TRY_DB(st, db.prepare_kept("SELECT COALESCE(title,''), url FROM feeds WHERE id=?1"));
    st.bind(1, feed_id);
    TRY_DB(row, st.step());
    if (!row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
    return FeedName{st.text(0), st.text(1)};
}

// Overwrites the five columns with what `row` holds, empty texts included, so the caller must fill
// in values it wants kept. The feed's own address, type, category and position are not touched.
DbResult<void> write_fetched_feed(Db& db, int64_t feed_id, const FetchedFeedRow& row) {
    TRY_DB(st, db.prepare_kept("UPDATE feeds SET title=?1, site_url=?2, description=?3, "
                               "favicon_url=?4, last_updated=?5 WHERE id=?6"));
    st.bind(1, row.title)
        .bind(2, row.site_url)
        .bind(3, row.description)
        .bind(4, row.favicon_url)
        .bind(5, row.last_updated)
        .bind(6, feed_id);
    return st.run();
}

DbResult<void> set_feed_last_updated(Db& db, int64_t feed_id, std::string_view stamp) {
    TRY_DB(st, db.prepare_kept("UPDATE feeds SET last_updated=?1 WHERE id=?2"));
    st.bind(1, stamp).bind(2, feed_id);
    return st.run();
}

// COALESCE keeps two cases apart: a feed whose site address is NULL gives the empty text, while a
// feed that does not exist gives the error.
DbResult<std::string> read_feed_site_url(Db& db, int64_t feed_id) {
    TRY_DB(st, db.prepare("SELECT COALESCE(site_url, '') FROM feeds WHERE id=?1"));
    st.bind(1, feed_id);
    TRY_DB(row, st.step());
    if (!row) return std::unexpected(DbError{SQLITE_DONE, "Query returned no rows"});
    return st.text(0);
}

}  // namespace tidemoor::repo
