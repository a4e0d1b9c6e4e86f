#include "repo/articles_scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <queue>

#include "platform/expected.hpp"

namespace tidemoor::repo {

namespace {

// More ranges than threads let the threads that run faster (the machine is shared) take more
// of them.
constexpr unsigned kRangesPerThread = 4;
// Virtual machine steps between two looks at the cancel flags: a few rows of a search.
constexpr int kProgressSteps = 1000;
// A range is read once, page after page, so the page cache is kept small. The file is read,
// not mapped: mapping it on every search's connections and unmapping it after costs more than
// the reads (the process unmaps one mapping at a time, and every thread's page faults wait for
// it), and a connection kept for the next search would keep all the pages it read in the
// process's resident memory.
constexpr const char* kScanSettings = "PRAGMA mmap_size = 0; PRAGMA cache_size = -256";

DbError interrupted() {
    return DbError{SQLITE_INTERRUPT, "interrupted"};
}

struct Range {
    int64_t low = 0;
    int64_t high = 0;
};

// One range's rows as read: encoded texts and the order keys the merge compares.
struct PartResult {
    EncodedList::Part part;
    struct Key {
        int64_t pinned;
        int64_t id;
        size_t published_at;  // into `published`
        size_t published_size;
        int published_type;
    };
    std::vector<Key> keys;
    std::string published;
    DbResult<void> status;
};

// What the threads of one scan share; it lives as long as the last of them.
struct Work {
    bool trash = false;
    ListKind kind = ListKind::all;
    int64_t id = 0;
    std::string search;  // as given
    std::string needle;  // as bound
    std::string sql;
    std::vector<Range> ranges;
    std::vector<PartResult> parts;
    EncoderFactory encoder;
    std::function<bool()> cancelled;

    std::atomic<size_t> next{0};         // the next range nobody has taken
    std::atomic<bool> stop{false};       // a range failed: the others end at once
    std::atomic<bool> abandoned{false};  // the ranges are given up: nobody takes one more
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;  // ranges ended, under `mutex`

    bool is_cancelled() const { return cancelled && cancelled(); }
    bool should_stop() const { return stop.load(std::memory_order_relaxed) || is_cancelled(); }
};

int on_range_progress(void* context) {
    return static_cast<const Work*>(context)->should_stop() ? 1 : 0;
}

int on_list_progress(void* context) {
    return static_cast<const Work*>(context)->is_cancelled() ? 1 : 0;
}

// Polls `work` while statements run on `db`, until it goes out of scope: a range's statement
// stops when another range failed or the search is cancelled, the one statement of the whole
// list only when the search is cancelled.
class ProgressWatch {
  public:
    enum Of { range, list };
    ProgressWatch(Db& db, const Work& work, Of of) : db_(db) {
        sqlite3_progress_handler(db_.raw(), kProgressSteps,
                                 of == range ? on_range_progress : on_list_progress,
                                 const_cast<Work*>(&work));
    }
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;
    ~ProgressWatch() { sqlite3_progress_handler(db_.raw(), 0, nullptr, nullptr); }

  private:
    Db& db_;
};

ArticleRowReader::OrderKey key_of(const PartResult& p, size_t row) {
    const PartResult::Key& k = p.keys[row];
    return ArticleRowReader::OrderKey{
        k.pinned, k.published_type,
        std::string_view(p.published).substr(k.published_at, k.published_size), k.id};
}

// Puts a range's rows in the list's order (ids are unique, so no two rows tie).
void sort_part(PartResult& p) {
    std::vector<uint32_t>& order = p.part.order;
    order.resize(p.keys.size());
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return lists_before(key_of(p, a), key_of(p, b)); });
}

DbResult<void> read_range(Stmt& st, ArticleRowReader& reader, const Work& w, const Range& range,
                          PartResult& out) {
    st.reset();
    int n = 0;
    if (w.kind != ListKind::all) st.bind(++n, w.id);
    st.bind(++n, range.low);
    st.bind(++n, range.high);
    if (!w.needle.empty()) st.bind(++n, w.needle);
    RowEncoder encode = w.encoder(out.part.text);
    for (;;) {
        auto r = st.step();
        if (!r) return pass_error(r);
        if (!*r) {
            sort_part(out);
            return {};
        }
        if (auto m = reader.read(st); !m) return m;
        encode(reader.row());
        out.part.ends.push_back(out.part.text.size());
        const ArticleRowReader::OrderKey k = reader.order_key(st);
        out.keys.push_back(
            {k.pinned, k.id, out.published.size(), k.published.size(), k.published_type});
        out.published += k.published;
    }
}

