#include "lib/cmd_settings.hpp"

#include <array>
#include <optional>
#include <string>

#include "favicon/codecs.hpp"
#include "platform/expected.hpp"

namespace tidemoor::cmd {

namespace {

using repo::Db;
using repo::DbError;
using repo::DbResult;

// Runs a statement that yields one row of integers and reads its first `n` columns.
template <size_t N>
DbResult<std::array<int64_t, N>> one_row(Db& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return pass_error(st);
    auto row = st->step();
    if (!row) return pass_error(row);
    std::array<int64_t, N> out{};
    if (!*row) return out;
    for (size_t i = 0; i < N; ++i) out[i] = st->int64(static_cast<int>(i));
    return out;
}

}  // namespace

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
    return ok(std::move(j));
}

CmdResult feed_icons(AppState& state, const Args&) {
    return with_db(state, [](Db& db) -> CmdResult {
        auto st = db.prepare("SELECT feed_id, mime, data FROM feed_icons WHERE length(data) > 0");
        if (!st) return fail(st.error());
        // Written straight as JSON text: the member names are digits and the data URLs hold
        // only the accepted type names and base64, so nothing needs escaping.
        std::string out = "{";
        bool first = true;
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (st->column_type(2) != SQLITE_BLOB)
                return fail(DbError{SQLITE_MISMATCH, "invalid column type: data is not a blob"});
            auto mime = favicon::normalize_icon_mime(st->text(1));
            if (!mime) continue;
            if (!first) out += ',';
            first = false;
            out += '"';
            out += std::to_string(st->int64(0));
            out += "\":\"";
            out += favicon::icon_data_url(*mime, st->blob(2));
            out += '"';
        }
        out += '}';
        return CmdValue(RawJson{std::move(out)});
    });
}

CmdResult stats(AppState& state, const Args&) {
    return with_db(state, [](Db& db) -> CmdResult {
        auto articles = one_row<4>(
            db,
            "SELECT COUNT(*), COALESCE(SUM(is_read <> 0), 0), COALESCE(SUM(is_pinned <> 0), 0),\n"
            "                COALESCE(SUM(highlight_color <> ''), 0) FROM articles");
        if (!articles) return fail(articles.error());
        auto feeds = one_row<1>(db, "SELECT COUNT(*) FROM feeds");
        if (!feeds) return fail(feeds.error());
        auto categories = one_row<1>(db, "SELECT COUNT(*) FROM categories");
        if (!categories) return fail(categories.error());
        auto trashed = one_row<1>(db, "SELECT COUNT(*) FROM trash_articles");
        if (!trashed) return fail(trashed.error());
        const auto& [total, read, pinned, highlighted] = *articles;
        json j = json::object();
        j["feeds"] = (*feeds)[0];
        j["categories"] = (*categories)[0];
        j["articles"] = total;
        j["read"] = read;
        j["unread"] = total - read;
        j["pinned"] = pinned;
        j["highlighted"] = highlighted;
        j["trashed"] = (*trashed)[0];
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
    return with_db(state, [&](Db& db) -> CmdResult {
        auto st = db.prepare(
            "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
            "         ON CONFLICT(key) DO UPDATE SET value=excluded.value");
        if (!st) return fail(st.error());
        st->bind(1, key).bind(2, value);
        if (auto r = st->run(); !r) return fail(r.error());
        return ok();
    });
}

}  // namespace tidemoor::cmd
