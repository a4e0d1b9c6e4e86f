#pragma once
// The reading connections that a search's helpers leave for the next search. Opening one and
// reading the schema at its first statement costs a helper 1.5 to 3.5 milliseconds, all of
// them at once, in a search that lasts a few tens. An idle one holds no transaction and
// almost no memory (its page cache is given back), but it still keeps the library from being
// alone with one connection, which an import asks for (repo::BulkWrite): so an import closes
// them first.
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "repo/db.hpp"

namespace tidemoor {

class SearchConnections {
  public:
    SearchConnections(std::filesystem::path file, size_t most)
        : file_(std::move(file)), most_(most) {}
    SearchConnections(const SearchConnections&) = delete;
    SearchConnections& operator=(const SearchConnections&) = delete;

    // An idle connection, or a new one to the library file (never created here).
    repo::DbResult<repo::Db> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                repo::Db db = std::move(idle_.back());
                idle_.pop_back();
                return db;
            }
        }
        return repo::open_existing_db(file_);
    }

    // Kept for the next search, unless enough are kept or the pool is closed.
    void keep(repo::Db db) {
        sqlite3_db_release_memory(db.raw());
        {
            std::lock_guard lock(mutex_);
            if (!closed_ && idle_.size() < most_) {
                idle_.push_back(std::move(db));
                return;
            }
        }
        db.close();
    }

    // Closes the idle ones; those in use come back as usual.
    void close_idle() { (void)taken_idle(false); }
    // Closes the idle ones, and from now on every one given back.
    void close() { (void)taken_idle(true); }

    size_t idle() {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

  private:
    // They close when the caller's copy goes, outside the lock.
    std::vector<repo::Db> taken_idle(bool closing) {
        std::lock_guard lock(mutex_);
        closed_ = closed_ || closing;
        return std::exchange(idle_, {});
    }

    const std::filesystem::path file_;
    const size_t most_;
    std::mutex mutex_;
    std::vector<repo::Db> idle_;
    bool closed_ = false;
};

}  // namespace tidemoor
