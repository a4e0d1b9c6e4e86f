/*
 * Records what the core asks of the window and answers with values the tests have set. One mutex
 * guards the whole state, and readers get copies, so calls may come from several threads. The
 * event list only grows, and an event's sequence number is its index there; each stream can
 * therefore keep a cursor of its own and wait on the condition variable for more. Dialog answers
 * form one queue, used up in order whatever the kind of dialog.
 */
#include "host_double.hpp"

namespace tidemoor::testhost {

namespace {

json filters_json(const std::vector<FileFilter>& filters) {
    json out = json::array();
    for (const FileFilter& f : filters)
        out.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return out;
}

}  // namespace

void HostDouble::emit(const std::string& event, const json& payload) {
    {
        std::lock_guard l(mutex_);
        // The number is taken under the same lock as the push, which keeps it equal to the index.
        events_.push_back({events_.size(), event, payload});
    }
    cv_.notify_all();
}

uint64_t HostDouble::next_seq() const {
    std::lock_guard l(mutex_);
    return events_.size();
}

std::vector<HostDouble::Event> HostDouble::events_from(uint64_t seq,
                                                       std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    // With events 0 to 2 stored, seq 2 returns the last one at once and seq 3 waits for a fourth.
    // Shutting down ends the wait early.
    cv_.wait_for(l, timeout, [&] { return events_.size() > seq || shutting_down_; });
    // After a timeout or a shutdown there may be nothing new; this check also keeps the start
    // iterator within the list.
    if (seq >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(seq), events_.end()};
}

json HostDouble::events_json() const {
    std::lock_guard l(mutex_);
    json out = json::array();
    for (const Event& e : events_) out.push_back({{"event", e.name}, {"payload", e.payload}});
    return out;
}

// Takes the lock itself, so callers must not hold it. The request is logged even when no answer is
// queued; an empty queue and a queued null both return nullopt.
std::optional<std::string> HostDouble::next_dialog(json request) {
    std::lock_guard l(mutex_);
    dialog_requests_.push_back(std::move(request));
    if (dialog_answers_.empty()) return std::nullopt;
    auto answer = dialog_answers_.front();
    dialog_answers_.pop_front();
    return answer;
}

std::optional<std::string> HostDouble::pick_open_file(const std::string& title,
                                                      const std::vector<FileFilter>& filters) {
    return next_dialog({{"kind", "open"}, {"title", title}, {"filters", filters_json(filters)}});
}

std::optional<std::string> HostDouble::pick_save_file(const std::string& title,
                                                      const std::string& default_name,
                                                      const std::vector<FileFilter>& filters) {
    return next_dialog({{"kind", "save"},
                        {"title", title},
                        {"defaultName", default_name},
                        {"filters", filters_json(filters)}});
}

std::optional<std::string> HostDouble::pick_folder(const std::string& title,
                                                   const std::optional<std::string>& start) {
    return next_dialog(
        {{"kind", "folder"}, {"title", title}, {"start", start ? json(*start) : json(nullptr)}});
}

std::optional<std::string> HostDouble::open_external(const std::string& url_or_path) {
    std::lock_guard l(mutex_);
    // The error stays in force for later calls until it is cleared, and a refused target is not
    // added to `opened_`.
    if (open_error_) return open_error_;
    opened_.push_back(url_or_path);
    return std::nullopt;
}

void HostDouble::set_title(const std::string& title) {
    std::lock_guard l(mutex_);
    title_ = title;
}

void HostDouble::exit(int code) {
    // Recorded only: the test host keeps serving so the test can see the request.
    std::lock_guard l(mutex_);
    exit_code_ = code;
}

std::string HostDouble::system_language() {
    std::lock_guard l(mutex_);
    return language_;
}

void HostDouble::queue_dialog_answers(const std::vector<std::optional<std::string>>& answers) {
    // New answers go behind those not yet used; they do not replace them.
    std::lock_guard l(mutex_);
    dialog_answers_.insert(dialog_answers_.end(), answers.begin(), answers.end());
}

json HostDouble::dialog_requests() const {
    std::lock_guard l(mutex_);
    return dialog_requests_;
}

json HostDouble::opened() const {
    std::lock_guard l(mutex_);
    return opened_;
}

void HostDouble::set_open_error(std::optional<std::string> error) {
    std::lock_guard l(mutex_);
    open_error_ = std::move(error);
}

std::string HostDouble::title() const {
    std::lock_guard l(mutex_);
    return title_;
}

json HostDouble::quit_state() const {
    std::lock_guard l(mutex_);
    // A null code means that no exit was requested, which differs from a request with code 0.
    return {{"requested", exit_code_.has_value()},
            {"code", exit_code_ ? json(*exit_code_) : json(nullptr)}};
}

void HostDouble::set_system_language(std::string language) {
    std::lock_guard l(mutex_);
    language_ = std::move(language);
}

void HostDouble::shut_down() {
    {
        std::lock_guard l(mutex_);
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep through it.
        shutting_down_ = true;
    }
    cv_.notify_all();
}

bool HostDouble::shutting_down() const {
    std::lock_guard l(mutex_);
    return shutting_down_;
}

}  // namespace tidemoor::testhost
