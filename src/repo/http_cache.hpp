#pragma once
// What a feed's server sent to recognise the document a refresh stored (its ETag and
// Last-Modified, as sent), so the next download of that feed can be conditional. The table
// is the program's own: OPML export and the library merge ignore it, a replacing import
// clears it, and it goes with its feed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "repo/db.hpp"

namespace tidemoor::repo {

inline constexpr const char* kCreateHttpCache =
    "CREATE TABLE IF NOT EXISTS feed_http_cache (\n"
    "  feed_id INTEGER PRIMARY KEY REFERENCES feeds(id) ON DELETE CASCADE,\n"
    "  url TEXT NOT NULL,\n"
    "  feed_type TEXT NOT NULL,\n"
    "  item_limit INTEGER NOT NULL,\n"
    "  etag TEXT NOT NULL DEFAULT '',\n"
    "  last_modified TEXT NOT NULL DEFAULT ''\n"
    ")";

// The header values as the server sent them; empty when it sent none.
struct HttpValidators {
    std::string etag;
    std::string last_modified;
    bool empty() const { return etag.empty() && last_modified.empty(); }
    bool operator==(const HttpValidators&) const = default;
};

// The validators of the last document stored for a feed, with what that store depended on:
// the address it came from, the feed's type (which decides how the document was read) and
// the per-feed limit in force (0: none).
struct StoredValidators {
    std::string url;
    std::string feed_type;
    uint64_t item_limit = 0;
    HttpValidators validators;
};

// The stored validators when they fit the download about to be made: stored for the same
// address and feed type, under a limit that kept at least as many entries as `limit` keeps
// (0: none), so an unchanged answer leaves the library as a full download would. None
// otherwise.
std::optional<HttpValidators> matching_validators(const std::optional<StoredValidators>& stored,
                                                  std::string_view url, std::string_view feed_type,
                                                  uint64_t limit);

// Creates the table, or makes it anew when a file holds one of another shape: it only saves
// downloads, so losing it costs one full download per feed.
DbResult<void> create_http_cache(Db& db);

DbResult<std::optional<StoredValidators>> read_http_validators(Db& db, int64_t feed_id);
// Replaces the feed's row; validators that are empty remove it instead.
DbResult<void> write_http_validators(Db& db, int64_t feed_id, const StoredValidators& stored);
DbResult<void> drop_http_validators(Db& db, int64_t feed_id);
// write_http_validators as a step of a feed's store (empty when there are none to write).
std::function<DbResult<void>(Db&)> http_validators_step(int64_t feed_id,
                                                        const StoredValidators* stored);
// Every feed's, for a library that replaced the open one.
DbResult<void> clear_http_validators(Db& db);

}  // namespace tidemoor::repo
