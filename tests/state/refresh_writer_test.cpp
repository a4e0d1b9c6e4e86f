/*
 * Exercises RefreshWriter through run and read, on a new library file for each test. Outside a
 * run, work executes on the calling thread; between begin_run and end_run, work from several
 * threads passes one piece at a time over one connection. The tests observe this from outside,
 * through counters inside the work, raw connection handles, a second connection to the same file,
 * the file's size and the order in which work is done. Database errors come back as message text
 * in a std::expected.
 */
#include "state/refresh_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using tidemoor::testing::TempDir;

namespace {

using Handle = std::expected<sqlite3*, std::string>;

// The connection closes when this returns, so the writer under test opens a finished library by
// itself. EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value.
std::filesystem::path library(const TempDir& tmp) {
    auto db = repo::open_db(tmp / repo::kDbFileName);
    EXPECT_TRUE(db && repo::init_schema(*db));
    return tmp / repo::kDbFileName;
}

// Runs one SQL text on the writer's connection.
std::expected<void, std::string> exec_on(RefreshWriter& writer, const std::string& sql,
                                         RefreshWriter::Size size = RefreshWriter::Size::Feed) {
    return writer.run(
        [&](repo::Db& db) -> std::expected<void, std::string> {
            if (auto r = db.exec(sql); !r) return std::unexpected(r.error().message);
            return {};
        },
        size);
}

}  // namespace

TEST(RefreshWriter, OutsideARunWorkRunsHereOnAConnectionOfItsOwn) {
    TempDir tmp;
    // Nothing has created this file, so opening it has to fail. The check below also shows that
    // the failed run leaves no empty database behind.
    RefreshWriter missing(tmp / "absent.db");
    auto r = missing.run([](repo::Db&) -> std::expected<int, std::string> { return 1; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(tmp / "absent.db"));

    RefreshWriter writer(library(tmp));
    auto here = writer.run([](repo::Db&) -> std::expected<std::thread::id, std::string> {
        return std::this_thread::get_id();
    });
    ASSERT_TRUE(here);
    // Equal ids mean that run called the work on this thread before returning.
    EXPECT_EQ(*here, std::this_thread::get_id());
}

TEST(RefreshWriter, ARunsWorkSharesOneConnectionOneJobAtATime) {
    TempDir tmp;
    const auto file = library(tmp);
    RefreshWriter writer(file);
    writer.begin_run();
    ASSERT_TRUE(exec_on(writer, "CREATE TABLE t (job INTEGER, n INTEGER)"));

    // inside counts the work executing at this moment. fetch_add returns the value before the
    // addition, so anything but 0 means another job was in its work at the same time.
    std::atomic<int> inside{0}, overlaps{0};
    // Each thread writes only its own element and the vectors never grow, so no lock is needed.
    // The joins make the values visible to the checks.
    std::vector<sqlite3*> handles(4);
    std::vector<std::string> errors(4);
    std::vector<std::thread> jobs;
    for (int j = 0; j < 4; ++j)
        jobs.emplace_back([&, j] {
            for (int n = 0; n < 25; ++n) {
                auto r = writer.run([&](repo::Db& db) -> Handle {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    auto w = repo::in_transaction(db, [&](repo::Db& d) -> repo::DbResult<void> {
                        auto ins = d.prepare("INSERT INTO t VALUES (?1, ?2)");
                        if (!ins) return pass_error(ins);
                        ins->bind(1, j).bind(2, n);
                        return ins->run();
                    });
                    // Counted down before either return, so a failed insert does not look like an
                    // overlap to the next job.
                    inside.fetch_sub(1);
                    if (!w) return std::unexpected(w.error().message);
                    return db.raw();
                });
                // The job stops at its first error and leaves it for the main thread, which
                // reports it together with the job's number.
                if (!r) {
                    errors[j] = r.error();
                    return;
                }
                handles[j] = *r;
            }
        });
    for (auto& t : jobs) t.join();
    EXPECT_EQ(overlaps, 0);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(errors[j], "") << j;
        EXPECT_EQ(handles[j], handles[0]) << j;
    }

    // Work that leaves its transaction open does not keep the write lock from the others.
    ASSERT_TRUE(exec_on(writer, "BEGIN IMMEDIATE; INSERT INTO t VALUES (9, 9)"));
    // BEGIN IMMEDIATE fails while another connection holds the write lock. The run is still active
    // here, so success shows that the lock was given up after the work and not only by end_run.
    auto other = repo::open_existing_db(file);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->exec("BEGIN IMMEDIATE; COMMIT"));
    writer.end_run();

    auto count = other->prepare("SELECT COUNT(*), COUNT(DISTINCT job) FROM t");
    ASSERT_TRUE(count && *count->step());
    // 4 jobs with 25 inserts each give 100 rows. Had the row (9, 9) stayed, the counts would be
    // 101 and 5.
    EXPECT_EQ(count->int64(0), 100);  // the open transaction's row was rolled back
    EXPECT_EQ(count->int64(1), 4);
}

