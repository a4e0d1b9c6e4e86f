#include "lib/cmd_trash.hpp"

#include <iterator>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "repo/trash.hpp"

namespace tidemoor::cmd {

namespace {

using repo::Db;
using repo::RemovedEntry;

// A negative id names a trash row; its negation is the row id. The smallest i64 has no
// negation and names no row.
bool is_trash_id(int64_t id) {
    return id < 0 && id != std::numeric_limits<int64_t>::min();
}

// Keeps the first occurrence, so an id listed twice is removed and counted once, with or
// without the trash: copied into the trash per listed id, an article would otherwise get two
// trash rows (the copy runs before the purge) and count twice, while deleted for good it
// counts once. The undo record then names each row once too.
void append_once(std::vector<int64_t>& list, std::set<int64_t>& seen, int64_t id) {
    if (seen.insert(id).second) list.push_back(id);
}

int64_t removed_count(const std::vector<RemovedEntry>& records) {
    int64_t n = 0;
    for (const auto& r : records) {
        if (auto* t = std::get_if<repo::TrashIds>(&r))
            n += static_cast<int64_t>(t->ids.size());
        else
            n += static_cast<int64_t>(std::get<repo::RowSnapshot>(r).rows.size());
    }
    return n;
}

}  // namespace

CmdResult delete_articles(AppState& state, const Args& args) {
    TRY_ARG(ids, args.integer_list("ids"));
    std::vector<int64_t> article_ids, trash_ids;
    std::set<int64_t> seen_articles, seen_trash;
    for (int64_t id : ids) {
        if (id >= 0)
            append_once(article_ids, seen_articles, id);
        else if (is_trash_id(id))
            append_once(trash_ids, seen_trash, -id);
    }

    std::vector<RemovedEntry> records;
    auto done = with_db(state, [&](Db& db) -> CmdResult {
        if (article_ids.empty() && trash_ids.empty()) return ok();
        // One transaction for all steps: a failure must never leave an article both in the
        // library and in the trash, or gone without an undo record.
        auto tx = repo::Transaction::begin(db);
        if (!tx) return fail(tx.error());
        if (!article_ids.empty()) {
            auto setting = repo::get_setting_or(db, "trash_enabled", "0");
            if (setting && *setting == "1") {
                auto moved = repo::copy_to_trash(db, article_ids);
                if (!moved) return fail(moved.error());
                if (auto purged = repo::purge_articles(db, article_ids); !purged)
                    return fail(purged.error());
                records.emplace_back(std::move(*moved));
            } else {
                auto purged = repo::purge_articles(db, article_ids);
                if (!purged) return fail(purged.error());
                records.emplace_back(std::move(*purged));
            }
        }
        if (!trash_ids.empty()) {
            auto purged = repo::purge_trash_rows(db, trash_ids);
            if (!purged) return fail(purged.error());
            records.emplace_back(std::move(*purged));
        }
        if (auto c = tx->commit(); !c) return fail(c.error());
        return ok();
    });
    if (!done) return done;  // the undo buffer keeps the previous deletion

    const int64_t count = removed_count(records);
    state.undo_buffer.with([&](std::vector<RemovedEntry>& buffer) { buffer = std::move(records); });
    return ok(count);
}

CmdResult restore_removed(AppState& state, const Args&) {
    auto records = state.undo_buffer.with(
        [](std::vector<RemovedEntry>& buffer) { return std::exchange(buffer, {}); });

    std::vector<int64_t> restored;
    size_t handled = 0;  // records committed so far
    auto result = with_db(state, [&](Db& db) -> CmdResult {
        for (; handled < records.size(); ++handled) {
            auto ids = std::visit(
                [&](const auto& record) -> repo::DbResult<std::vector<int64_t>> {
                    if constexpr (std::is_same_v<std::decay_t<decltype(record)>, repo::TrashIds>)
                        return repo::restore_trash_rows(db, record.ids);
                    else
                        return repo::restore_snapshot(db, record);
                },
                records[handled]);
            if (!ids) return fail(ids.error());
            restored.insert(restored.end(), ids->begin(), ids->end());
        }
        return ok(json(restored));
    });

    if (!result && handled < records.size()) {
        // The records not restored may hold the only copy of articles deleted for good: put
        // them back, unless a newer deletion has filled the buffer meanwhile.
        state.undo_buffer.with([&](std::vector<RemovedEntry>& buffer) {
            if (!buffer.empty()) return;
            buffer.assign(std::make_move_iterator(records.begin() + handled),
                          std::make_move_iterator(records.end()));
        });
    }
    return result;
}

CmdResult restore_from_trash(AppState& state, const Args& args) {
    TRY_ARG(ids, args.integer_list("ids"));
    std::vector<int64_t> trash_ids;
    for (int64_t id : ids)
        if (is_trash_id(id)) trash_ids.push_back(-id);
    return with_db(state, [&](Db& db) -> CmdResult {
        auto restored = repo::restore_trash_rows(db, trash_ids);
        if (!restored) return fail(restored.error());
        return ok(json(*restored));
    });
}

CmdResult empty_trash(AppState& state, const Args&) {
    return with_db(state, [&](Db& db) -> CmdResult {
        auto n = repo::empty_trash(db);
        if (!n) return fail(n.error());
        return ok(*n);
    });
}

CmdResult trash_counts(AppState& state, const Args&) {
    return with_db(state, [&](Db& db) -> CmdResult {
        auto rows = repo::trash_counts(db);
        if (!rows) return fail(rows.error());
        json out = json::array();
        for (const auto& r : *rows) {
            json j = json::object();
            j["feedId"] = r.feed_id;
            j["total"] = r.total;
            j["unread"] = r.unread;
            out.push_back(std::move(j));
        }
        return ok(std::move(out));
    });
}

}  // namespace tidemoor::cmd