// Takes ranges until none is left. Answers false, having taken none, when the statement
// cannot be prepared on this connection.
bool take_ranges(Work& w, Db& db) {
    if (!db.exec(kScanSettings)) return false;
    auto st = db.prepare(w.sql);
    if (!st) return false;
    auto reader = ArticleRowReader::of(*st, w.trash);
    if (!reader) return false;
    ProgressWatch watch(db, w, ProgressWatch::range);
    for (;;) {
        if (w.abandoned.load()) return true;
        const size_t r = w.next.fetch_add(1);
        if (r >= w.ranges.size()) return true;
        PartResult& out = w.parts[r];
        out.status = w.should_stop() ? DbResult<void>(std::unexpected(interrupted()))
                                     : read_range(*st, *reader, w, w.ranges[r], out);
        // One range that fails ends the others: the list is answered from one statement then,
        // or not at all.
        if (!out.status) w.stop.store(true);
        // Every end counts: the waiter may wait only for the ranges taken so far.
        std::lock_guard lock(w.mutex);
        ++w.done;
        w.finished.notify_all();
    }
}

// The merge of the ranges' lists, each already in the list's order.
std::vector<uint16_t> merge_order(const std::vector<PartResult>& parts, size_t rows) {
    std::vector<size_t> at(parts.size(), 0);
    auto head = [&](size_t p) { return key_of(parts[p], parts[p].part.order[at[p]]); };
    // The heap's top is the part whose next row comes first.
    auto later = [&](size_t a, size_t b) { return lists_before(head(b), head(a)); };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heads(later);
    for (size_t p = 0; p < parts.size(); ++p)
        if (!parts[p].keys.empty()) heads.push(p);
    std::vector<uint16_t> order;
    order.reserve(rows);
    while (!heads.empty()) {
        const size_t p = heads.top();
        heads.pop();
        order.push_back(static_cast<uint16_t>(p));
        if (++at[p] < parts[p].keys.size()) heads.push(p);
    }
    return order;
}

struct Span {
    int64_t low = 0;
    int64_t high = 0;
    int64_t rows = 0;  // an estimate: ids lost to deletions count as rows
};

// The scope's lowest and highest ids and how many rows it holds, from the indexes alone.
DbResult<std::optional<Span>> scope_span(Db& db, bool trash, ListKind kind, int64_t id) {
    const std::string table = trash ? "trash_articles" : "articles";
    // Each of min and max alone is one look at an end of the table's tree.
    const std::string sql =
        kind == ListKind::all
            ? "SELECT (SELECT min(id) FROM " + table + "), (SELECT max(id) FROM " + table + ")"
            : "SELECT min(a.id), max(a.id), count(*)" + scope_from_sql(trash, kind);
    auto st = db.prepare(sql);
    if (!st) return pass_error(st);
    if (kind != ListKind::all) st->bind(1, id);
    auto r = st->step();
    if (!r) return pass_error(r);
    if (!*r || st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_INTEGER)
        return std::optional<Span>();
    Span span{st->int64(0), st->int64(1), 0};
    if (kind != ListKind::all) {
        span.rows = st->int64(2);
    } else {
        const uint64_t width = static_cast<uint64_t>(span.high) - static_cast<uint64_t>(span.low);
        span.rows =
            width >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(width) + 1;
    }
    return std::optional<Span>(span);
}

// The ranges rely on the table the program makes: ids that are the rows' own (one INTEGER
// PRIMARY KEY, so no two rows share one and a range of them is a range of the table), and
// dates that SQLite compares by their bytes, as the merge does. A library whose table says
// otherwise (a foreign file) is read as one statement.
bool table_fits_ranges(Db& db, bool trash) {
    const char* table = trash ? "trash_articles" : "articles";
    const char* collation = nullptr;
    if (sqlite3_table_column_metadata(db.raw(), "main", table, "published", nullptr, &collation,
                                      nullptr, nullptr, nullptr) != SQLITE_OK ||
        !collation || sqlite3_stricmp(collation, "BINARY") != 0)
        return false;
    auto st = db.prepare(std::string("PRAGMA table_info(") + table + ")");
    if (!st) return false;
    int keys = 0;
    bool id_is_key = false;
    for (;;) {
        auto r = st->step();
        if (!r) return false;
        if (!*r) break;
        if (st->int64(5) == 0) continue;
        ++keys;
        id_is_key = st->text(1) == "id" && sqlite3_stricmp(st->text(2).c_str(), "INTEGER") == 0;
    }
    return keys == 1 && id_is_key;
}

