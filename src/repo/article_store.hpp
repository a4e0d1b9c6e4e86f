#pragma once
// Stores the articles of one download, keeping the user's marks and skipping deleted ones.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "repo/db.hpp"
#include "repo/parsed_item.hpp"

namespace tidemoor::repo {

// Inserts new articles and refreshes the texts of stored ones in one transaction; answers
// how many were new. Items with an empty guid or a tombstone are skipped.
DbResult<int64_t> store_articles(Db& db, int64_t feed_id,
                                 const std::vector<repo::ParsedItem>& items);
// Stored articles of a feed (trash rows not included).
DbResult<int64_t> count_articles(Db& db, int64_t feed_id);
// A newline-joined list column read back: lines trimmed, empty ones dropped.
std::vector<std::string> split_list_lines(std::string_view text);

}  // namespace tidemoor::repo
