/*
 * Keeps one row per feed with the validators of its last stored document, and decides whether they
 * still fit a new download. The optional that read_http_validators yields goes straight into
 * matching_validators, which compares in memory and touches no database. The table has to exist
 * before the other statements can be prepared, so create_http_cache comes first. Database errors
 * are handed back to the caller.
 */
#include "repo/http_cache.hpp"

#include <algorithm>
#include <limits>

#include "platform/expected.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

namespace {
// Limits are kept as SQLite integers: larger ones count as the largest, which no feed reaches.
constexpr uint64_t kLargestLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

std::optional<HttpValidators> matching_validators(const std::optional<StoredValidators>& stored,
                                                  std::string_view url, std::string_view feed_type,
                                                  uint64_t limit) {
    if (!stored || stored->validators.empty()) return std::nullopt;
    if (stored->url != url || stored->feed_type != feed_type) return std::nullopt;
    // Both sides are capped because the stored limit was capped on writing: an uncapped 2^64-1
    // would never be covered by its own row, which holds 2^63-1.
    const uint64_t was = std::min(stored->item_limit, kLargestLimit);
    const uint64_t now = std::min(limit, kLargestLimit);
    // Zero means no limit, so it can't be compared as a small number. Stored 100 covers 50 and
    // 100, but not 200 or 0; stored 0 covers every limit.
    const bool covered = was == 0 || (now != 0 && now <= was);
    if (!covered) return std::nullopt;
    return stored->validators;
}

DbResult<void> create_http_cache(Db& db) {
    auto cols = table_columns(db, "feed_http_cache");
    if (!cols) return pass_error(cols);
    // Only column names are compared, ignoring ASCII case: extra columns or other declared types
    // leave the table and its rows alone.
    if (!cols->empty()) {
        bool complete = true;
        for (const char* want :
             {"feed_id", "url", "feed_type", "item_limit", "etag", "last_modified"})
            complete = complete && std::any_of(cols->begin(), cols->end(), [&](const auto& c) {
                           return text::iequals_ascii(c, want);
                       });
        if (!complete)
            if (auto r = db.exec("DROP TABLE feed_http_cache"); !r) return r;
    }
    return db.exec(kCreateHttpCache);
}

DbResult<std::optional<StoredValidators>> read_http_validators(Db& db, int64_t feed_id) {
    // A row that this program did not write (a limit that is no count) counts as none.
    auto st = db.prepare_kept(
        "SELECT url, feed_type, item_limit, etag, last_modified FROM feed_http_cache "
        "WHERE feed_id=?1 AND typeof(item_limit)='integer' AND item_limit >= 0");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    auto row = st->step();
    if (!row) return pass_error(row);
    if (!*row) return std::nullopt;
    StoredValidators out;
    out.url = st->text(0);
    out.feed_type = st->text(1);
    out.item_limit = static_cast<uint64_t>(st->int64(2));
    out.validators = HttpValidators{st->text(3), st->text(4)};
    return out;
}

DbResult<void> write_http_validators(Db& db, int64_t feed_id, const StoredValidators& stored) {
    if (stored.validators.empty()) return drop_http_validators(db, feed_id);
    auto st = db.prepare_kept(
        "INSERT OR REPLACE INTO feed_http_cache "
        "(feed_id, url, feed_type, item_limit, etag, last_modified) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) return pass_error(st);
    st->bind(1, feed_id)
        .bind(2, stored.url)
        .bind(3, stored.feed_type)
        .bind(4, static_cast<int64_t>(std::min(stored.item_limit, kLargestLimit)))
        .bind(5, stored.validators.etag)
        .bind(6, stored.validators.last_modified);
    return st->run();
}

std::function<DbResult<void>(Db&)> http_validators_step(int64_t feed_id,
                                                        const StoredValidators* stored) {
    if (!stored) return {};
    // The pointer is captured, not the validators, so they must outlive the returned function.
    return [feed_id, stored](Db& db) { return write_http_validators(db, feed_id, *stored); };
}

// Deleting an absent row succeeds in SQLite, so write_http_validators needs no lookup first.
DbResult<void> drop_http_validators(Db& db, int64_t feed_id) {
    auto st = db.prepare_kept("DELETE FROM feed_http_cache WHERE feed_id=?1");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    return st->run();
}

DbResult<void> clear_http_validators(Db& db) {
    return db.exec("DELETE FROM feed_http_cache");
}

}  // namespace tidemoor::repo
