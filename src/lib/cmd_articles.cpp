#include "lib/cmd_articles.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "lib/bridge_js.hpp"
#include "platform/expected.hpp"
#include "platform/memory.hpp"
#include "repo/articles_scan.hpp"
#include "state/search_threads.hpp"
#include "text/text.hpp"

namespace tidemoor::cmd {

namespace {

using repo::Db;
using repo::DbResult;

// Bytes per row of the last list answered, for the room the next one gets (a library's rows
// are much alike); a first guess until then.
std::atomic<size_t> row_bytes_seen{160};

// A list without a search, written row by row into an answer that never regrows: its room is
// the scope's row count (from the indexes) times the bytes per row seen last, with a margin,
// and room for the envelope the bridge puts around it. Room that stays unused costs no
// memory: the allocator maps large blocks page by page as they are written.
// With a limit, the room is that of `limit` rows, the scope's count unread: the first rows
// of a long list cost little.
DbResult<std::string> list_text(Db& db, const repo::ListScope& scope, int64_t id,
                                std::optional<int64_t> limit) {
    size_t room_rows = 0;
    if (limit) {
        room_rows = static_cast<size_t>(std::min<int64_t>(*limit, 100000));
    } else {
        auto count = repo::count_list_rows(db, scope.trash, scope.kind, id);
        if (!count) return pass_error(count);
        room_rows = static_cast<size_t>(*count);
    }
    std::string out;
    out.reserve(room_rows * (row_bytes_seen.load() * 5 / 4) + 2 + bridge::kEnvelopeRoom);
    ArticleRowsWriter writer(out);
    size_t rows = 0;
    auto r = repo::for_each_article(
        db, scope.trash, scope.kind, id, "",
        [&](const repo::ArticleRowView& row) {
            writer.add(row);
            ++rows;
        },
        limit);
    if (!r) return pass_error(r);
    writer.finish();
    if (rows > 0) row_bytes_seen.store(std::max<size_t>(out.size() / rows, 16));
    return out;
}

// Interrupts the search in flight, if any. The call happens under the slot's lock, and a
// search takes its connection out of the slot under the same lock before closing it, so the
// handle is never used on a closed connection.
void interrupt_search(AppState& state) {
    state.search_interrupt.with([](std::optional<sqlite3*>& slot) {
        if (slot) sqlite3_interrupt(*slot);
        slot.reset();
    });
}

// Takes the search's connection out of the interrupt slot (if it is still there) before the
// connection closes, also when the search ends by an exception.
class InterruptRegistration {
  public:
    InterruptRegistration(AppState& state, sqlite3* handle) : state_(state), handle_(handle) {}
    InterruptRegistration(const InterruptRegistration&) = delete;
    InterruptRegistration& operator=(const InterruptRegistration&) = delete;
    ~InterruptRegistration() {
        state_.search_interrupt.with([&](std::optional<sqlite3*>& slot) {
            if (slot == handle_) slot.reset();
        });
    }

