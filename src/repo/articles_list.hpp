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

// One row of an article list. `id` is negative for a trash row (its row id negated).
struct ArticleRow {
    int64_t id = 0;
    int64_t feed_id = 0;
    std::string title;
    std::string url;
    std::string author;
    std::string published;
    bool is_read = false;
    bool is_pinned = false;
    std::string highlight_color;

    bool operator==(const ArticleRow&) const = default;
};

// A trash row's article id and back: negation that cannot overflow.
constexpr int64_t negate_id(int64_t id) {
    return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(id));
}

// The statement of one list; `with_search` adds the sk_match condition.
std::string article_list_sql(bool trash, ListKind kind, bool with_search);

// Runs the list and hands every row, in order, to `sink`. Texts are passed as stored (NULL as
// the empty text); a wrong column type ends the query with an error. The search is trimmed and
// normalised here; an empty one lists the whole scope.
DbResult<void> for_each_article(Db& db, bool trash, ListKind kind, int64_t id,
                                std::string_view search,
                                const std::function<void(const ArticleRow&)>& sink);

// The whole list, or the first error (never a partial list).
DbResult<std::vector<ArticleRow>> query_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                                 std::string_view search);

}  // namespace tidemoor::repo
