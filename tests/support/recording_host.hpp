#pragma once
// A host double that records what the core asked of the window.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "state/host.hpp"

namespace tidemoor::testing {

class RecordingHost : public Host {
  public:
    struct Event {
        std::string name;
        json payload;
    };

    void emit(const std::string& event, const json& payload) override;
    std::optional<std::string> pick_open_file(const std::string& title,
                                              const std::vector<FileFilter>& filters) override;
    std::optional<std::string> pick_save_file(const std::string& title,
                                              const std::string& default_name,
                                              const std::vector<FileFilter>& filters) override;
    std::optional<std::string> pick_folder(const std::string& title,
                                           const std::optional<std::string>& start) override;
    std::optional<std::string> open_external(const std::string& url_or_path) override;
    void set_title(const std::string& title) override;
    void exit(int code) override;
    std::string system_language() override;

    std::vector<Event> events() const;
    // The code of the exit the core asked for, read under the host's lock.
    std::optional<int> requested_exit() const;
    std::vector<std::string> opened_now() const;
    // Waits until an event with this name was emitted (true) or the time ran out.
    bool wait_for(const std::string& name, std::chrono::milliseconds timeout);
    // Waits until `count` events with this name were emitted (true) or the time ran out; copies
    // nothing, so a benchmark's wait costs the run it measures nothing.
    bool wait_for_count(const std::string& name, size_t count, std::chrono::milliseconds timeout);

    // What each dialog was asked to show, in order.
    struct DialogRequest {
        std::string kind;  // "open", "save" or "folder"
        std::string title;
        std::vector<FileFilter> filters;
        std::string default_name;
        std::optional<std::string> start;
    };
    std::vector<DialogRequest> dialogs;
    // Answers the next dialog takes, in order; an empty queue answers nothing (cancel).
    std::deque<std::optional<std::string>> dialog_answers;
    std::vector<std::string> opened;
    std::string title;
    std::optional<int> exit_code;
    std::string language = "en-US";
    std::optional<std::string> open_error;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::optional<std::string> next_dialog(DialogRequest request);
};

}  // namespace tidemoor::testing
