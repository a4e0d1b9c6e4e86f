#pragma once
// The window side of the test host: events are kept for the SSE stream, and what cannot run
// headless (dialogs, the system opener, quit, the system language) is scripted by the tests.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/host.hpp"

namespace tidemoor::testhost {

class HostDouble final : public Host {
  public:
    struct Event {
        uint64_t seq;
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

    // The sequence number the next event will get.
    uint64_t next_seq() const;
    // Events from `seq` on; waits up to `timeout` for one when there is none yet.
    std::vector<Event> events_from(uint64_t seq, std::chrono::milliseconds timeout);
    json events_json() const;

    // Scripting and inspection, for the /test endpoints.
    void queue_dialog_answers(const std::vector<std::optional<std::string>>& answers);
    json dialog_requests() const;
    json opened() const;
    void set_open_error(std::optional<std::string> error);
    std::string title() const;
    json quit_state() const;
    void set_system_language(std::string language);
    // Wakes every waiting SSE stream so it can end.
    void shut_down();
    bool shutting_down() const;

  private:
    std::optional<std::string> next_dialog(json request);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::deque<std::optional<std::string>> dialog_answers_;
    json dialog_requests_ = json::array();
    std::vector<std::string> opened_;
    std::optional<std::string> open_error_;
    std::string title_;
    std::optional<int> exit_code_;
    std::string language_ = "en-US";
    bool shutting_down_ = false;
};

}  // namespace tidemoor::testhost
