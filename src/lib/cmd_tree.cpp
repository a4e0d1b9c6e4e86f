#include "lib/cmd_tree.hpp"

#include <algorithm>
#include <string>

#include "platform/expected.hpp"
#include "sitemap/recognize.hpp"
#include "text/text.hpp"

namespace tidemoor::cmd {

namespace {

using repo::Db;
using repo::DbResult;

// Runs one statement whose parameters `bind` sets; a statement that changes no row is no error.
template <class Bind>
DbResult<void> run_statement(Db& db, std::string_view sql, Bind&& bind) {
    auto st = db.prepare(sql);
    if (!st) return pass_error(st);
    bind(*st);
    return st->run();
}

std::string trimmed(std::string_view s) {
    return std::string(text::trim(s));
}

}  // namespace

json category_json(const repo::Category& c) {
    json j = json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["position"] = c.position;
    j["isExpanded"] = c.expanded;
    return j;
}

json feed_json(const repo::Feed& f) {
    json j = json::object();
    j["id"] = f.id;
    j["categoryId"] = f.category_id;
    j["title"] = f.title;
    j["url"] = f.url;
    j["siteUrl"] = f.site_url;
    j["description"] = f.description;
    j["feedType"] = f.feed_type;
    j["position"] = f.position;
    j["unreadCount"] = f.unread_count;
    j["totalCount"] = f.total_count;
    return j;
}

CmdResult load_tree(AppState& state, const Args&) {
    return with_db(state, [&](Db& db) -> CmdResult {
        auto cats = repo::list_categories(db);
        if (!cats) return fail(cats.error());
        auto feeds = repo::list_feeds_with_counts(db);
        if (!feeds) return fail(feeds.error());
        json out = json::object();
        out["categories"] = json::array();
        for (const auto& c : *cats) out["categories"].push_back(category_json(c));
        out["feeds"] = json::array();
        for (const auto& f : *feeds) out["feeds"].push_back(feed_json(f));
        return ok(std::move(out));
    });
}

CmdResult set_category_expanded(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(expanded, args.boolean("expanded"));
    return with_db(state, [&](Db& db) {
        return null_or_error(
            run_statement(db, "UPDATE categories SET is_expanded=?1 WHERE id=?2",
                          [&](auto& st) { st.bind(1, int64_t{expanded ? 1 : 0}).bind(2, id); }));
    });
}

CmdResult add_category(AppState& state, const Args& args) {
    TRY_ARG(name, args.text("name"));
    const std::string clean = trimmed(name);
    return with_db(state, [&](Db& db) -> CmdResult {
        auto id = repo::insert_category(db, clean);
        if (!id) return fail(id.error());
        return ok(*id);
    });
}

CmdResult rename_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(name, args.text("name"));
    const std::string clean = trimmed(name);
    return with_db(state, [&](Db& db) {
        return null_or_error(run_statement(db, "UPDATE categories SET name=?1 WHERE id=?2",
                                           [&](auto& st) { st.bind(1, clean).bind(2, id); }));
    });
}

CmdResult delete_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    // The foreign keys take the feeds and, through them, their articles, trash rows and
    // icons; tombstones have no foreign key and stay.
    return with_db(state, [&](Db& db) {
        return null_or_error(run_statement(db, "DELETE FROM categories WHERE id=?1",
                                           [&](auto& st) { st.bind(1, id); }));
    });
}

CmdResult move_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(direction, args.text("direction"));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto cats = repo::list_categories(db);
        if (!cats) return fail(cats.error());
        std::vector<int64_t> ids;
        ids.reserve(cats->size());
        for (const auto& c : *cats) ids.push_back(c.id);
        if (!repo::reorder_ids(ids, id, direction)) return ok();
        return null_or_error(repo::rewrite_positions(db, "categories", ids));
    });
}

CmdResult add_feed(AppState& state, const Args& args) {
    TRY_ARG(category_id, args.integer("categoryId"));
    TRY_ARG(title, args.text("title"));
    TRY_ARG(url, args.text("url"));
    TRY_ARG(feed_type, args.optional_text("feedType"));
    const std::string clean_url = trimmed(url);
    std::string clean_title = trimmed(title);
    if (clean_title.empty()) clean_title = clean_url;
    const std::string type(sitemap::feed_type_for_url(clean_url, feed_type));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto id = repo::insert_feed(db, category_id, clean_title, clean_url, type);
        if (!id) return fail(id.error());
        return ok(*id);
    });
}