TEST(RefreshWriter, ARunsCheckpointsLeaveTheWorkAndReachTheFile) {
    TempDir tmp;
    const auto file = library(tmp);
    // The schema already takes some pages, so growth is measured from here.
    const auto before = std::filesystem::file_size(file);
    RefreshWriter writer(file);
    writer.begin_run();
    ASSERT_TRUE(exec_on(writer, "CREATE TABLE t (b BLOB)"));
    // Some 3000 pages of log in 60 commits.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(exec_on(writer,
                            "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                            "WHERE n < 50) INSERT INTO t SELECT zeroblob(3000) FROM s"));
    writer.end_run();  // waits for the checkpoints handed off
    // The rows hold 60 * 50 * 3000 = 9,000,000 bytes and the check asks for more than 8,192,000
    // bytes of growth. Pages still waiting in the log are not part of this file's size.
    EXPECT_GT(std::filesystem::file_size(file), before + 2000 * 4096);
}

TEST(RefreshWriter, ReadsSeeTheCommittedWorkWithoutQueueingBehindIt) {
    TempDir tmp;
    RefreshWriter writer(library(tmp));
    writer.begin_run();
    auto count = [&] {
        return writer.read([](repo::Db& db) -> std::expected<int64_t, std::string> {
            auto st = db.prepare("SELECT COUNT(*) FROM categories");
            if (!st) return std::unexpected(st.error().message);
            if (auto r = st->step(); !r) return std::unexpected(r.error().message);
            return st->int64(0);
        });
    };
    ASSERT_TRUE(exec_on(writer, "INSERT INTO categories (name) VALUES ('a')"));
    // An expected that holds an error compares unequal to a number, so a failed read fails this
    // check as well.
    EXPECT_EQ(count(), 1);

    // While the lane is busy with long work, a read still answers.
    std::promise<void> inserted, release;
    std::thread busy([&] {
        (void)writer.run([&](repo::Db&) -> std::expected<void, std::string> {
            // Work handed in from inside the lane's work runs there, without waiting for it.
            auto nested = exec_on(writer, "INSERT INTO categories (name) VALUES ('b')");
            // Signalled before the result is looked at, so a failed insert does not leave the main
            // thread waiting for it.
            inserted.set_value();
            if (!nested) return nested;
            release.get_future().wait();
            return {};
        });
    });
    inserted.get_future().wait();
    // The read gets a thread of its own so that the wait for it can be limited. busy is still
    // blocked on release at this point.
    auto seen = std::async(std::launch::async, count);
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Both 'a' and 'b' count: the nested insert is committed although the work around it has not
    // returned.
    EXPECT_EQ(seen.get(), 2);
    release.set_value();
    busy.join();
    writer.end_run();
}

TEST(RefreshWriter, SmallWorkGoesBeforeTheWaitingFeeds) {
    TempDir tmp;
    RefreshWriter writer(library(tmp));
    writer.begin_run();
    std::promise<void> started, release;
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto job = [&](std::string name, RefreshWriter::Size size) {
        // name and size are copied because job's parameters are gone once it returns. The captured
        // references stay valid, as the threads are joined before the test ends.
        return std::thread([&, name, size] {
            (void)writer.run(
                [&](repo::Db&) -> std::expected<void, std::string> {
                    std::lock_guard lock(order_mutex);
                    order.push_back(name);
                    return {};
                },
                size);
        });
    };
    std::thread first([&] {
        (void)writer.run([&](repo::Db&) -> std::expected<void, std::string> {
            // From here the first job holds the lane, so the feed and the icon both have to queue.
            started.set_value();
            release.get_future().wait();
            return {};
        });
    });
    started.get_future().wait();
    std::thread feed = job("feed", RefreshWriter::Size::Feed);
    // The feed's work is queued before the small work is handed in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread icon = job("icon", RefreshWriter::Size::Small);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    for (std::thread* t : {&first, &feed, &icon}) t->join();
    writer.end_run();
    // The feed was handed in first, so this order comes from the size and not from arrival. The
    // first job records no name.
    EXPECT_EQ(order, (std::vector<std::string>{"icon", "feed"}));
}
