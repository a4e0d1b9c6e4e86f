/*
 * Builds the SQL for article lists, runs it and hands out the rows. A scope and an optional search
 * decide the tables, conditions and parameters; the callers then bind values in the very order in
 * which the builder numbered them. A reader finds its columns once per statement and afterwards
 * fills one reused row of views, which the sink must use or copy before the next step. Rows
 * fetched by id range come unsorted, and a key with a comparison function repeats the ORDER BY of
 * the full list for them.
 */
#include "repo/articles_list.hpp"

#include <vector>

#include "platform/expected.hpp"
#include "repo/row_reader.hpp"
#include "search/sk_match.hpp"
#include "text/text.hpp"

namespace tidemoor::repo {

// "trash-feed" with an id gives the trash and kind feed; "trash" alone leaves the rest empty. A
// scope word without an id, or an unknown word, is no error: the kind keeps its default.
ListScope parse_scope(std::string_view scope, std::optional<int64_t> id) {
    ListScope out;
    std::string_view rest = scope;
    if (scope.size() >= 5 && scope.starts_with("trash")) {
        out.trash = true;
        rest = scope.substr(5);
        while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    }
    if (id && rest == "feed")
        out.kind = ListKind::feed;
    else if (id && rest == "category")
        out.kind = ListKind::category;
    return out;
}

namespace {

// Parameters are numbered as conditions are added: the scope's id, the range's low and high, then
// the search text. A category with range and search has ?1 for the category, ?2 and ?3 for the
// range and ?4 for the text. A condition put in elsewhere shifts the numbers, and the code that
// binds them must follow.
std::string list_sql(bool trash, ListKind kind, bool with_search, bool with_range) {
    std::string source = trash ? "trash_articles a" : "articles a";
    std::vector<std::string> conditions;
    int next_param = 1;
    // An inner join: an article whose feed has no row in feeds is not in any category's list.
    if (kind == ListKind::category) {
        source += " JOIN feeds f ON a.feed_id = f.id";
        conditions.push_back("f.category_id = ?" + std::to_string(next_param++));
    } else if (kind == ListKind::feed) {
        conditions.push_back("a.feed_id = ?" + std::to_string(next_param++));
    }
    // A search of everything reads every row anyway: one pass over the table in its own
    // order and a sort is cheaper than following the list index to rows out of order.
    if ((with_search || with_range) && kind == ListKind::all) source += " NOT INDEXED";
    if (with_range) {
        const int low = next_param++;
        const int high = next_param++;
        conditions.push_back("a.id BETWEEN ?" + std::to_string(low) + " AND ?" +
                             std::to_string(high));
    }
    // sk_match is not a function of SQLite itself, so it must be registered on the connection
    // before this SQL is prepared.
    if (with_search)
        conditions.push_back("sk_match(a.title, a.content, a.summary, ?" +
                             std::to_string(next_param++) + ")");
    std::string where;
    for (size_t i = 0; i < conditions.size(); ++i) {
        where += i == 0 ? "WHERE " : " AND ";
        where += conditions[i];
    }
    // ArticleRowReader finds these columns by name, so their order may change but a missing one
    // makes it fail.
    std::string sql =
        "SELECT a.id, a.feed_id, a.title, a.url, a.author, a.published,\n"
        "       a.is_read, a.is_pinned, a.highlight_color FROM " +
        source + " " + where;
    // A range's rows are put in order by its reader.
    if (!with_range) sql += " ORDER BY a.is_pinned DESC, a.published DESC, a.id DESC";
    return sql;
}

}  // namespace

std::string article_list_sql(bool trash, ListKind kind, bool with_search) {
    return list_sql(trash, kind, with_search, false);
}

// BETWEEN includes both ends, so neighbouring ranges must not share a bound. The bounds are ids as
// stored, positive for trash rows too.
std::string article_range_sql(bool trash, ListKind kind, bool with_search) {
    return list_sql(trash, kind, with_search, true);
}

// The same scopes as in list_sql, with the id always ?1; a change to one belongs in the other, or
// counts and lists disagree.
std::string scope_from_sql(bool trash, ListKind kind) {
    std::string sql = trash ? " FROM trash_articles a" : " FROM articles a";
    if (kind == ListKind::category)
        sql += " JOIN feeds f ON a.feed_id = f.id WHERE f.category_id = ?1";
    if (kind == ListKind::feed) sql += " WHERE a.feed_id = ?1";
    return sql;
}

// Counts the whole scope, without regard to a search. The id is bound only when the SQL has a ?1
// to take it; SQLite answers a bind to a missing parameter with an error.
DbResult<int64_t> count_list_rows(Db& db, bool trash, ListKind kind, int64_t id) {
    auto st = db.prepare("SELECT count(*)" + scope_from_sql(trash, kind));
    if (!st) return pass_error(st);
    if (kind != ListKind::all) st->bind(1, id);
    auto r = st->step();
    if (!r) return pass_error(r);
    return *r ? st->int64(0) : 0;
}

// An empty result means no search: for_each_article then leaves out both the condition and its
// parameter.
std::string list_needle(std::string_view search) {
    return search::normalized_search_text(text::trim(search));
}

// Names are looked up once here so that read() can go by index for each row. A missing column
// fails before the first row is read.
DbResult<ArticleRowReader> ArticleRowReader::of(const Stmt& st, bool trash) {
    ArticleRowReader r;
    r.trash_ = trash;
    const std::pair<int*, std::string_view> wanted[] = {
        {&r.id_, "id"},
        {&r.feed_id_, "feed_id"},
        {&r.title_, "title"},
        {&r.url_, "url"},
        {&r.author_, "author"},
        {&r.published_, "published"},
        {&r.is_read_, "is_read"},
        {&r.is_pinned_, "is_pinned"},
        {&r.highlight_color_, "highlight_color"},
    };
    for (auto [slot, name] : wanted) {
        auto i = column_index(st, name);
        if (!i) return pass_error(i);
        *slot = *i;
    }
    return r;
}

// Fills the reused row_. Texts are views, so they hold only until the statement moves on or the
// next read(). After an error row_ may mix old and new values and must not be used.
DbResult<void> ArticleRowReader::read(const Stmt& st) {
    auto id = read_integer(st, id_);
    if (!id) return pass_error(id);
    auto feed_id = read_integer(st, feed_id_);
    if (!feed_id) return pass_error(feed_id);
    const std::pair<int, std::string_view*> texts[] = {{title_, &row_.title},
                                                       {url_, &row_.url},
                                                       {author_, &row_.author},
                                                       {published_, &row_.published}};
    // Each text has its own slot in repaired_, with slot 4 for the colour below. The views are all
    // in use at once, and a shared slot would let a later text overwrite an earlier one.
    for (size_t i = 0; i < std::size(texts); ++i) {
        auto t = read_optional_text_view(st, texts[i].first, repaired_[i]);
        if (!t) return pass_error(t);
        *texts[i].second = *t;
    }
    auto is_read = read_integer(st, is_read_);
    if (!is_read) return pass_error(is_read);
    auto is_pinned = read_integer(st, is_pinned_);
    if (!is_pinned) return pass_error(is_pinned);
    auto color = read_optional_text_view(st, highlight_color_, repaired_[4]);
    if (!color) return pass_error(color);
    row_.highlight_color = *color;
    // Stored row 7 of the trash is shown as -7, the form read_article takes back.
    row_.id = trash_ ? negate_id(*id) : *id;
    row_.feed_id = *feed_id;
    row_.is_read = *is_read != 0;
    row_.is_pinned = *is_pinned != 0;
    return {};
}

// Takes the id as stored, not negated. Of trash rows 3 and 9 the SQL order puts 9 first, while
// comparing -3 and -9 would turn that round.
ArticleRowReader::OrderKey ArticleRowReader::order_key(const Stmt& st) const {
    OrderKey k;
    k.pinned = st.int64(is_pinned_);
    k.id = st.int64(id_);
    k.published_type = st.column_type(published_);
    // The stored bytes whole, as SQLite compares them (the row's text may be repaired or cut).
    if (k.published_type == SQLITE_TEXT || k.published_type == SQLITE_BLOB) {
        // The pointer is fetched before the length, the order SQLite asks for, since fetching may
        // convert the value. An empty blob comes as a null pointer with length 0, which a
        // string_view accepts.
        const void* p = sqlite3_column_blob(st.raw(), published_);
        k.published =
            std::string_view(static_cast<const char*>(p),
                             static_cast<size_t>(sqlite3_column_bytes(st.raw(), published_)));
    }
    return k;
}

// Must stay in step with the ORDER BY in list_sql: pinned, published and id, all descending. That
// is why each test asks for the greater value: a blob comes before a text and NULL last, and "abc"
// comes before "ab". Equal keys answer false both ways, as a sort requires of its comparison.
bool lists_before(const ArticleRowReader::OrderKey& a, const ArticleRowReader::OrderKey& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    // SQLite's order of storage classes: NULL, then text, then blob (numbers fail the row).
    auto rank = [](int type) { return type == SQLITE_NULL ? 0 : type == SQLITE_TEXT ? 1 : 2; };
    if (rank(a.published_type) != rank(b.published_type))
        return rank(a.published_type) > rank(b.published_type);
    // Binary collation: the bytes, then the shorter first.
    if (int c = a.published.compare(b.published); c != 0) return c > 0;
    return a.id > b.id;
}

DbResult<void> for_each_article(Db& db, bool trash, ListKind kind, int64_t id,
                                std::string_view search, const ArticleSink& sink,
                                std::optional<int64_t> limit) {
    const std::string needle = list_needle(search);
    std::string sql = article_list_sql(trash, kind, !needle.empty());
    // Counts the parameters already in the SQL so that the limit gets the next number. A category
    // with a search has ?1 and ?2, so the limit is ?3; a plain list of everything gives it ?1.
    const int params = (kind != ListKind::all ? 1 : 0) + (needle.empty() ? 0 : 1);
    // The first rows of a long list: the list index yields them in order (a category's rows
    // go through a sort that keeps only the first ones).
    if (limit) sql += " LIMIT ?" + std::to_string(params + 1);
    auto st = db.prepare(sql);
    if (!st) return pass_error(st);
    int bound = 0;
    if (kind != ListKind::all) st->bind(++bound, id);
    if (!needle.empty()) st->bind(++bound, needle);
    if (limit) st->bind(++bound, *limit);
    // Catches SQL and bindings that have drifted apart. SQLite treats an unbound parameter as
    // NULL, so the query would otherwise run and quietly find the wrong rows.
    if (const int declared = sqlite3_bind_parameter_count(st->raw()); declared != bound)
        return std::unexpected(DbError{
            SQLITE_RANGE, "Wrong number of parameters passed to query. Got " +
                              std::to_string(bound) + ", needed " + std::to_string(declared)});
    auto reader = ArticleRowReader::of(*st, trash);
    if (!reader) return pass_error(reader);
    for (;;) {
        auto r = st->step();
        if (!r) return pass_error(r);
        if (!*r) return {};
        // An unreadable row ends the list with an error; rows already given to the sink are not
        // taken back.
        if (auto m = reader->read(*st); !m) return m;
        sink(reader->row());
    }
}

DbResult<std::vector<ArticleRow>> query_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                                 std::string_view search) {
    std::vector<ArticleRow> rows;
    // Each row is copied by owned(), because its views end with the next step. On an error the
    // rows gathered so far are dropped.
    auto r = for_each_article(db, trash, kind, id, search,
                              [&](const ArticleRowView& row) { rows.push_back(owned(row)); });
    if (!r) return pass_error(r);
    return rows;
}

}  // namespace tidemoor::repo
