/*
 * Carries a command from its name and JSON argument text to one encoded reply. dispatch looks the
 * name up in a constant table, answers an unknown one on the calling thread and posts a task for
 * the rest to the lane named in the table row. That task checks the nesting depth, parses the
 * text, lets run_command call the handler and encodes the value or error it returns. run_command
 * can also be called directly, with arguments already parsed. AppState is passed by reference all
 * the way, so it must outlive every posted task.
 */
#include "lib/dispatch.hpp"

#include <exception>

#include "lib/cmd_app.hpp"
#include "lib/cmd_articles.hpp"
#include "lib/cmd_data_dir.hpp"
#include "lib/cmd_dialogs.hpp"
#include "lib/cmd_exchange.hpp"
#include "lib/cmd_feed_check.hpp"
#include "lib/cmd_refresh.hpp"
#include "lib/cmd_settings.hpp"
#include "lib/cmd_system.hpp"
#include "lib/cmd_trash.hpp"
#include "lib/cmd_tree.hpp"
#include "lib/cmd_update.hpp"

namespace tidemoor {

namespace {

using namespace cmd;

// The lane follows what a command touches: Database for every command that uses the shared
// connection (with_db), Network for remote servers, Blocking for dialogs, files and searches,
// Worker for the rest. A command that waits on something else and needs the shared connection
// for one step only (load_articles without a search, apply_data_dir with a copy) is Blocking
// and hands that step to the lane.
constexpr CommandSpec kCommands[] = {
    {"refresh_feeds", refresh_feeds, Lane::Database},
    {"cancel_refresh", cancel_refresh, Lane::Worker},
    {"verify_feed", verify_feed, Lane::Network},
    {"discover_feeds", discover_feeds, Lane::Network},
    {"apply_data_dir", apply_data_dir, Lane::Blocking},
    {"data_dir_info", data_dir_info, Lane::Worker},
    {"load_articles", load_articles, Lane::Blocking},
    {"get_article", get_article, Lane::Database},
    {"set_articles_read", set_articles_read, Lane::Database},
    {"set_articles_pinned", set_articles_pinned, Lane::Database},
    {"set_articles_highlight", set_articles_highlight, Lane::Database},
    {"mark_feed_read", mark_feed_read, Lane::Database},
    {"load_tree", load_tree, Lane::Database},
    {"set_category_expanded", set_category_expanded, Lane::Database},
    {"add_category", add_category, Lane::Database},
    {"rename_category", rename_category, Lane::Database},
    {"delete_category", delete_category, Lane::Database},
    {"move_category", move_category, Lane::Database},
    {"add_feed", add_feed, Lane::Database},
    {"update_feed", update_feed, Lane::Database},
    {"delete_feed", delete_feed, Lane::Database},
    {"move_feed", move_feed, Lane::Database},
    {"move_feed_to_category", move_feed_to_category, Lane::Database},
    {"place_feed", place_feed, Lane::Database},
    {"startup_info", startup_info, Lane::Database},
    {"feed_icons", feed_icons, Lane::Database},
    {"stats", stats, Lane::Database},
    {"get_setting", get_setting, Lane::Database},
    {"set_setting", set_setting, Lane::Database},
    {"delete_articles", delete_articles, Lane::Database},
    {"restore_removed", restore_removed, Lane::Database},
    {"restore_from_trash", restore_from_trash, Lane::Database},
    {"empty_trash", empty_trash, Lane::Database},
    {"trash_counts", trash_counts, Lane::Database},
    {"pick_open_file", pick_open_file, Lane::Blocking},
    {"pick_save_file", pick_save_file, Lane::Blocking},
    {"pick_folder", pick_folder, Lane::Blocking},
    {"set_window_title", set_window_title, Lane::Worker},
    {"save_media", save_media, Lane::Network},
    {"system_language", system_language, Lane::Worker},
    {"open_url", open_url, Lane::Worker},
    {"quit", quit, Lane::Worker},
    {"app_version", app_version, Lane::Worker},
    {"export_opml", export_opml, Lane::Database},
    {"import_opml", import_opml, Lane::Database},
    {"export_db", export_db, Lane::Database},
    {"validate_db", validate_db, Lane::Blocking},
    {"import_db", import_db, Lane::Database},
    {"check_update", check_update, Lane::Network},
    {"install_update", install_update, Lane::Network},
    {"cancel_update_download", cancel_update_download, Lane::Worker},
};
// Adding or removing a row means changing this count too, so a row lost by accident stops the
// build.
static_assert(std::size(kCommands) == 51);

// Evaluated by the compiler for the assertion below, so a null handler is caught at build time and
// run_command can call spec->handler without a test.
constexpr bool every_row_has_a_handler() {
    for (const auto& c : kCommands)
        if (!c.handler) return false;
    return true;
}
static_assert(every_row_has_a_handler(), "a command of the table has no handler");

template <class Task>
void post_to_lane(Runtime& runtime, Lane lane, Task&& task) {
    // The switch has no default: a Lane value added without a case here would drop its task, and
    // the reply would never be called.
    switch (lane) {
        case Lane::Worker:
            return runtime.spawn(std::forward<Task>(task));
        case Lane::Blocking:
            return asio::post(runtime.blocking(), std::forward<Task>(task));
        case Lane::Network:
            return asio::post(runtime.network(), std::forward<Task>(task));
        case Lane::Database:
            return asio::post(runtime.database(), std::forward<Task>(task));
    }
}

// A linear scan over the table, comparing whole names with case. The pointer refers to static
// storage, so a task can keep it after the call that found it.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Arguments nested too deep are refused before they are parsed: the answer names the key
// under which they nest, or says that they are no object when they nest under none.
std::optional<CmdError> too_deep_args_error(std::string_view command, std::string_view args_json) {
    auto path = too_deep(args_json, kMaxArgDepth);
    if (!path) return std::nullopt;
    if (path->empty())
        return cmd_error(std::string("invalid args for command `") + std::string(command) +
                         "`: the arguments are not a JSON object");
    return invalid_arg(command, path->front(), kTooDeepText);
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return kCommands;
}

// -1 gives compact text on one line, and false leaves non-ASCII characters as UTF-8 instead of
// escapes. The replace handler is needed because dump otherwise throws on invalid UTF-8, which in
// a posted task would happen outside run_command's try block.
std::string encode_json(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Text in RawJson is already JSON: encoding it again would wrap it in quotes as a string.
std::string encode_value(const CmdValue& v) {
    if (auto* raw = std::get_if<RawJson>(&v)) return raw->text;
    return encode_json(std::get<json>(v));
}

// Taken by dispatch for the result it is about to drop, so a long encoded answer is moved and not
// copied.
std::string encode_value(CmdValue&& v) {
    if (auto* raw = std::get_if<RawJson>(&v)) return std::move(raw->text);
    return encode_json(std::get<json>(v));
}

CmdResult run_command(AppState& state, std::string_view name, const json& args) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return std::unexpected(cmd_error("Command " + std::string(name) + " not found"));
    // Holds the address of args, so the caller's value must stay alive until the handler returns.
    Args decoded(spec->name, &args);
    // A library exception (JSON, filesystem) becomes an error answer, never a hung call.
    try {
        return spec->handler(state, decoded);
    } catch (const std::exception& e) {
        return std::unexpected(cmd_error(std::string("errore interno: ") + e.what()));
    }
}

void dispatch(AppState& state, std::string name, std::string args_json, Reply reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        // Errors are JSON too: the text goes out as a quoted string, not as bare characters.
        reply(false, encode_json(json("Command " + name + " not found")));
        return;
    }
    // args_json and reply are moved into the task because dispatch returns without waiting for it.
    // The messages inside use spec->name, a literal of the table, since name ends with this call.
    auto task = [&state, spec, args_json = std::move(args_json), reply = std::move(reply)] {
        if (auto error = too_deep_args_error(spec->name, args_json)) {
            reply(false, encode_json(error->value));
            return;
        }
        // Empty text stands for null, a call without arguments. With exceptions off, malformed
        // text such as "{" yields a discarded value, and it is refused below together with valid
        // JSON of another type, such as "[1]".
        json args = args_json.empty() ? json(nullptr) : json::parse(args_json, nullptr, false);
        if (args.is_discarded() || !(args.is_object() || args.is_null())) {
            reply(false, encode_json(json(std::string("invalid args for command `") + spec->name +
                                          "`: the arguments are not a JSON object")));
            return;
        }
        CmdResult r = run_command(state, spec->name, args);
        if (r)
            reply(true, encode_value(std::move(*r)));
        else
            reply(false, encode_json(r.error().value));
    };
    post_to_lane(state.runtime, spec->lane, std::move(task));
}

}  // namespace tidemoor
