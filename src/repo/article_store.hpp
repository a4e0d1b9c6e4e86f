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
FeedResult store_refreshed_feed(Db& db, int64_t feed_id,
                                const std::function<DbResult<void>(Db&)>& write_row,
                                const std::vector<repo::ParsedItem>& items);
// A newline-joined list column read back: lines trimmed, empty ones dropped.
std::vector<std::string> split_list_lines(std::string_view text);

}  // namespace tidemoor::repo
