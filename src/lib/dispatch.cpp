#include "lib/dispatch.hpp"

#include <exception>

#include "lib/cmd_app.hpp"
#include "lib/cmd_refresh.hpp"
#include "lib/cmd_articles.hpp"
#include "lib/cmd_feed_check.hpp"
#include "lib/cmd_trash.hpp"
#include "lib/cmd_settings.hpp"
#include "lib/cmd_system.hpp"
#include "lib/cmd_tree.hpp"

namespace tidemoor {

namespace {

using namespace cmd;

// Commands whose handler is nullptr answer "comando non ancora disponibile: NAME".
constexpr CommandSpec kCommands[] = {
    {"refresh_feeds", refresh_feeds, false},
    {"cancel_refresh", cancel_refresh, false},
    {"verify_feed", verify_feed, true},
    {"discover_feeds", discover_feeds, true},
    {"apply_data_dir", nullptr, true},
    {"data_dir_info", nullptr, false},
    {"load_articles", load_articles, true},
    {"get_article", get_article, false},
    {"set_articles_read", set_articles_read, false},
    {"set_articles_pinned", set_articles_pinned, false},
    {"set_articles_highlight", set_articles_highlight, false},
    {"mark_feed_read", mark_feed_read, false},
    {"load_tree", load_tree, false},
    {"set_category_expanded", set_category_expanded, false},
    {"add_category", add_category, false},
    {"rename_category", rename_category, false},
    {"delete_category", delete_category, false},
    {"move_category", move_category, false},
    {"add_feed", add_feed, false},
    {"update_feed", update_feed, false},
    {"delete_feed", delete_feed, false},
    {"move_feed", move_feed, false},
    {"move_feed_to_category", move_feed_to_category, false},
    {"place_feed", place_feed, false},
    {"startup_info", startup_info, false},
    {"feed_icons", feed_icons, false},
    {"stats", stats, false},
    {"get_setting", get_setting, false},
    {"set_setting", set_setting, false},
    {"delete_articles", delete_articles, false},
    {"restore_removed", restore_removed, false},
    {"restore_from_trash", restore_from_trash, false},
    {"empty_trash", empty_trash, false},
    {"trash_counts", trash_counts, false},
    {"pick_open_file", nullptr, true},
    {"pick_save_file", nullptr, true},
    {"pick_folder", nullptr, true},
    {"set_window_title", set_window_title, false},
    {"save_media", save_media, true},
    {"system_language", system_language, false},
    {"open_url", open_url, false},
    {"quit", quit, false},
    {"app_version", app_version, false},
    {"export_opml", nullptr, true},
    {"import_opml", nullptr, true},
    {"export_db", nullptr, true},
    {"validate_db", nullptr, true},
    {"import_db", nullptr, true},
    {"check_update", nullptr, true},
    {"install_update", nullptr, true},
    {"cancel_update_download", nullptr, false},
};
static_assert(std::size(kCommands) == 51);

const CommandSpec* find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::vector<std::string> unavailable_commands() {
    std::vector<std::string> out;
    for (const auto& c : kCommands)
        if (!c.handler) out.emplace_back(c.name);
    return out;
}

std::string encode_json(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string encode_value(const CmdValue& v) {
    if (auto* raw = std::get_if<RawJson>(&v)) return raw->text;
    return encode_json(std::get<json>(v));
}

std::string encode_value(CmdValue&& v) {
    if (auto* raw = std::get_if<RawJson>(&v)) return std::move(raw->text);
    return encode_json(std::get<json>(v));
}

CmdResult run_command(AppState& state, std::string_view name, const json& args) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return std::unexpected(cmd_error("Command " + std::string(name) + " not found"));
    if (!spec->handler)
        return std::unexpected(cmd_error("comando non ancora disponibile: " + std::string(name)));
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
        reply(false, encode_json(json("Command " + name + " not found")));
        return;
    }
    auto task = [&state, spec, args_json = std::move(args_json), reply = std::move(reply)] {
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
    if (spec->blocking)
        asio::post(state.runtime.blocking(), std::move(task));
    else
        state.runtime.spawn(std::move(task));
}

}  // namespace tidemoor
