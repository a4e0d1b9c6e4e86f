#pragma once
// A fixed number of downloads in flight, shared by work of two ranks: a freed slot goes to
// the longest-waiting request of the higher rank, and to one of the lower rank only while no
// higher one waits. A refresh gives its feeds the higher rank and its icon searches the lower.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace tidemoor::net {

class DownloadSlots {
    struct Waiter {
        bool granted = false;
    };

  public:
    enum class Rank { High, Low };

    explicit DownloadSlots(size_t slots) : free_(slots) {}
    DownloadSlots(const DownloadSlots&) = delete;
    DownloadSlots& operator=(const DownloadSlots&) = delete;

    // One slot, asked for or held. Ending it gives the slot on, or withdraws the request.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& o) noexcept : slots_(o.slots_), waiter_(std::move(o.waiter_)) {
            o.slots_ = nullptr;
        }
        Lease& operator=(Lease&& o) noexcept {
            if (this != &o) {
                reset();
                slots_ = o.slots_;
                waiter_ = std::move(o.waiter_);
                o.slots_ = nullptr;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { reset(); }

        // Blocks until the slot is held; answers false, withdrawing the request, once `cancel`
        // is set (it is looked at every few milliseconds).
        bool wait(const std::atomic<bool>* cancel = nullptr);
        bool held() const;
        void reset();

      private:
        friend class DownloadSlots;
        Lease(DownloadSlots* slots, std::shared_ptr<Waiter> w)
            : slots_(slots), waiter_(std::move(w)) {}
        DownloadSlots* slots_ = nullptr;
        std::shared_ptr<Waiter> waiter_;
    };

    // Queues a request and answers at once (held already when a slot was free), so that the
    // caller's place in the queue is taken before it hands the wait to another thread.
    Lease request(Rank rank);
    // request() and wait(): an empty lease when cancelled.
    Lease acquire(Rank rank, const std::atomic<bool>* cancel = nullptr);

    size_t free_slots() const;

  private:
    void end(const std::shared_ptr<Waiter>& w);

    mutable std::mutex mutex_;
    std::condition_variable granted_;
    size_t free_;
    std::deque<std::shared_ptr<Waiter>> high_, low_;
};

}  // namespace tidemoor::net
