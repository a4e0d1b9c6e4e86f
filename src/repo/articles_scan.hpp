#pragma once
// A search's list read in id ranges on several connections at once and merged back into the
// list's order: the same rows in the same order as one statement on one connection, encoded
// by the caller as they are read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/articles_list.hpp"
#include "repo/db.hpp"

namespace tidemoor::repo {

// Writes one row at the end of the text its factory was given.
using RowEncoder = std::function<void(const ArticleRowView&)>;
// Makes the encoder of one part of the answer; each part is written by one thread at a time.
using EncoderFactory = std::function<RowEncoder(std::string& out)>;

struct ScanHelpers {
    // Another connection to the same library, for one more thread.
    std::function<DbResult<Db>()> open;
    // Runs a task on another thread. The task may start late: the scan never waits for it to
    // start, and one that starts after the work is shared out does nothing.
    std::function<void(std::function<void()>)> post;
    // Takes back a connection of `open` whose thread read its ranges without a failure, for a
    // later scan. May be empty: the connection closes.
    std::function<void(Db)> keep;
    // Threads at most, the caller's own included; 1 reads on the caller's connection alone.
    unsigned threads = 1;
    // Asked while the statements run; true ends the scan as interrupted. May be empty.
    std::function<bool()> cancelled;
    // A scope is split only into ranges of at least this many ids: fewer cost more to start
    // than they save.
    int64_t rows_per_range = 2000;
};

// The encoded rows of one list, in the list's order.
class EncodedList {
  public:
    size_t rows() const { return rows_; }
    // The rows' texts together.
    size_t bytes() const { return bytes_; }
    // Calls f(std::string_view) with each row's text, in the list's order.
    template <class F>
    void for_each(F&& f) const {
        auto text = [&](const Part& p, size_t r) {
            const size_t begin = r == 0 ? 0 : p.ends[r - 1];
            return std::string_view(p.text).substr(begin, p.ends[r] - begin);
        };
        if (parts_.size() == 1) {
            const Part& p = parts_.front();
            for (size_t i = 0; i < p.ends.size(); ++i) f(text(p, p.order.empty() ? i : p.order[i]));
            return;
        }
        std::vector<size_t> next(parts_.size(), 0);
        for (uint16_t i : order_) {
            const Part& p = parts_[i];
            f(text(p, p.order[next[i]++]));
        }
    }

    struct Part {
        std::string text;             // the rows back to back, as read
        std::vector<size_t> ends;     // where each row's text ends
        std::vector<uint32_t> order;  // the rows in the list's order; empty: as read
    };

  private:
    friend class ListScan;
    std::vector<Part> parts_;
    std::vector<uint16_t> order_;  // the part of each row in list order (with several parts)
    size_t rows_ = 0;
    size_t bytes_ = 0;
};

// The list of `query_articles` (same scope, search and order), each row written by an encoder
// as it is read. A search of a large scope is split into ranges of ids that threads read on
// connections of their own, each in its own read of the library; anything else runs on `db`
// alone. A range that fails for any reason but an interruption makes the whole list run again
// on `db` alone, so errors are the single statement's own. An interruption (of `db`, or
// `cancelled`) answers SQLite's interruption error.
DbResult<EncodedList> scan_articles(Db& db, bool trash, ListKind kind, int64_t id,
                                    std::string_view search, const EncoderFactory& encoder,
                                    const ScanHelpers& helpers);

}  // namespace tidemoor::repo
