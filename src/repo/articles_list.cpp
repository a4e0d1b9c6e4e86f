/*
 * Builds the SQL of an article list and streams its rows. parse_scope turns a scope text into the
 * table and kind that the other functions take. article_list_sql numbers its parameters as it adds
 * conditions, and for_each_article must bind them in that same order: the scope's id first, then
 * the search text. It then maps one row after another into a single reused ArticleRow and passes
 * it to the sink; query_articles is such a sink that collects copies.
 */
#include "repo/articles_list.hpp"

#include <vector>

#include "platform/expected.hpp"
#include "repo/row_reader.hpp"
#include "search/sk_match.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

ListScope parse_scope(std::string_view scope, std::optional<int64_t> id) {
    ListScope out;
    std::string_view rest = scope;
    // Dashes after the prefix are optional, so "trashfeed" reads like "trash-feed", and "trash"
    // alone leaves an empty rest that means all articles.
    if (scope.size() >= 5 && scope.starts_with("trash")) {
        out.trash = true;
        rest = scope.substr(5);
        while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    }
    // Without an id the default kind stays: "trash-feed" then lists the whole trash.
    if (id && rest == "feed")
        out.kind = ListKind::feed;
    else if (id && rest == "category")
        out.kind = ListKind::category;
    return out;
}

std::string article_list_sql(bool trash, ListKind kind, bool with_search) {
    std::string source = trash ? "trash_articles a" : "articles a";
    std::vector<std::string> conditions;
    // Numbers are given out as conditions are added: a feed with a search uses ?1 for the feed and
    // ?2 for the text, a search of everything uses ?1 for the text.
    int next_param = 1;
    if (kind == ListKind::category) {
        // feeds.id is the primary key, so the join finds at most one feed per article and cannot
        // duplicate rows.
        source += " JOIN feeds f ON a.feed_id = f.id";
        conditions.push_back("f.category_id = ?" + std::to_string(next_param++));
    } else if (kind == ListKind::feed) {
        conditions.push_back("a.feed_id = ?" + std::to_string(next_param++));
    }
    // A search of everything reads every row anyway: one pass over the table in its own
    // order and a sort is cheaper than following the list index to rows out of order.
    if (with_search && kind == ListKind::all) source += " NOT INDEXED";
    if (with_search)
        conditions.push_back("sk_match(a.title, a.content, a.summary, ?" +
                             std::to_string(next_param++) + ")");
    std::string where;
    for (size_t i = 0; i < conditions.size(); ++i) {
        where += i == 0 ? "WHERE " : " AND ";
        where += conditions[i];
    }
    // The id settles ties between equal dates, which keeps the order stable. The selected columns
    // are the ones the list indexes in db.cpp hold; a column added only here would send an
    // unfiltered list back to the table for its rows.
    return "SELECT a.id, a.feed_id, a.title, a.url, a.author, a.published,\n"
           "       a.is_read, a.is_pinned, a.highlight_color FROM " +
           source + " " + where + " ORDER BY a.is_pinned DESC, a.published DESC, a.id DESC";
}

namespace {

// Column positions looked up by name once per statement.
struct RowColumns {
    int id, feed_id, title, url, author, published, is_read, is_pinned, highlight_color;

    // Needs only a prepared statement, so for_each_article calls it once before the first step,
    // and a failed lookup ends the query before a row is delivered.
    static DbResult<RowColumns> of(const Stmt& st) {
        RowColumns c{};
        const std::pair<int*, std::string_view> wanted[] = {
            {&c.id, "id"},
            {&c.feed_id, "feed_id"},
            {&c.title, "title"},
            {&c.url, "url"},
            {&c.author, "author"},
            {&c.published, "published"},
            {&c.is_read, "is_read"},
            {&c.is_pinned, "is_pinned"},
            {&c.highlight_color, "highlight_color"},
        };
        for (auto [slot, name] : wanted) {
            auto i = column_index(st, name);
            if (!i) return pass_error(i);
            *slot = *i;
        }
        return c;
    }
};

// Texts are overwritten at once, but id, feed and flags only at the end, so after an error the row
// mixes old and new values and must not be used.
DbResult<void> map_article_row(const Stmt& st, const RowColumns& c, bool trash, ArticleRow& row) {
    auto id = read_integer(st, c.id);
    if (!id) return pass_error(id);
    auto feed_id = read_integer(st, c.feed_id);
    if (!feed_id) return pass_error(feed_id);
    std::pair<int, std::string*> texts[] = {{c.title, &row.title},
                                            {c.url, &row.url},
                                            {c.author, &row.author},
                                            {c.published, &row.published}};
    // Read into the row's own strings: the caller reuses one row for the whole list.
    for (auto [col, out] : texts)
        if (auto t = read_optional_text_into(st, col, *out); !t) return t;
    auto is_read = read_integer(st, c.is_read);
    if (!is_read) return pass_error(is_read);
    auto is_pinned = read_integer(st, c.is_pinned);
    if (!is_pinned) return pass_error(is_pinned);
    if (auto t = read_optional_text_into(st, c.highlight_color, row.highlight_color); !t) return t;
    // Trash row 12 becomes -12, the form read_article and update_articles_batch take back.
    row.id = trash ? negate_id(*id) : *id;
    row.feed_id = *feed_id;
    row.is_read = *is_read != 0;
    row.is_pinned = *is_pinned != 0;
    return {};
}

}  // namespace

DbResult<void> for_each_article(Db& db, bool trash, ListKind kind, int64_t id,
                                std::string_view search,
                                const std::function<void(const ArticleRow&)>& sink) {
    // Whether this result is empty decides both the search condition and the second bind, so the
    // two stay in step.
    const std::string needle = search::normalized_search_text(text::trim(search));
    auto st = db.prepare(article_list_sql(trash, kind, !needle.empty()));
    if (!st) return pass_error(st);
    int bound = 0;
    if (kind != ListKind::all) st->bind(++bound, id);
    if (!needle.empty()) st->bind(++bound, needle);
    // SQLite treats an unbound parameter as NULL, which would give an empty list without an error.
    // This check reports a mismatch between the SQL builder and the binds instead.
    if (const int declared = sqlite3_bind_parameter_count(st->raw()); declared != bound)
        return std::unexpected(DbError{
            SQLITE_RANGE, "Wrong number of parameters passed to query. Got " +
                              std::to_string(bound) + ", needed " + std::to_string(declared)});
    auto cols = RowColumns::of(*st);
    if (!cols) return pass_error(cols);
    // The sink gets a reference to this one row, overwritten on the next round, so it must copy
    // what it wants to keep.
    ArticleRow row;
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        // The end of the rows is the only successful way out; an empty list gets here without a
        // call to the sink.
        if (!*r) return {};
        if (auto m = map_article_row(*st, *cols, trash, row); !m) return m;
        sink(row);
    }
}

DbResult<std::vector<ArticleRow>> query_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                                 std::string_view search) {
    std::vector<ArticleRow> rows;
    auto r = for_each_article(db, trash, kind, id, search,
                              [&](const ArticleRow& row) { rows.push_back(row); });
    // Rows collected before the error are dropped with the vector.
    if (!r) return pass_error(r);
    return rows;
}

}  // namespace tidemoor::repo