  private:
    AppState& state_;
    sqlite3* handle_;
};

// The list answer from rows already encoded: its size is known, so it is written once.
std::string list_answer(const repo::EncodedList& rows) {
    std::string out;
    out.reserve(rows.bytes() + rows.rows() + 2 + bridge::kEnvelopeRoom);
    out += '[';
    bool first = true;
    rows.for_each([&](std::string_view row) {
        if (!first) out += ',';
        first = false;
        out += row;
    });
    out += ']';
    return out;
}

// More connections and threads for one search. A search stops once a later call has taken
// a ticket, on every connection it reads, whether or not the interrupt reached it.
repo::ScanHelpers search_helpers(AppState& state, uint64_t ticket) {
    repo::ScanHelpers h;
    // The pool by a reference of its own: a helper that starts late may still open or give
    // back its connection after the command has answered.
    h.open = [pool = state.search_connections] { return pool->take(); };
    h.keep = [pool = state.search_connections](Db db) { pool->keep(std::move(db)); };
    SearchThreads& threads = SearchThreads::process();
    h.post = [&threads](std::function<void()> task) { threads.post(std::move(task)); };
    // The helpers and the command's own thread.
    h.threads = threads.size() + 1;
    h.cancelled = [&generation = state.search_generation, ticket] {
        return generation.load(std::memory_order_relaxed) != ticket + 1;
    };
    return h;
}

CmdResult run_search(AppState& state, uint64_t ticket, const repo::ListScope& scope, int64_t id,
                     const std::string& search) {
    auto conn = state.open_job_connection();
    if (!conn) return fail(conn.error());
    sqlite3* handle = conn->raw();
    const bool current = state.search_interrupt.with([&](std::optional<sqlite3*>& slot) {
        if (state.search_generation.load() != ticket + 1) return false;
        slot = handle;
        return true;
    });
    if (!current) return CmdValue(RawJson{"[]"});
    DbResult<repo::EncodedList> rows;
    {
        InterruptRegistration registered(state, handle);
        rows = repo::scan_articles(
            *conn, scope.trash, scope.kind, id, search,
            [](std::string& out) {
                return [encoder = std::make_shared<ArticleRowEncoder>(out)](
                           const repo::ArticleRowView& row) { encoder->add(row); };
            },
            search_helpers(state, ticket));
    }
    conn->close();
    if (!rows) {
        if (repo::is_interrupt(rows.error())) return CmdValue(RawJson{"[]"});
        return fail(rows.error());
    }
    std::string answer = list_answer(*rows);
    rows = repo::EncodedList();
    // The threads' pieces of the search are free now, scattered over the allocator's arenas.
    platform::release_free_memory();
    return CmdValue(RawJson{std::move(answer)});
}

CmdResult mark(AppState& state, const Args& args, repo::Mark which, const char* value_key,
               bool text_value) {
    TRY_ARG(ids, args.integer_list("ids"));
    repo::MarkValue value;
    if (text_value) {
        TRY_ARG(color, args.text(value_key));
        value = std::move(color);
    } else {
        TRY_ARG(flag, args.boolean(value_key));
        value = int64_t{flag ? 1 : 0};
    }
    return with_db(state, [&](Db& db) {
        return null_or_error(repo::update_articles_batch(db, which, value, ids));
    });
}

}  // namespace

ArticleRowEncoder::ArticleRowEncoder(std::string& out)
    : out_(out),
      serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                  json::error_handler_t::replace),
      scratch_(std::string()) {}

namespace {

// Well-formed UTF-8 without quotes, backslashes or control characters: the serializer would
// write it as it is.
bool is_plain_text(std::string_view s) {
    unsigned char special = 0, high = 0;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        special |= static_cast<unsigned char>(u < 0x20 || u == '"' || u == '\\');
        high |= u;
    }
    return !special && (high < 0x80 || text::is_valid_utf8(s));
}

}  // namespace

void ArticleRowEncoder::string(std::string_view s) {
    if (is_plain_text(s)) {
        out_ += '"';
        out_ += s;
        out_ += '"';
        return;
    }
    // The serializer's escapes and its UTF-8 repair.
    scratch_.get_ref<std::string&>() = s;
    serializer_.dump(scratch_, false, false, 0);
}

void ArticleRowEncoder::add(const repo::ArticleRowView& row) {
    const std::string_view texts[] = {row.title, row.url, row.author, row.published,
                                      row.highlight_color};
    const int64_t flags = (row.is_read ? 1 : 0) + (row.is_pinned ? 2 : 0);
    // Most rows hold plain texts only: then the row is written in one piece, in room for the
    // texts, three numbers of 20 characters at most, brackets, commas and quotes.
    size_t most = 64;
    bool plain = true;
    for (std::string_view t : texts) {
        most += t.size();
        plain = plain && is_plain_text(t);
    }
    if (plain) {
        const size_t at = out_.size();
        out_.resize_and_overwrite(at + most, [&](char* p, size_t) {
            char* w = p + at;
            auto number = [&](int64_t v) { w = std::to_chars(w, w + 20, v).ptr; };
            auto text = [&](std::string_view t) {
                *w++ = ',';
                *w++ = '"';
                w = std::copy(t.begin(), t.end(), w);
                *w++ = '"';
            };
            *w++ = '[';
            number(row.id);
            *w++ = ',';
            number(row.feed_id);
            for (int i = 0; i < 4; ++i) text(texts[i]);
            *w++ = ',';
            number(flags);
            text(texts[4]);
            *w++ = ']';
            return static_cast<size_t>(w - p);
        });
        return;
    }
    auto number = [&](int64_t v) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out_.append(buf, end);
    };
    out_ += '[';
    number(row.id);
    out_ += ',';
    number(row.feed_id);
    for (int i = 0; i < 4; ++i) {
        out_ += ',';
        string(texts[i]);
    }
    out_ += ',';
    number(flags);
    out_ += ',';
    string(texts[4]);
    out_ += ']';
}

