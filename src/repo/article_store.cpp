/*
 * Writes the outcome of a feed refresh to the database and counts what is stored. The article
 * store looks up each item among the tombstones and the present rows, then inserts or updates it,
 * as one unit that can nest in a caller's transaction. The two feed-level functions open that
 * outer transaction, write the feed's row, take the count before committing and pass errors on as
 * plain message text. A small helper turns a newline-joined column back into a list.
 */
#include "repo/article_store.hpp"

#include "platform/expected.hpp"
#include "repo/tree.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace {
// The marks appear only in the INSERT part, so a new article starts unread, unpinned and
// uncoloured while a refreshed one keeps what the user set. ON CONFLICT needs a unique index on
// (feed_id, guid); without it SQLite rejects the statement.
constexpr const char* kUpsert =
    "INSERT INTO articles"
    " (feed_id, guid, title, url, author, published, summary, content,"
    " is_read, is_pinned, highlight_color, categories, tags)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, '', ?9, ?10)"
    " ON CONFLICT(feed_id, guid) DO UPDATE SET"
    " title=excluded.title, url=excluded.url, author=excluded.author,"
    " published=excluded.published, summary=excluded.summary,"
    " content=excluded.content, categories=excluded.categories, tags=excluded.tags";
}  // namespace

DbResult<int64_t> store_articles(Db& db, int64_t feed_id,
                                 const std::vector<repo::ParsedItem>& items) {
    // IMMEDIATE: up to four refresh jobs store at once, and a deferred transaction that has
    // read could not take the write lock later without failing at once. Inside a caller's
    // transaction (the refresh writes a feed's row in the same one) a savepoint keeps a failed
    // store from undoing more than the articles.
    return write_unit(db, "tidemoor_store", [&](Db& c) -> DbResult<int64_t> {
        auto tomb = c.prepare_kept("SELECT 1 FROM deleted_articles WHERE feed_id=?1 AND guid=?2");
        if (!tomb) return pass_error(tomb);
        auto present = c.prepare_kept("SELECT 1 FROM articles WHERE feed_id=?1 AND guid=?2");
        if (!present) return pass_error(present);
        auto upsert = c.prepare_kept(kUpsert);
        if (!upsert) return pass_error(upsert);
        // Counts inserted rows only. With b already stored, the items a, b, a give 1: the first a
        // is new, b is present, and the second a finds the row just written and merely replaces
        // its texts.
        int64_t fresh = 0;
        for (const auto& item : items) {
            if (item.guid.empty()) continue;
            // Texts are stored as valid UTF-8: one bad byte must never make a list fail later.
            std::string guid = text::repair_utf8(item.guid);
            tomb->reset();
            tomb->bind(1, feed_id).bind(2, guid);
            auto t = tomb->step();
            if (!t) return pass_error(t);
            // A tombstone wins over the download, so a deleted article does not come back with the
            // next refresh.
            if (*t) continue;
            // Asked before the upsert, because afterwards the row exists either way and nothing
            // would tell an insert from an update.
            present->reset();
            present->bind(1, feed_id).bind(2, guid);
            auto p = present->step();
            if (!p) return pass_error(p);
            upsert->reset();
            upsert->bind(1, feed_id).bind(2, guid);
            // The order must match ?3 to ?10 in kUpsert: title is ?3, url ?4, and so on to tags at
            // ?10.
            const std::string* texts[] = {&item.title,      &item.url,     &item.author,
                                          &item.published,  &item.summary, &item.content,
                                          &item.categories, &item.tags};
            int idx = 3;
            for (const std::string* s : texts) {
                // Title, address and author are held to the lengths of outside input.
                std::string_view v = *s;
                if (s == &item.url)
                    v = text::bounded_address(v);
                else if (s == &item.title || s == &item.author)
                    v = text::bounded_title(v);
                // Valid text (nearly always) is bound as it is, without a copy of its own.
                if (text::is_valid_utf8(v))
                    upsert->bind(idx++, v);
                else
                    upsert->bind(idx++, text::repair_utf8(v));
            }
            if (auto r = upsert->run(); !r) return pass_error(r);
            if (!*p) ++fresh;
        }
        return fresh;
    });
}

// COUNT(*) yields one row even for a feed without articles, so the step's answer is checked only
// for an error.
DbResult<int64_t> count_articles(Db& db, int64_t feed_id) {
    auto st = db.prepare_kept("SELECT COUNT(*) FROM articles WHERE feed_id=?1");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    auto r = st->step();
    if (!r) return pass_error(r);
    return st->int64(0);
}

FeedResult store_refreshed_feed(Db& db, int64_t feed_id,
                                const std::function<DbResult<void>(Db&)>& write_row,
                                const std::vector<repo::ParsedItem>& items,
                                const std::function<DbResult<void>(Db&)>& after_store) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error().message);
    if (auto r = write_row(db); !r) return std::unexpected(r.error().message);
    auto fresh = store_articles(db, feed_id, items);
    if (!fresh) {
        // Autocommit is off while a transaction is open. If it still is, only the savepoint was
        // lost and the commit keeps the feed's row. If SQLite has ended the whole transaction, the
        // row went with it and write_row runs a second time, so it must bear being repeated. Its
        // result is dropped there, since the caller is told of the store's error.
        if (!sqlite3_get_autocommit(db.raw())) {
            if (auto c = tx->commit(); !c) return std::unexpected(c.error().message);
        } else {
            (void)in_transaction(db, write_row);
        }
        return std::unexpected(fresh.error().message);
    }
    if (after_store)
        if (auto r = after_store(db); !r) return std::unexpected(r.error().message);
    // Counted before the commit, so the total belongs to the same state as the articles just
    // stored.
    auto total = count_articles(db, feed_id);
    if (!total) return std::unexpected(total.error().message);
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().message);
    return FeedCounts{*fresh, *total};
}

FeedResult store_unchanged_feed(Db& db, int64_t feed_id, std::string_view stamp) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error().message);
    if (auto r = set_feed_last_updated(db, feed_id, stamp); !r)
        return std::unexpected(r.error().message);
    // changes() speaks of the latest write, so it is asked right after the stamp's UPDATE. Zero
    // means that no feed has this id.
    if (db.changes() == 0) return std::unexpected(std::string("Query returned no rows"));
    auto total = count_articles(db, feed_id);
    if (!total) return std::unexpected(total.error().message);
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().message);
    return FeedCounts{0, *total};
}

// The lines " news", "" and "tech" give "news" and "tech". The results are copies and do not
// depend on the text passed in.
std::vector<std::string> split_list_lines(std::string_view s) {
    std::vector<std::string> out;
    for (std::string_view line : text::split_lines(s))
        if (auto t = text::trim(line); !t.empty()) out.emplace_back(t);
    return out;
}

}  // namespace tidemoor::repo
