#pragma once
// The library tree commands: reading the tree and editing categories and feeds.
#include "lib/command.hpp"
#include "repo/tree.hpp"

namespace tidemoor::cmd {

// {id, name, position, isExpanded}
json category_json(const repo::Category& c);
// {id, categoryId, title, url, siteUrl, description, feedType, position, unreadCount,
// totalCount}
json feed_json(const repo::Feed& f);

CmdResult load_tree(AppState& state, const Args& args);
CmdResult set_category_expanded(AppState& state, const Args& args);
CmdResult add_category(AppState& state, const Args& args);
CmdResult rename_category(AppState& state, const Args& args);
CmdResult delete_category(AppState& state, const Args& args);
CmdResult move_category(AppState& state, const Args& args);
CmdResult add_feed(AppState& state, const Args& args);
CmdResult update_feed(AppState& state, const Args& args);
CmdResult delete_feed(AppState& state, const Args& args);
CmdResult move_feed(AppState& state, const Args& args);
CmdResult move_feed_to_category(AppState& state, const Args& args);
CmdResult place_feed(AppState& state, const Args& args);

}  // namespace tidemoor::cmd
