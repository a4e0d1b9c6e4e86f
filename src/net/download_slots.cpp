#include "net/download_slots.hpp"

#include <algorithm>
#include <chrono>

namespace tidemoor::net {

DownloadSlots::Lease DownloadSlots::request(Rank rank) {
    auto w = std::make_shared<Waiter>();
    std::lock_guard lock(mutex_);
    // A free slot with nobody waiting before: held at once. (A free slot never coexists with a
    // waiting request, since every freed slot is handed to the first waiter.)
    if (free_ > 0) {
        --free_;
        w->granted = true;
    } else {
        (rank == Rank::High ? high_ : low_).push_back(w);
    }
    return Lease(this, std::move(w));
}

DownloadSlots::Lease DownloadSlots::acquire(Rank rank, const std::atomic<bool>* cancel) {
    Lease lease = request(rank);
    if (!lease.wait(cancel)) return Lease();
    return lease;
}

size_t DownloadSlots::free_slots() const {
    std::lock_guard lock(mutex_);
    return free_;
}

void DownloadSlots::end(const std::shared_ptr<Waiter>& w) {
    std::unique_lock lock(mutex_);
    if (!w->granted) {
        for (auto* queue : {&high_, &low_}) {
            auto it = std::find(queue->begin(), queue->end(), w);
            if (it != queue->end()) queue->erase(it);
        }
        return;
    }
    auto* queue = !high_.empty() ? &high_ : !low_.empty() ? &low_ : nullptr;
    if (!queue) {
        ++free_;
        return;
    }
    queue->front()->granted = true;
    queue->pop_front();
    lock.unlock();
    granted_.notify_all();
}

bool DownloadSlots::Lease::wait(const std::atomic<bool>* cancel) {
    if (!slots_) return false;
    {
        std::unique_lock lock(slots_->mutex_);
        for (;;) {
            if (waiter_->granted) return true;
            if (cancel && cancel->load()) break;
            // The cancel flag has no way to wake us: look at it now and then.
            slots_->granted_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    reset();
    return false;
}

bool DownloadSlots::Lease::held() const {
    if (!slots_) return false;
    std::lock_guard lock(slots_->mutex_);
    return waiter_->granted;
}

void DownloadSlots::Lease::reset() {
    if (!slots_) return;
    slots_->end(waiter_);
    slots_ = nullptr;
    waiter_.reset();
}

}  // namespace tidemoor::net