std::vector<Range> split(const Span& span, size_t count) {
    std::vector<Range> out;
    // Unsigned: the span of ids may not fit in a signed number.
    const uint64_t width = static_cast<uint64_t>(span.high) - static_cast<uint64_t>(span.low);
    const uint64_t step = width / count + 1;
    uint64_t low = static_cast<uint64_t>(span.low);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t left = static_cast<uint64_t>(span.high) - low;
        const uint64_t high = left < step ? static_cast<uint64_t>(span.high) : low + step - 1;
        out.push_back({static_cast<int64_t>(low), static_cast<int64_t>(high)});
        if (high == static_cast<uint64_t>(span.high)) break;
        low = high + 1;
    }
    return out;
}

}  // namespace

class ListScan {
  public:
    static DbResult<EncodedList> run(Db& db, bool trash, ListKind kind, int64_t id,
                                     std::string_view search, const EncoderFactory& encoder,
                                     const ScanHelpers& helpers) {
        auto w = std::make_shared<Work>();
        w->trash = trash;
        w->kind = kind;
        w->id = id;
        w->search = std::string(search);
        w->needle = list_needle(search);
        w->encoder = encoder;
        w->cancelled = helpers.cancelled;

        if (!w->needle.empty() && helpers.threads > 1 && helpers.open && helpers.post &&
            table_fits_ranges(db, trash)) {
            auto span = scope_span(db, trash, kind, id);
            const int64_t per_range = std::max<int64_t>(1, helpers.rows_per_range);
            if (span && *span && (*span)->rows / per_range >= 2) {
                // The merge numbers the ranges in 16 bits.
                const int64_t most =
                    std::min<int64_t>(int64_t{helpers.threads} * kRangesPerThread, UINT16_MAX);
                const size_t count = static_cast<size_t>(std::min(most, (*span)->rows / per_range));
                w->ranges = split(**span, count);
            }
        }
        if (w->ranges.size() < 2) return single(db, *w);

        w->sql = article_range_sql(trash, kind, !w->needle.empty());
        w->parts.resize(w->ranges.size());
        const unsigned threads =
            static_cast<unsigned>(std::min<size_t>(helpers.threads, w->ranges.size()));
        for (unsigned t = 1; t < threads; ++t) {
            helpers.post([w, open = helpers.open, keep = helpers.keep] {
                if (w->next.load() >= w->ranges.size()) return;
                auto conn = open();
                if (!conn) return;  // the other threads take its share
                if (take_ranges(*w, *conn) && !w->stop.load() && keep) keep(std::move(*conn));
            });
        }
        if (!take_ranges(*w, db)) {
            // This connection cannot run the range statement: let the one statement say why,
            // once the helpers have left what they took.
            w->abandoned.store(true);
            w->stop.store(true);
            wait_taken(*w);
            return single(db, *w);
        }
        wait_taken(*w);

        bool failed = false, stopped = false;
        for (const PartResult& p : w->parts) {
            if (p.status) continue;
            (is_interrupt(p.status.error()) ? stopped : failed) = true;
        }
        if (failed) {
            if (w->is_cancelled()) return std::unexpected(interrupted());
            return single(db, *w);
        }
        if (stopped) return std::unexpected(interrupted());

        EncodedList out;
        for (const PartResult& p : w->parts) {
            out.rows_ += p.part.ends.size();
            out.bytes_ += p.part.text.size();
        }
        out.order_ = merge_order(w->parts, out.rows_);
        for (PartResult& p : w->parts) out.parts_.push_back(std::move(p.part));
        return out;
    }

  private:
    // Waits until every range taken by some thread has ended; ranges nobody took stay so.
    static void wait_taken(Work& w) {
        std::unique_lock lock(w.mutex);
        w.finished.wait(lock, [&] { return w.done >= std::min(w.next.load(), w.ranges.size()); });
    }

    // The whole list as one statement on `db`.
    static DbResult<EncodedList> single(Db& db, const Work& w) {
        EncodedList out;
        out.parts_.resize(1);
        EncodedList::Part& part = out.parts_.front();
        RowEncoder encode = w.encoder(part.text);
        ProgressWatch watch(db, w, ProgressWatch::list);
        auto r =
            for_each_article(db, w.trash, w.kind, w.id, w.search, [&](const ArticleRowView& row) {
                encode(row);
                part.ends.push_back(part.text.size());
            });
        if (!r) return pass_error(r);
        out.rows_ = part.ends.size();
        out.bytes_ = part.text.size();
        return out;
    }
};

DbResult<EncodedList> scan_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                    std::string_view search, const EncoderFactory& encoder,
                                    const ScanHelpers& helpers) {
    return ListScan::run(db, trash, kind, id, search, encoder, helpers);
}

}  // namespace tidemoor::repo