CmdResult update_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(url, args.text("url"));
    TRY_ARG(title, args.text("title"));
    TRY_ARG(category_id, args.integer("categoryId"));
    TRY_ARG(feed_type, args.optional_text("feedType"));
    const std::string clean_url = trimmed(url);
    const std::string type(sitemap::feed_type_for_url(clean_url, feed_type));
    // Unlike add_feed, an empty title stays empty.
    const std::string clean_title = trimmed(title);
    return with_db(state, [&](Db& db) {
        return null_or_error(run_statement(
            db, "UPDATE feeds SET url=?1, title=?2, category_id=?3, feed_type=?4 WHERE id=?5",
            [&](auto& st) {
                st.bind(1, clean_url)
                    .bind(2, clean_title)
                    .bind(3, category_id)
                    .bind(4, type)
                    .bind(5, id);
            }));
    });
}

CmdResult delete_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    return with_db(state, [&](Db& db) {
        return null_or_error(
            run_statement(db, "DELETE FROM feeds WHERE id=?1", [&](auto& st) { st.bind(1, id); }));
    });
}

CmdResult move_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(direction, args.text("direction"));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto st = db.prepare("SELECT category_id FROM feeds WHERE id=?1");
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return ok();
        auto category_id = repo::row_first_i64(*st);
        if (!category_id) return fail(category_id.error());
        // No read left open when the rewrite begins (see move_feed_to_category).
        st->reset();
        auto ids = repo::feed_ids_in_category(db, *category_id);
        if (!ids) return fail(ids.error());
        if (!repo::reorder_ids(*ids, id, direction)) return ok();
        return null_or_error(repo::rewrite_positions(db, "feeds", *ids));
    });
}

CmdResult move_feed_to_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(category_id, args.integer("categoryId"));
    return with_db(state, [&](Db& db) -> CmdResult {
        // The feed counts when it is already there, so a move into its own category puts it
        // last. The category it leaves keeps its gap.
        auto st = db.prepare("SELECT COALESCE(MAX(position),0)+1 FROM feeds WHERE category_id=?1");
        if (!st) return fail(st.error());
        st->bind(1, category_id);
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(repo::DbError{SQLITE_DONE, "Query returned no rows"});
        auto position = repo::row_first_i64(*st);
        if (!position) return fail(position.error());
        // A read left open would make the update a lock upgrade, which fails at once with
        // "database is locked" while a refresh job writes, instead of waiting for it.
        st->reset();
        return null_or_error(
            run_statement(db, "UPDATE feeds SET category_id=?1, position=?2 WHERE id=?3",
                          [&](auto& s) { s.bind(1, category_id).bind(2, *position).bind(3, id); }));
    });
}

CmdResult place_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(category_id, args.integer("categoryId"));
    TRY_ARG(before, args.optional_integer("before"));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto ids = repo::feed_ids_in_category(db, category_id);
        if (!ids) return fail(ids.error());
        std::erase(*ids, id);
        auto at = ids->end();
        if (before) at = std::find(ids->begin(), ids->end(), *before);
        ids->insert(at, id);
        // The category that the feed left keeps its positions.
        return null_or_error(repo::in_transaction(db, [&](Db& tx) -> DbResult<void> {
            auto move = run_statement(tx, "UPDATE feeds SET category_id=?1 WHERE id=?2",
                                      [&](auto& s) { s.bind(1, category_id).bind(2, id); });
            if (!move) return move;
            auto pos = tx.prepare("UPDATE feeds SET position=?1 WHERE id=?2");
            if (!pos) return pass_error(pos);
            for (size_t k = 0; k < ids->size(); ++k) {
                pos->reset();
                pos->bind(1, static_cast<int64_t>(k)).bind(2, (*ids)[k]);
                if (auto r = pos->run(); !r) return r;
            }
            return {};
        }));
    });
}

}  // namespace tidemoor::cmd
