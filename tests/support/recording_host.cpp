/*
 * Records what the core asks of its host and plays back answers prepared by the test. Calls may
 * come from several threads, so the recording methods and the waits share one mutex. emit wakes
 * the waiting tests through the condition variable, and the three pickers all go through
 * next_dialog.
 */
#include "support/recording_host.hpp"

#include <algorithm>

namespace tidemoor::testing {

void RecordingHost::emit(const std::string& event, const json& payload) {
    {
        std::lock_guard l(mutex_);
        events_.push_back({event, payload});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv_.notify_all();
}

std::optional<std::string> RecordingHost::next_dialog(DialogRequest request) {
    std::lock_guard l(mutex_);
    // Recorded before the answer is looked up, so a cancelled dialog shows in the list too.
    dialogs.push_back(std::move(request));
    if (dialog_answers.empty()) return std::nullopt;
    auto a = dialog_answers.front();
    dialog_answers.pop_front();
    return a;
}

std::optional<std::string> RecordingHost::pick_open_file(const std::string& title,
                                                         const std::vector<FileFilter>& filters) {
    return next_dialog({"open", title, filters, {}, std::nullopt});
}
std::optional<std::string> RecordingHost::pick_save_file(const std::string& title,
                                                         const std::string& default_name,
                                                         const std::vector<FileFilter>& filters) {
    return next_dialog({"save", title, filters, default_name, std::nullopt});
}
std::optional<std::string> RecordingHost::pick_folder(const std::string& title,
                                                      const std::optional<std::string>& start) {
    return next_dialog({"folder", title, {}, {}, start});
}

std::optional<std::string> RecordingHost::open_external(const std::string& url_or_path) {
    std::lock_guard l(mutex_);
    // A prepared error is returned before anything is recorded, so `opened` lists only the
    // successful calls. An empty result means success.
    if (open_error) return open_error;
    opened.push_back(url_or_path);
    return std::nullopt;
}

void RecordingHost::set_title(const std::string& t) {
    std::lock_guard l(mutex_);
    title = t;
}

void RecordingHost::exit(int code) {
    std::lock_guard l(mutex_);
    // Only noted; the test process goes on running.
    exit_code = code;
}

std::optional<int> RecordingHost::requested_exit() const {
    std::lock_guard l(mutex_);
    return exit_code;
}

std::vector<std::string> RecordingHost::opened_now() const {
    std::lock_guard l(mutex_);
    return opened;
}

std::string RecordingHost::system_language() {
    return language;
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
    std::lock_guard l(mutex_);
    return events_;
}

bool RecordingHost::wait_for(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    // The condition is checked before the first wait and events are never removed, so an event
    // emitted earlier counts. A second wait for the same name returns at once; wait_for_count can
    // tell repeats apart.
    return cv_.wait_for(l, timeout, [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [&](const Event& e) { return e.name == name; });
    });
}

bool RecordingHost::wait_for_count(const std::string& name, size_t count,
                                   std::chrono::milliseconds timeout) {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, timeout, [&] {
        // Counts from the host's creation, not from this call.
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                 [&](const Event& e) { return e.name == name; })) >=
               count;
    });
}

}  // namespace tidemoor::testing