ArticleRowsWriter::ArticleRowsWriter(std::string& out) : out_(out), encoder_(out) {
    out_ += '[';
}

void ArticleRowsWriter::add(const repo::ArticleRowView& row) {
    if (!first_) out_ += ',';
    first_ = false;
    encoder_.add(row);
}

void ArticleRowsWriter::finish() {
    out_ += ']';
}

json article_json(const repo::Article& a) {
    json j = json::object();
    j["id"] = a.id;
    j["feedId"] = a.feed_id;
    j["title"] = a.title;
    j["url"] = a.url;
    j["author"] = a.author;
    j["published"] = a.published;
    j["content"] = a.content;
    j["isRead"] = a.is_read;
    j["isPinned"] = a.is_pinned;
    j["highlightColor"] = a.highlight_color;
    j["categories"] = a.categories;
    j["tags"] = a.tags;
    return j;
}

CmdResult load_articles(AppState& state, const Args& args) {
    TRY_ARG(scope_text, args.text("scope"));
    TRY_ARG(id, args.optional_integer("id"));
    TRY_ARG(query, args.optional_text("query"));
    // The first rows of a long list, for the page to show while the whole list comes.
    TRY_ARG(limit, args.optional_integer("limit"));
    if (limit && *limit <= 0)
        return std::unexpected(invalid_arg(args.command(), "limit",
                                           "invalid value: integer `" + std::to_string(*limit) +
                                               "`, expected a positive integer"));
    const repo::ListScope scope = repo::parse_scope(scope_text, id);
    const int64_t list_id = id.value_or(0);
    const std::string search = query.value_or("");

    const uint64_t ticket = state.search_generation.fetch_add(1);
    interrupt_search(state);

    if (text::trim(search).empty()) {
        // The ticket and the interrupt above happen at once, in call order; only the list
        // waits its turn on the database lane.
        return state.runtime.run_on_database([&]() -> CmdResult {
            return with_db(state, [&](Db& db) -> CmdResult {
                auto text = list_text(db, scope, list_id, limit);
                if (!text) return fail(text.error());
                return CmdValue(RawJson{std::move(*text)});
            });
        });
    }
    // A search scans every row of the scope: it runs on a connection of its own (this
    // command already runs on the blocking pool), so a later call can interrupt it and the
    // shared connection stays free. It answers all its rows, whatever the limit: a search's
    // first rows are known only once the whole scope has been read.
    return run_search(state, ticket, scope, list_id, search);
}

CmdResult get_article(AppState& state, const Args& args) {
    TRY_ARG(id, args.integer("id"));
    return with_db(state, [&](Db& db) -> CmdResult {
        auto a = repo::read_article(db, id);
        if (!a) return fail(a.error());
        if (!*a) return ok();
        return ok(article_json(**a));
    });
}

CmdResult set_articles_read(AppState& state, const Args& args) {
    return mark(state, args, repo::Mark::Read, "read", false);
}

CmdResult set_articles_pinned(AppState& state, const Args& args) {
    return mark(state, args, repo::Mark::Pinned, "pinned", false);
}

CmdResult set_articles_highlight(AppState& state, const Args& args) {
    return mark(state, args, repo::Mark::Highlight, "color", true);
}

CmdResult mark_feed_read(AppState& state, const Args& args) {
    TRY_ARG(feed_id, args.integer("feedId"));
    return with_db(state, [&](Db& db) { return null_or_error(repo::mark_feed_read(db, feed_id)); });
}

}  // namespace tidemoor::cmd
