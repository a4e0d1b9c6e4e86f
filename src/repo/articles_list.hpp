#pragma once
// The article lists of the window: all articles, a category or a feed, of the library or of
// the trash, optionally narrowed by a search text, in their fixed order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/db.hpp"

namespace tidemoor::repo {

enum class ListKind { all, category, feed };

// Which list a scope text names: "all", "category", "feed", and the same three with "trash"
// in front ("trash", "trash-category", "trash-feed"). Anything else lists all articles; the
// id matters only to category and feed, which need one.
struct ListScope {
    bool trash = false;
    ListKind kind = ListKind::all;
};
ListScope parse_scope(std::string_view scope, std::optional<int64_t> id);

// One row of an article list, its texts held as `Text`. `id` is negative for a trash row (its
// row id negated).
template <class Text>
struct BasicArticleRow {
    int64_t id = 0;
    int64_t feed_id = 0;
    Text title;
    Text url;
    Text author;
    Text published;
    bool is_read = false;
    bool is_pinned = false;
    Text highlight_color;

    bool operator==(const BasicArticleRow&) const = default;
};
using ArticleRow = BasicArticleRow<std::string>;
// One row as the statement holds it: the texts point into the statement's current row (or the
// reader's repaired copy of a blob) and stay valid until the reader reads the next row.
using ArticleRowView = BasicArticleRow<std::string_view>;

// The row with texts of its own.
inline ArticleRow owned(const ArticleRowView& v) {
    return ArticleRow{v.id,
                      v.feed_id,
                      std::string(v.title),
                      std::string(v.url),
                      std::string(v.author),
                      std::string(v.published),
                      v.is_read,
                      v.is_pinned,
                      std::string(v.highlight_color)};
}

using ArticleSink = std::function<void(const ArticleRowView&)>;

// Maps the rows of a list statement, columns found by name once: integers must be integers,
// texts are read as read_optional_text_view reads them (NULL as the empty text, a blob
// repaired, at most kStoredTextCap bytes, without a copy when they can), anything else is an
// error naming the column.
class ArticleRowReader {
  public:
    static DbResult<ArticleRowReader> of(const Stmt& st, bool trash);
    // Reads the statement's current row into row().
    DbResult<void> read(const Stmt& st);
    const ArticleRowView& row() const { return row_; }

    // The order of the list on the row just read, as SQLite compares it: is_pinned, then
    // published (NULL before text before blob, texts and blobs by their bytes), then the
    // table's own id; all three descending.
    struct OrderKey {
        int64_t pinned = 0;
        int published_type = SQLITE_NULL;
        std::string_view published;  // as stored (a blob unrepaired)
        int64_t id = 0;
    };
    OrderKey order_key(const Stmt& st) const;

  private:
    ArticleRowReader() = default;
    bool trash_ = false;
    int id_ = 0, feed_id_ = 0, title_ = 0, url_ = 0, author_ = 0, published_ = 0, is_read_ = 0,
        is_pinned_ = 0, highlight_color_ = 0;
    ArticleRowView row_;
    std::string repaired_[5];  // blobs read as text, one per text column
};

// True when `a` comes before `b` in every article list.
bool lists_before(const ArticleRowReader::OrderKey& a, const ArticleRowReader::OrderKey& b);

// A trash row's article id and back: negation that cannot overflow.
constexpr int64_t negate_id(int64_t id) {
    return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(id));
}

// The statement of one list; `with_search` adds the sk_match condition.
std::string article_list_sql(bool trash, ListKind kind, bool with_search);
// The same list narrowed to the table ids from one parameter to the next (lowest, highest): the
// parameters after the kind's, before the search's. Without the order: the rows come as the
// table holds them, for the caller to sort (lists_before).
std::string article_range_sql(bool trash, ListKind kind, bool with_search);

// " FROM " and the rows of a scope without its order: the table, the join of a category's
// feeds, and the kind's condition on parameter 1.
std::string scope_from_sql(bool trash, ListKind kind);
// How many rows the list of a scope has without a search, counted in the indexes.
DbResult<int64_t> count_list_rows(Db& db, bool trash, ListKind kind, int64_t id);

// The search as the statements bind it: trimmed and normalised.
std::string list_needle(std::string_view search);

// Runs the list and hands every row, in order, to `sink`. Texts are passed as stored (NULL as
// the empty text); a wrong column type ends the query with an error. The search is trimmed and
// normalised here; an empty one lists the whole scope. With `limit` (above 0) the list stops
// after its first `limit` rows in the same order.
DbResult<void> for_each_article(Db& db, bool trash, ListKind kind, int64_t id,
                                std::string_view search, const ArticleSink& sink,
                                std::optional<int64_t> limit = std::nullopt);

// The whole list, or the first error (never a partial list).
DbResult<std::vector<ArticleRow>> query_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                                 std::string_view search);

}  // namespace tidemoor::repo
