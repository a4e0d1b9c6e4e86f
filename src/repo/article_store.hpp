#pragma once
// Stores the articles of one download, keeping the user's marks and skipping deleted ones.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/db.hpp"
#include "repo/parsed_item.hpp"
#include "repo/refresh_target.hpp"

namespace tidemoor::repo {

// Inserts new articles and refreshes the texts of stored ones in one transaction; answers
// how many were new. Items with an empty guid or a tombstone are skipped.
DbResult<int64_t> store_articles(Db& db, int64_t feed_id,
                                 const std::vector<repo::ParsedItem>& items);
// Stored articles of a feed (trash rows not included).
DbResult<int64_t> count_articles(Db& db, int64_t feed_id);
// A refreshed feed: `write_row` (its row's columns), its articles and their count in one
// transaction, so a process killed midway leaves the feed as it was. The articles go in a
// savepoint of their own: a failed store still commits the row and nothing of the articles;
// a failure that ends the whole transaction (a full disk, say) writes the row on its own.
// `after_store`, when given, runs in the same transaction once the articles are stored (the
// validators of the stored document go there, so they are never kept without its articles).
FeedResult store_refreshed_feed(Db& db, int64_t feed_id,
                                const std::function<DbResult<void>(Db&)>& write_row,
                                const std::vector<repo::ParsedItem>& items,
                                const std::function<DbResult<void>(Db&)>& after_store = {});
// A feed whose server answered that its document has not changed: its last-update stamp is
// written and its articles counted, in one transaction; nothing is stored. A feed that no
// longer exists is "Query returned no rows".
FeedResult store_unchanged_feed(Db& db, int64_t feed_id, std::string_view stamp);
// A newline-joined list column read back: lines trimmed, empty ones dropped.
std::vector<std::string> split_list_lines(std::string_view text);

}  // namespace tidemoor::repo
