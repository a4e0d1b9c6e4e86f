#pragma once
// The library tree: categories and feeds in display order, and their ordering column.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "repo/db.hpp"

namespace tidemoor::repo {

// One node of the library tree.
struct Category {
    int64_t id = 0;
    std::string name;
    int64_t position = 0;
    bool expanded = true;
};

// One feed of the library tree with its article counts (trash rows not counted).
struct Feed {
    int64_t id = 0;
    int64_t category_id = 0;
    std::string title;
    std::string url;
    std::string site_url;
    std::string description;
    std::string feed_type;
    int64_t position = 0;
    int64_t unread_count = 0;
    int64_t total_count = 0;
};

// Inserts a category at the end of the list (COALESCE(MAX(position),0)+1); answers its id.
// Runs no transaction of its own, so callers may call it inside theirs.
DbResult<int64_t> insert_category(Db& db, std::string_view name);
// All categories ordered by position, then name.
DbResult<std::vector<Category>> list_categories(Db& db);

// Inserts a feed at the end of its category with empty site address and description.
// Runs no transaction of its own.
DbResult<int64_t> insert_feed(Db& db, int64_t category_id, std::string_view title,
                              std::string_view url, std::string_view feed_type);
// Appends categories and feeds as insert_category and insert_feed do, but reads each list's
// next position only once, so that a bulk import stays linear. Valid only inside the caller's
// write transaction, while no other writer adds to the lists.
class TreeAppender {
  public:
    explicit TreeAppender(Db& db) : db_(db) {}
    DbResult<int64_t> category(std::string_view name);
    DbResult<int64_t> feed(int64_t category_id, std::string_view title, std::string_view url,
                           std::string_view feed_type);
    // The site address and description that an imported feed brings along.
    DbResult<void> feed_details(int64_t feed_id, std::string_view site_url,
                                std::string_view description);

  private:
    Db& db_;
    std::optional<Stmt> set_details_;
    std::optional<int64_t> next_category_;
    std::unordered_map<int64_t, int64_t> next_feed_;
};

// All feeds with their counts, ordered by position, then title, across all categories.
DbResult<std::vector<Feed>> list_feeds_with_counts(Db& db);

// What a refresh reads of a feed's row before it writes the row back.
struct FeedName {
    std::string title;  // "" for NULL
    std::string url;
};
// "Query returned no rows" when no feed has the id.
DbResult<FeedName> read_feed_name(Db& db, int64_t feed_id);

// The columns a refresh writes from the downloaded feed.
struct FetchedFeedRow {
    std::string_view title;
    std::string_view site_url;
    std::string_view description;
    std::string_view favicon_url;
    std::string_view last_updated;
};
DbResult<void> write_fetched_feed(Db& db, int64_t feed_id, const FetchedFeedRow& row);
DbResult<void> set_feed_last_updated(Db& db, int64_t feed_id, std::string_view stamp);
// The feed's site address ("" for NULL); "Query returned no rows" when no feed has the id.
DbResult<std::string> read_feed_site_url(Db& db, int64_t feed_id);

// The single-row edits of the tree. None runs a transaction of its own, and an id that
// matches no row changes nothing and is no error.
DbResult<void> set_category_expanded(Db& db, int64_t id, bool expanded);
DbResult<void> rename_category(Db& db, int64_t id, std::string_view name);
// The foreign keys take the category's feeds and, through them, their articles, trash rows
// and icons; tombstones have no foreign key and stay.
DbResult<void> delete_category(Db& db, int64_t id);

// The columns of a feed that the page edits.
struct FeedEdit {
    std::string_view url;
    std::string_view title;
    int64_t category_id = 0;
    std::string_view feed_type;
};
// A new address or type drops the feed's HTTP validators (a second statement, after the edit).
DbResult<void> update_feed(Db& db, int64_t id, const FeedEdit& edit);
// The foreign keys take the feed's articles, trash rows, icon and HTTP validators; its
// tombstones stay and the other feeds keep their positions.
DbResult<void> delete_feed(Db& db, int64_t id);

// Moves a category by "up", "down", "top" or "bottom" and rewrites every category's position
// (in one write transaction) when the order changed. An unknown id or direction changes
// nothing.
DbResult<void> move_category(Db& db, int64_t id, std::string_view direction);
// The same within the feed's own category; a missing feed changes nothing.
DbResult<void> move_feed(Db& db, int64_t id, std::string_view direction);
// Puts the feed last in `category_id` (a move into its own category too); the category it
// leaves keeps its gap. No transaction of its own.
DbResult<void> move_feed_to_category(Db& db, int64_t id, int64_t category_id);
// Moves the feed into `category_id` before the feed `before` (at the end when `before` is
// absent or not in that category) and renumbers that category 0..n-1, all in one write
// transaction; the category it left keeps its positions. A missing feed id still takes its
// index in the renumbering. Must not be called inside a transaction.
DbResult<void> place_feed(Db& db, int64_t id, int64_t category_id, std::optional<int64_t> before);

// Moves `id` within `ids` by "up", "down", "top" or "bottom"; answers whether the caller
// should write the order back ("top" and "bottom" always do).
bool reorder_ids(std::vector<int64_t>& ids, int64_t id, std::string_view direction);
// Writes positions 0..n-1 in the order of `ids`, in one write transaction. `table` is one of
// the program's own names ("categories" or "feeds"). Must not be called inside a transaction.
DbResult<void> rewrite_positions(Db& db, std::string_view table, const std::vector<int64_t>& ids);

// Column 0 of the current row as an integer (a NULL or non-integer is a column-type error).
DbResult<int64_t> row_first_i64(const Stmt& row);
// The feed ids of one category in display order.
DbResult<std::vector<int64_t>> feed_ids_in_category(Db& db, int64_t category_id);

}  // namespace tidemoor::repo
