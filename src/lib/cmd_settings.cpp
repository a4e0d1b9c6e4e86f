#include "lib/cmd_settings.hpp"

#include <optional>
#include <string>

#include "favicon/codecs.hpp"
#include "lib/cmd_update.hpp"

namespace tidemoor::cmd {

using repo::Db;

CmdResult startup_info(AppState& state, const Args&) {
    // The lock is held only to copy the failure text.
    std::optional<std::string> failure =
        state.database.with([](DbSlot& slot) -> std::optional<std::string> {
            if (auto* text = std::get_if<std::string>(&slot)) return *text;
            return std::nullopt;
        });
    // The path of the moment: after a change of data folder it already names the new one,
    // while the shared connection stays on `state.db_file` until the next start.
    std::filesystem::path path = repo::db_path(state.paths);
    json j = json::object();
    j["dbError"] = failure ? json(*failure) : json(nullptr);
    j["dbPath"] = path.string();
    j["portable"] = state.paths.is_portable();
    j["selfUpdate"] = kSelfUpdate;
    return ok(std::move(j));
}

CmdResult feed_icons(AppState& state, const Args&) {
    return with_db(state, [](Db& db) -> CmdResult {
        // Written straight as JSON text: the member names are digits and the data URLs hold
        // only the accepted type names and base64, so nothing needs escaping.
        std::string out = "{";
        bool first = true;
        auto walk = repo::for_each_feed_icon(db, [&](const repo::StoredIcon& icon) {
            auto mime = favicon::normalize_icon_mime(icon.mime);
            if (!mime) return;
            if (!first) out += ',';
            first = false;
            out += '"';
            out += std::to_string(icon.feed_id);
            out += "\":\"";
            out += favicon::icon_data_url(*mime, icon.data);
            out += '"';
        });
        if (!walk) return fail(walk.error());
        out += '}';
        return CmdValue(RawJson{std::move(out)});
    });
}

CmdResult stats(AppState& state, const Args&) {
    return with_db(state, [](Db& db) -> CmdResult {
        auto counts = repo::library_stats(db);
        if (!counts) return fail(counts.error());
        json j = json::object();
        j["feeds"] = counts->feeds;
        j["categories"] = counts->categories;
        j["articles"] = counts->articles;
        j["read"] = counts->read;
        j["unread"] = counts->articles - counts->read;
        j["pinned"] = counts->pinned;
        j["highlighted"] = counts->highlighted;
        j["trashed"] = counts->trashed;
        return ok(std::move(j));
    });
}

CmdResult get_setting(AppState& state, const Args& args) {
    TRY_ARG(key, args.text("key"));
    TRY_ARG(def, args.optional_text("default"));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto value = repo::get_setting_or(db, key, def.value_or(""));
        if (!value) return fail(value.error());
        return ok(std::move(*value));
    });
}

CmdResult set_setting(AppState& state, const Args& args) {
    TRY_ARG(key, args.text("key"));
    TRY_ARG(value, args.text("value"));
    return with_db(state, [&](Db& db) { return null_or_error(repo::set_setting(db, key, value)); });
}

}  // namespace tidemoor::cmd
