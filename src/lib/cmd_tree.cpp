/*
 * Reads and edits the tree of categories and feeds by passing parsed arguments to the repo
 * functions under the database lock. Names, titles and addresses are trimmed before the lock is
 * taken. The two commands that add a row answer with its id, and load_tree answers with the whole
 * tree; the other edits send the repo result through null_or_error.
 */
#include "lib/cmd_tree.hpp"

#include <string>

#include "sitemap/recognize.hpp"
#include "text/text.hpp"

namespace tidemoor::cmd {

namespace {

using repo::Db;

// Returns an owned copy, so the result does not depend on the argument's storage.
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

// The two counts are copied, not computed, so the feed must come from a query that fills them, as
// list_feeds_with_counts does for load_tree.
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

// Both lists are read under one hold of the lock, so no other command can add or delete a row
// between them. Feeds are not nested: each one points to its category through categoryId. If
// either read fails, no partial tree is returned.
CmdResult load_tree(AppState& state, const Args&) {
    return with_db(state, [&](Db& db) -> CmdResult {
        auto cats = repo::list_categories(db);
        if (!cats) return fail(cats.error());
        auto feeds = repo::list_feeds_with_counts(db);
        if (!feeds) return fail(feeds.error());
        json out = json::object();
        // Set before the loop so that a library without categories still answers with an empty
        // array; the same goes for the feeds.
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
        return null_or_error(repo::set_category_expanded(db, id, expanded));
    });
}

// A name of spaces alone becomes empty text and still reaches insert_category, which decides what
// to do with it.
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
    return with_db(state,
                   [&](Db& db) { return null_or_error(repo::rename_category(db, id, clean)); });
}

// What becomes of the category's feeds is left to the repo call.
CmdResult delete_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    return with_db(state, [&](Db& db) { return null_or_error(repo::delete_category(db, id)); });
}

// The direction is passed on as given; no value is checked here.
CmdResult move_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(direction, args.text("direction"));
    return with_db(state,
                   [&](Db& db) { return null_or_error(repo::move_category(db, id, direction)); });
}

CmdResult add_feed(AppState& state, const Args& args) {
    TRY_ARG(category_id, args.integer("categoryId"));
    TRY_ARG(title, args.text("title"));
    TRY_ARG(url, args.text("url"));
    TRY_ARG(feed_type, args.optional_text("feedType"));
    const std::string clean_url = trimmed(url);
    std::string clean_title = trimmed(title);
    // A title of three spaces with the url " u " is stored as the title "u".
    if (clean_title.empty()) clean_title = clean_url;
    // Derived from the trimmed address, with the caller's feedType, if given, as a second input.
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
    // Worked out again on every edit, so a changed address can change the type.
    const std::string type(sitemap::feed_type_for_url(clean_url, feed_type));
    // Unlike add_feed, an empty title stays empty.
    const std::string clean_title = trimmed(title);
    // The members are filled by position, address before title, while insert_feed takes the title
    // first. Both are strings, so a swap would still compile.
    const repo::FeedEdit edit{clean_url, clean_title, category_id, type};
    return with_db(state, [&](Db& db) { return null_or_error(repo::update_feed(db, id, edit)); });
}

// Makes no undo record, unlike delete_articles.
CmdResult delete_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    return with_db(state, [&](Db& db) { return null_or_error(repo::delete_feed(db, id)); });
}

CmdResult move_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(direction, args.text("direction"));
    return with_db(state,
                   [&](Db& db) { return null_or_error(repo::move_feed(db, id, direction)); });
}

CmdResult move_feed_to_category(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(category_id, args.integer("categoryId"));
    return with_db(state, [&](Db& db) {
        return null_or_error(repo::move_feed_to_category(db, id, category_id));
    });
}

// An absent "before" is passed on as an empty optional, so the repo can tell it from a feed id.
CmdResult place_feed(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    TRY_ARG(category_id, args.integer("categoryId"));
    TRY_ARG(before, args.optional_integer("before"));
    return with_db(state, [&](Db& db) {
        return null_or_error(repo::place_feed(db, id, category_id, before));
    });
}

}  // namespace tidemoor::cmd
