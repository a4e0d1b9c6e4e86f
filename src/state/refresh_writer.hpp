#pragma once
// The library work of a refresh run's jobs (a feed's row and articles, the icon step's read
// and store), done on one connection by one thread of its own, in the order the jobs hand it
// in (an icon's small store first). The jobs would otherwise each open a connection, read the
// schema anew and take turns at SQLite's write lock: here the next feed's write starts as soon
// as the last one commits, on a connection whose page cache stays warm, and the jobs' downloads
// and parsing still run four at a time. Reads that need no turn at the lock go to a reading
// connection of the run. Outside a run the work runs at once on a connection opened for it.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "repo/db.hpp"

namespace tidemoor {

class RefreshWriter {
  public:
    explicit RefreshWriter(std::filesystem::path file) : file_(std::move(file)) {}
    RefreshWriter(const RefreshWriter&) = delete;
    RefreshWriter& operator=(const RefreshWriter&) = delete;
    ~RefreshWriter() { end_run(); }

    // Called by the run at its start and at its end, when none of its jobs is in run(). Once
    // `cancel` is set, the run's connections stop waiting for another program's write lock:
    // the work that waited fails with "database is locked" instead of holding the run's end.
    void begin_run(const std::atomic<bool>* cancel = nullptr) {
        end_run();
        busy_.cancel = cancel;
        lane_ = std::make_unique<asio::thread_pool>(1);
        checkpoints_ = std::make_unique<asio::thread_pool>(1);
    }
    void end_run() {
        if (!lane_) return;
        lane_->join();  // may still hand a checkpoint on
        checkpoints_->join();
        lane_.reset();
        checkpoints_.reset();
        // The threads have ended: nothing else touches the connections.
        db_.close();
        checkpoint_db_.close();
        std::lock_guard lock(reader_mutex_);
        reader_.close();
    }

    // How long the run's connections wait for the write lock (tests lengthen it). Set it
    // between runs.
    void set_busy_limit(std::chrono::milliseconds limit) { busy_.limit = limit; }

    // Runs `fn(db)` and answers its result, a std::expected<T, std::string>; a connection that
    // cannot be opened answers its error text. Blocks the calling thread until `fn` has run.
    // Small work (a row or two) goes before the feeds' stores that are still waiting: its job
    // then keeps its place in the run's window for a shorter time.
    enum class Size { Feed, Small };
    template <class F>
    auto run(F&& fn, Size size = Size::Feed) -> std::invoke_result_t<F&, repo::Db&> {
        using R = std::invoke_result_t<F&, repo::Db&>;
        if (!lane_) {
            auto db = repo::open_existing_db(file_);
            if (!db) return R(std::unexpect, std::move(db.error().message));
            return fn(*db);
        }
        // Work handed in from the lane's own work runs at once, inside it: queued, it would
        // wait for itself.
        if (lane_->get_executor().running_in_this_thread()) return fn(db_);
        // Shared with the lane, which may still be leaving the task when this caller has its
        // result and returns.
        auto task = std::make_shared<std::packaged_task<R()>>([this, &fn]() -> R {
            if (!db_) {
                auto db = open_lane_connection();
                if (!db) return R(std::unexpect, std::move(db.error().message));
                db_ = std::move(*db);
            }
            // A transaction left open would hold the write lock for the next feed's work.
            struct Closer {
                sqlite3* h;
                ~Closer() {
                    if (!sqlite3_get_autocommit(h))
                        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
                }
            } closer{db_.raw()};
            return fn(db_);
        });
        auto done = task->get_future();
        {
            std::lock_guard lock(queue_mutex_);
            (size == Size::Small ? small_ : feeds_).push_back([task] { (*task)(); });
        }
        asio::post(*lane_, [this] { run_next(); });  // one turn for each job handed in
        return done.get();
    }

    // The same for work that only reads: during a run it does not queue behind the writes but
    // runs at once on a reading connection of the run (one job at a time), which sees every
    // write that the lane has committed.
    template <class F>
    auto read(F&& fn) -> std::invoke_result_t<F&, repo::Db&> {
        using R = std::invoke_result_t<F&, repo::Db&>;
        if (!lane_) return run(fn);
        std::lock_guard lock(reader_mutex_);
        if (!reader_) {
            auto db = repo::open_existing_db(file_);
            if (!db) return R(std::unexpect, std::move(db.error().message));
            reader_ = std::move(*db);
            repo::set_busy_wait(reader_, &busy_);
        }
        return fn(reader_);
    }

  private:
    repo::DbResult<repo::Db> open_lane_connection() {
        auto db = repo::open_existing_db(file_);
        if (!db) return db;
        repo::set_busy_wait(*db, &busy_);
        // A savepoint's journal in memory, not in a temporary file created and deleted for
        // each feed: the lane only runs a feed's few hundred KB of writes at a time.
        if (auto r = db->exec("PRAGMA temp_store = MEMORY"); !r) return pass_error(r);
        // A checkpoint copies megabytes and syncs twice: on the lane it would hold up every
        // job's next write, so it runs on a thread and a connection of its own.
        repo::hand_off_checkpoints(*db, &handoff_);
        return db;
    }

    void run_next() {
        std::function<void()> job;
        {
            std::lock_guard lock(queue_mutex_);
            auto& queue = small_.empty() ? feeds_ : small_;
            job = std::move(queue.front());
            queue.pop_front();
        }
        job();
    }

    static void start_checkpoint(void* context) {
        auto* self = static_cast<RefreshWriter*>(context);
        asio::post(*self->checkpoints_, [self] {
            if (!self->checkpoint_db_) {
                auto db = repo::open_existing_db(self->file_);
                if (!db) return;  // the next checkpoint due tries again
                self->checkpoint_db_ = std::move(*db);
            }
            (void)repo::checkpoint_passive(self->checkpoint_db_);
        });
    }

    const std::filesystem::path file_;
    std::unique_ptr<asio::thread_pool> lane_;
    std::unique_ptr<asio::thread_pool> checkpoints_;
    const repo::CheckpointHandoff handoff_{&RefreshWriter::start_checkpoint, this};
    repo::BusyWait busy_;     // of the run's connections
    repo::Db db_;             // used on the lane only; opened at the run's first work
    repo::Db checkpoint_db_;  // used on the checkpoint thread only
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> small_, feeds_;  // the jobs waiting for the lane
    std::mutex reader_mutex_;
    repo::Db reader_;  // under reader_mutex_
};

}  // namespace tidemoor
