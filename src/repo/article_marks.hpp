#pragma once
// One article read in full, and the user's marks on articles of the library and of the trash
// (a negative article id is a trash row, its row id negated).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repo/db.hpp"

namespace tidemoor::repo {

struct Article {
    int64_t id = 0;  // as asked for: negative for a trash row
    int64_t feed_id = 0;
    std::string title;
    std::string url;
    std::string author;
    std::string published;
    std::string content;  // the summary when the content is empty
    bool is_read = false;
    bool is_pinned = false;
    std::string highlight_color;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
};

// The article with that id, or nothing when no row has it.
DbResult<std::optional<Article>> read_article(Db& db, int64_t id);

// The user's marks on an article: the read and pinned flags (0 or 1) and the highlight colour.
enum class Mark { Read, Pinned, Highlight };
using MarkValue = std::variant<int64_t, std::string>;

// Sets `mark` to `value` on every id in one transaction, in the trash for negative ids: every
// id changes or none does.
DbResult<void> update_articles_batch(Db& db, Mark mark, const MarkValue& value,
                                     const std::vector<int64_t>& ids);

// Marks every live article of a feed read; its trash rows keep their state.
DbResult<void> mark_feed_read(Db& db, int64_t feed_id);

}  // namespace tidemoor::repo
