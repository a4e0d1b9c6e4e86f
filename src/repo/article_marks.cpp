/*
 * Reads one article and writes the user's marks, with the sign of the id choosing between articles
 * and trash_articles. read_article and update_articles_batch turn a negative id into a row id with
 * negate_id just before binding it. For a batch, mark_sql supplies a pair of statements with the
 * same parameter order, so one loop serves library and trash ids mixed together.
 */
#include "repo/article_marks.hpp"

#include <utility>

#include "platform/expected.hpp"
#include "repo/article_store.hpp"
#include "repo/articles_list.hpp"
#include "repo/row_reader.hpp"

namespace tidemoor::repo {

DbResult<std::optional<Article>> read_article(Db& db, int64_t id) {
    // Id -7 reads row 7 of trash_articles, while 7 reads row 7 of articles.
    const bool trash = id < 0;
    auto st = db.prepare(trash ? "SELECT * FROM trash_articles WHERE id=?1"
                               : "SELECT * FROM articles WHERE id=?1");
    if (!st) return pass_error(st);
    st->bind(1, trash ? negate_id(id) : id);
    auto row = st->step();
    if (!row) return pass_error(row);
    // No row is a success that holds an empty optional, distinct from a database error.
    if (!*row) return std::optional<Article>();

    Article a;
    a.id = id;
    // Read in this order so that the first unreadable column decides the error.
    auto content = read_optional_text(*st, "content");
    if (!content) return pass_error(content);
    auto feed_id = read_integer(*st, "feed_id");
    if (!feed_id) return pass_error(feed_id);
    a.feed_id = *feed_id;
    std::pair<std::string_view, std::string*> texts[] = {
        {"title", &a.title}, {"url", &a.url}, {"author", &a.author}, {"published", &a.published}};
    for (auto [name, out] : texts) {
        auto t = read_optional_text(*st, name);
        if (!t) return pass_error(t);
        *out = std::move(*t);
    }
    // The summary is read only when needed, so an unreadable one does not fail an article that has
    // content.
    if (content->empty()) {
        auto summary = read_optional_text(*st, "summary");
        if (!summary) return pass_error(summary);
        a.content = std::move(*summary);
    } else {
        a.content = std::move(*content);
    }
    auto is_read = read_integer(*st, "is_read");
    if (!is_read) return pass_error(is_read);
    auto is_pinned = read_integer(*st, "is_pinned");
    if (!is_pinned) return pass_error(is_pinned);
    auto color = read_optional_text(*st, "highlight_color");
    if (!color) return pass_error(color);
    auto categories = read_optional_text(*st, "categories");
    if (!categories) return pass_error(categories);
    auto tags = read_optional_text(*st, "tags");
    if (!tags) return pass_error(tags);
    a.is_read = *is_read != 0;
    a.is_pinned = *is_pinned != 0;
    a.highlight_color = std::move(*color);
    a.categories = split_list_lines(*categories);
    a.tags = split_list_lines(*tags);
    return std::optional<Article>(std::move(a));
}

namespace {

struct MarkSql {
    const char* live;
    const char* trash;
};

// A column name cannot be a bound parameter, so each mark has its own texts. They share ?1 for the
// value and ?2 for the row id, which the batch relies on.
MarkSql mark_sql(Mark mark) {
    switch (mark) {
        case Mark::Read:
            return {"UPDATE articles SET is_read=?1 WHERE id=?2",
                    "UPDATE trash_articles SET is_read=?1 WHERE id=?2"};
        case Mark::Pinned:
            return {"UPDATE articles SET is_pinned=?1 WHERE id=?2",
                    "UPDATE trash_articles SET is_pinned=?1 WHERE id=?2"};
        case Mark::Highlight:
            return {"UPDATE articles SET highlight_color=?1 WHERE id=?2",
                    "UPDATE trash_articles SET highlight_color=?1 WHERE id=?2"};
    }
    // A new Mark value needs a case above: reaching this point is undefined behaviour.
    std::unreachable();
}

}  // namespace

DbResult<void> update_articles_batch(Db& db, Mark mark, const MarkValue& value,
                                     const std::vector<int64_t>& ids) {
    const MarkSql sql = mark_sql(mark);
    return in_transaction(db, [&](Db& db) -> DbResult<void> {
        auto live = db.prepare(sql.live);
        if (!live) return pass_error(live);
        // Both statements are prepared before the loop, even if the ids all lie on one side, so a
        // failure in either stops the batch before the first update.
        auto trashed = db.prepare(sql.trash);
        if (!trashed) return pass_error(trashed);
        for (int64_t id : ids) {
            Stmt& st = id < 0 ? *trashed : *live;
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this must come before the binds.
            st.reset();
            // The type held by the variant picks the bind overload: the caller passes an integer
            // for the flags and a text for the colour.
            std::visit([&](const auto& v) { st.bind(1, v); }, value);
            st.bind(2, id < 0 ? negate_id(id) : id);
            // An id without a row updates nothing and is no error; the loop goes on.
            if (auto r = st.run(); !r) return r;
        }
        return {};
    });
}

// A single statement covers the feed, and a feed without articles succeeds without changing
// anything.
DbResult<void> mark_feed_read(Db& db, int64_t feed_id) {
    auto st = db.prepare("UPDATE articles SET is_read=1 WHERE feed_id=?1");
    if (!st) return pass_error(st);
    st->bind(1, feed_id);
    return st->run();
}

}  // namespace tidemoor::repo
