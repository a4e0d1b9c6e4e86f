#include "lib/cmd_exchange.hpp"

#include <ctime>
#include <filesystem>

#include "lib/library_files.hpp"
#include "opml/opml.hpp"
#include "opml/opml_import.hpp"
#include "platform/files.hpp"
#include "repo/db_copy.hpp"
#include "repo/library_file.hpp"
#include "repo/tree.hpp"

namespace tidemoor::cmd {

namespace fs = std::filesystem;

namespace {

// Gives import_opml's failures a kind beside the message. The OPML reader supplies its own kind;
// failures of the database slot, the file read and the store all become "other".
CmdResult import_error(const std::string& kind, const std::string& message) {
    json e = json::object();
    e["kind"] = kind;
    e["message"] = message;
    return std::unexpected(CmdError{std::move(e)});
}

}  // namespace

CmdResult export_opml(AppState& state, const Args& args) {
    TRY_ARG(path, args.text("path"));
    TRY_ARG(category, args.optional_integer("categoryId"));
    return with_db(state, [&](repo::Db& db) -> CmdResult {
        // The rename would put the list where the library or its log is.
        if (touches_open_library(state, &db, path)) return fail(kExportOntoLibrary);
        auto categories = repo::list_categories(db);
        if (!categories) return fail(categories.error());
        auto feeds = repo::list_feeds_with_counts(db);
        if (!feeds) return fail(feeds.error());
        if (category) {
            bool found = false;
            for (const auto& c : *categories) found = found || c.id == *category;
            if (!found) return fail(kCategoryNotFound);
        }
        auto out = opml::build_opml(*categories, *feeds, category, std::time(nullptr));
        // Staged: a failed write leaves the file that was there.
        if (auto r = platform::atomic_write(path, out.text, staged_writes_registry(state)); !r)
            return fail(r.error());
        return ok(out.count);
    });
}

CmdResult import_opml(AppState& state, const Args& args) {
    TRY_ARG(path, args.text("path"));
    TRY_ARG(default_category, args.text("defaultCategory"));
    // Read and parsed before the library is locked: a slow or hostile file holds no other
    // command.
    opml::OpmlDocument doc;
    {
        auto bytes = platform::read_chosen_file(path, kOpmlMaxBytes);
        if (!bytes) return import_error("other", bytes.error());
        if (auto e = opml::read_opml(*bytes, doc)) return import_error(e->kind, e->message);
    }
    return state.database.with([&](DbSlot& slot) -> CmdResult {
        if (auto* failure = std::get_if<std::string>(&slot)) return import_error("other", *failure);
        auto counts = opml::store_outlines(std::get<repo::Db>(slot), doc, default_category);
        if (!counts) return import_error("other", counts.error().message);
        json j = json::object();
        j["imported"] = counts->imported;
        j["duplicates"] = counts->duplicates;
        return ok(std::move(j));
    });
}

CmdResult export_db(AppState& state, const Args& args) {
    TRY_ARG(path_text, args.text("path"));
    fs::path path(path_text);
    return with_db(state, [&](repo::Db& db) -> CmdResult {
        // Refused before anything is written or removed.
        if (touches_open_library(state, &db, path)) return fail(kExportOntoLibrary);
        std::error_code ec;
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
        repo::StagedDbCopy copy(path, staged_writes_registry(state));
        if (auto r = copy.write(db); !r) return fail(r.error());
        if (auto r = copy.commit(); !r) return fail(r.error());
        // The companions of the file that was there would be replayed onto the new one.
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path stale(path.string() + suffix);
            if (fs::exists(fs::symlink_status(stale, ec)) && !fs::remove(stale, ec))
                return fail(ec.message());
        }
        return ok();
    });
}

// Makes the same check as a merge, then drops the opened source; the open library is not involved.
CmdResult validate_db(AppState&, const Args& args) {
    TRY_ARG(path, args.text("path"));
    auto source = repo::open_validated_source(path);
    if (!source) return fail(source.error());
    return ok();
}

CmdResult import_db(AppState& state, const Args& args) {
    TRY_ARG(path, args.text("path"));
    TRY_ARG(mode, args.text("mode"));
    bool replaced = false;
    CmdResult result = with_db(state, [&](repo::Db& db) -> CmdResult {
        // Read under the lock: a refresh sets its flag before it releases the lock it lists
        // under, so no refresh can be starting unseen.
        if (state.refresh_running.load()) return fail(kRefreshRunning);
        // A large import goes straight into the file only when nothing else has it open.
        state.search_connections->close_idle();
        if (mode == "merge") {
            auto source = repo::open_validated_source(path);
            if (!source) return fail(source.error());
            auto counts = repo::merge_database(db, *source);
            if (!counts) return fail(counts.error());
            json j = json::object();
            j["cats"] = counts->cats;
            j["feeds"] = counts->feeds;
            j["arts"] = counts->arts;
            return ok(std::move(j));
        }
        if (auto r = repo::replace_library(db, path, state.db_file); !r) return fail(r.error());
        replaced = true;
        return ok();
    });
    // What was deleted belonged to the library that is gone.
    if (replaced) state.undo_buffer.with([](auto& entries) { entries.clear(); });
    return result;
}

}  // namespace tidemoor::cmd
