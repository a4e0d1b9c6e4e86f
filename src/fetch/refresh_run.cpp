#include "fetch/refresh_run.hpp"

#include <asio/post.hpp>

#include <deque>
#include <limits>
#include <mutex>

#include "state/app_state.hpp"
#include "text/text.hpp"

// The run keeps as many units and icon searches going as it has download slots.
static_assert(tidemoor::fetch::kRefreshWindow == tidemoor::kRefreshDownloads);

namespace tidemoor::fetch {

std::vector<RefreshTarget> choose_targets(const std::vector<repo::Feed>& feeds,
                                          std::string_view scope, std::optional<int64_t> id) {
    std::vector<RefreshTarget> out;
    for (const auto& f : feeds) {
        bool chosen = true;
        if (scope == "feed" && id)
            chosen = f.id == *id;
        else if (scope == "category" && id)
            chosen = f.category_id == *id;
        if (chosen) out.push_back(RefreshTarget{f.title, f.url, f.feed_type, f.id});
    }
    return out;
}

uint64_t parse_article_limit(std::string_view text) {
    std::string_view s = text::trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kDefaultArticleLimit;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return kDefaultArticleLimit;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return kDefaultArticleLimit;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

// The state of one run. Feed units start in list order while fewer than four are started and
// not yet taken; results are taken strictly in list order, so unit j starts only after units
// 0..j-4 have all ended. A unit ends when its feed is stored; the icon steps of the feeds that
// succeeded are queued and run after it, so a slow site never holds a feed back.
//
// Downloads go through the run's four slots (AppState::refresh_slots): a feed unit holds one
// from its start to its end, and each request of an icon step waits for one at the lower
// rank, so an icon request only starts while no feed unit waits. A unit that ends hands its
// slot to the unit it lets start. Units and icon steps are jobs on the blocking pool, so no
// worker thread waits on the network, parsing or SQLite.
class Run : public std::enable_shared_from_this<Run> {
  public:
    Run(AppState& state, std::vector<RefreshTarget> targets,
        std::shared_ptr<std::atomic<bool>> cancel, uint64_t limit, bool single, RefreshHooks hooks)
        : state_(state),
          targets_(std::move(targets)),
          cancel_(std::move(cancel)),
          limit_(limit),
          single_(single),
          hooks_(std::move(hooks)),
          ended_(targets_.size(), 0),
          counts_(targets_.size(), -1) {}

    void start() {
        // A cancel also ends the stores' waits for another program's write lock.
        state_.refresh_writer.begin_run(cancel_.get());
        std::unique_lock lock(mutex_);
        bool done = advance();
        lock.unlock();
        if (done) finish();
    }

  private:
    // Under the lock: takes ended results in order, starts units while the window has room and
    // icon steps while fewer than four run. Answers true once, when every unit has been taken
    // and every icon step has ended.
    bool advance() {
        const size_t n = targets_.size();
        for (;;) {
            while (next_take_ < n && ended_[next_take_]) {
                if (counts_[next_take_] >= 0) {
                    ++checked_;
                    total_new_ += counts_[next_take_];
                }
                ++next_take_;
            }
            if (next_start_ < n && next_start_ - next_take_ < kRefreshWindow) {
                size_t k = next_start_++;
                // Announced here, under the lock, so the progress events come in list order.
                if (!announce_feed(state_, targets_[k], k, n, *cancel_)) {
                    ended_[k] = 1;  // skipped: counts_[k] stays -1
                    continue;
                }
                // Queued now, before the slot of the unit that let it start is given on.
                launch(k, state_.refresh_slots.request(net::DownloadSlots::Rank::High));
                continue;
            }
            break;
        }
        while (!icons_.empty() && icons_running_ < kRefreshWindow) {
            ++icons_running_;
            launch_icon(icons_.front());
            icons_.pop_front();
        }
        if (next_take_ == n && icons_.empty() && icons_running_ == 0 && !finished_) {
            finished_ = true;
            return true;
        }
        return false;
    }

    void launch(size_t k, net::DownloadSlots::Lease slot) {
        auto self = shared_from_this();
        asio::post(state_.runtime.blocking(),
                   [self, k, slot = std::make_shared<net::DownloadSlots::Lease>(std::move(slot))] {
                       self->run_unit(k, std::move(*slot));
                   });
    }

    void launch_icon(size_t k) {
        auto self = shared_from_this();
        asio::post(state_.runtime.blocking(), [self, k] { self->run_icon(k); });
    }

    void run_unit(size_t k, net::DownloadSlots::Lease slot) noexcept {
        slot.wait();
        std::optional<int64_t> fresh = check_feed(state_, targets_[k], limit_, hooks_);
        std::unique_lock lock(mutex_);
        ended_[k] = 1;
        counts_[k] = fresh.value_or(0);
        if (fresh && hooks_.icon) icons_.push_back(k);
        bool done = advance();
        lock.unlock();
        slot.reset();
        if (done) finish();
    }

    void run_icon(size_t k) noexcept {
        run_icon_step(state_, targets_[k], hooks_);
        std::unique_lock lock(mutex_);
        --icons_running_;
        bool done = advance();
        lock.unlock();
        if (done) finish();
    }

    void finish() noexcept {
        state_.refresh_writer.end_run();
        bool cancelled = cancel_->load();
        state_.refresh_running.store(false);
        try {
            json p = json::object();
            p["totalNew"] = total_new_;
            p["checked"] = checked_;
            p["cancelled"] = cancelled;
            p["single"] = single_;
            state_.host.emit("refresh-done", p);
        } catch (...) {
        }
    }

    AppState& state_;
    const std::vector<RefreshTarget> targets_;
    const std::shared_ptr<std::atomic<bool>> cancel_;
    const uint64_t limit_;
    const bool single_;
    const RefreshHooks hooks_;

    std::mutex mutex_;
    std::vector<char> ended_;
    std::vector<int64_t> counts_;  // -1: skipped
    size_t next_start_ = 0;
    size_t next_take_ = 0;
    int64_t checked_ = 0;
    int64_t total_new_ = 0;
    std::deque<size_t> icons_;  // feeds whose icon step waits
    size_t icons_running_ = 0;
    bool finished_ = false;
};

}  // namespace

void refresh_all(AppState& state, std::vector<RefreshTarget> targets,
                 std::shared_ptr<std::atomic<bool>> cancel, uint64_t limit, bool single,
                 RefreshHooks hooks) {
    auto run = std::make_shared<Run>(state, std::move(targets), std::move(cancel), limit, single,
                                     std::move(hooks));
    run->start();
}

void spawn_refresh_all(AppState& state, std::vector<RefreshTarget> targets,
                       std::shared_ptr<std::atomic<bool>> cancel, uint64_t limit, bool single,
                       RefreshHooks hooks) {
    state.runtime.spawn([&state, targets = std::move(targets), cancel = std::move(cancel), limit,
                         single, hooks = std::move(hooks)]() mutable {
        refresh_all(state, std::move(targets), std::move(cancel), limit, single, std::move(hooks));
    });
}

}  // namespace tidemoor::fetch
