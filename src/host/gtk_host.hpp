#pragma once
// The window side of the Host interface on GTK 4 and WebKitGTK: every call may come from a
// worker thread and is carried over to the GTK main thread.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "state/host.hpp"
#include "state/runtime.hpp"

namespace tidemoor::host {

// Work for the GTK main thread, run in the order it was posted (events keep their order).
class MainQueue {
  public:
    void post(std::function<void()> fn);

  private:
    static gboolean drain(gpointer self);
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

class GtkHost final : public Host {
  public:
    // How long the pools get to finish their running tasks when the program ends.
    static constexpr std::chrono::milliseconds kStopBound{2000};

    explicit GtkHost(Runtime& runtime) : runtime_(runtime) {}

    // Main thread: the window exists / is gone.
    void attach(GtkApplication* app, GtkWindow* window, WebKitWebView* view);
    void detach();
    void post(std::function<void()> fn) { queue_.post(std::move(fn)); }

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

    // Stops both pools and waits for their running tasks, at most kStopBound; false when
    // some task was still running then. Runs once; later calls answer the first outcome.
    bool stop_runtime();
    bool exit_requested() const { return exit_requested_; }
    int exit_code() const { return exit_code_; }

  private:
    struct DialogRequest {
        GtkFileChooserAction action;
        std::string title;
        std::vector<FileFilter> filters;
        std::string default_name;
        std::optional<std::string> start;
    };
    // Shows the dialog on the main thread, transient for the window, and waits for its answer.
    // The dialog holds its own reference until it has answered.
    std::optional<std::string> run_file_dialog(DialogRequest request);

    Runtime& runtime_;
    MainQueue queue_;
    // Main thread only.
    GtkApplication* app_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;

    std::atomic<bool> closing_{false};
    std::atomic<bool> exit_requested_{false};
    std::atomic<int> exit_code_{0};
    std::once_flag stop_once_;
    bool stopped_in_time_ = false;
};

}  // namespace tidemoor::host
