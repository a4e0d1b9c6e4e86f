/*
 * These tests check how a fixed number of slots is shared out through leases. request returns at
 * once with a lease that may still be waiting, while acquire blocks until the slot is given or the
 * cancel flag is set. Resetting or destroying a lease gives its slot back, or withdraws it from
 * the queue if it was waiting.
 */
#include "net/download_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using tidemoor::net::DownloadSlots;
using Rank = DownloadSlots::Rank;
using namespace std::chrono_literals;

TEST(DownloadSlots, FreedSlotsGoToTheHigherRankFirstThenInTurn) {
    DownloadSlots slots(2);
    auto a = slots.request(Rank::Low);
    auto b = slots.request(Rank::High);
    EXPECT_TRUE(a.held());
    EXPECT_TRUE(b.held());
    EXPECT_EQ(slots.free_slots(), 0u);

    // Asked for in this order; given in the order high 1, high 2, low 1, low 2.
    auto low1 = slots.request(Rank::Low);
    auto high1 = slots.request(Rank::High);
    auto low2 = slots.request(Rank::Low);
    auto high2 = slots.request(Rank::High);
    for (auto* l : {&low1, &high1, &low2, &high2}) EXPECT_FALSE(l->held());
    // The freed slot passes straight to high1, although low1 asked earlier.
    a.reset();
    EXPECT_TRUE(high1.held());
    EXPECT_FALSE(low1.held());
    b.reset();
    EXPECT_TRUE(high2.held());
    high1.reset();
    EXPECT_TRUE(low1.held());
    EXPECT_FALSE(low2.held());
    // A request withdrawn before its turn takes no slot with it.
    low2.reset();
    // By now high1's slot has gone to low1, so high2 and low1 are the two holders. With low2
    // withdrawn, both slots come back free.
    high2.reset();
    low1.reset();
    EXPECT_EQ(slots.free_slots(), 2u);
}

TEST(DownloadSlots, AWaitEndsWhenTheSlotIsGivenOrTheCancelIsSet) {
    DownloadSlots slots(1);
    auto holder = slots.request(Rank::High);
    std::atomic<bool> cancel{false};
    std::atomic<int> state{0};  // 1: held, 2: cancelled
    // state changes only after acquire returns, so a 0 after the pause means the thread is still
    // waiting.
    std::thread waiter([&] {
        auto lease = slots.acquire(Rank::Low, &cancel);
        state = lease.held() ? 1 : 2;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(state.load(), 0);
    cancel = true;
    waiter.join();
    EXPECT_EQ(state.load(), 2);
    EXPECT_EQ(slots.free_slots(), 0u);  // still the holder's

    // The lease dies with the lambda, so once the thread is joined its slot is free again.
    std::thread second([&] {
        auto lease = slots.acquire(Rank::High);
        state = lease.held() ? 1 : 2;
    });
    std::this_thread::sleep_for(20ms);
    holder.reset();
    second.join();
    EXPECT_EQ(state.load(), 1);
    EXPECT_EQ(slots.free_slots(), 1u);
}

TEST(DownloadSlots, ManyThreadsNeverHoldMoreThanTheSlots) {
    DownloadSlots slots(4);
    std::atomic<int> in{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                auto lease = slots.acquire(t % 2 ? Rank::High : Rank::Low);
                // The count rises after the lease is gained and falls before the lease is
                // destroyed, so it never exceeds the number of holders.
                int now = ++in;
                int seen = most.load();
                // Raises most to now. A failed exchange reloads seen, and the loop ends once
                // another thread has recorded at least as much.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --in;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), 4);
    EXPECT_EQ(slots.free_slots(), 4u);
}
