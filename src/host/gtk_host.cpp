/*
 * Carries work from worker threads to the GTK main thread and brings the answers back. Events and
 * titles are posted and forgotten, while the file dialogs and open_external post their work and
 * then block the calling worker until an answer arrives or closing_ is set. Shutdown sets closing_
 * first, which releases those workers, then stops the runtime within a time bound. After that it
 * quits the application on the main thread, or ends the process at once if tasks are still
 * running.
 */
#include "host/gtk_host.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "host/opener.hpp"
#include "lib/bridge_js.hpp"
#include "lib/dispatch.hpp"
#include "lib/fault.hpp"
#include "platform/env.hpp"
#include "platform/language.hpp"

namespace tidemoor::host {

namespace {

// True only in the thread that owns GLib's default context at this moment, the main thread while
// its loop runs. The blocking calls below assert on it: waiting there would stall the very loop
// that has to produce their answer.
bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace

void MainQueue::post(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard l(mutex_);
        queue_.push_back(std::move(fn));
        // At most one idle source is pending: of three posts made before drain runs, the first
        // adds the source and the other two only append.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    // Always queued, never run on the spot, even when posted from the main thread itself
    // (a reply for an unknown command is given at once, inside the message handler).
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

gboolean MainQueue::drain(gpointer self) {
    auto* q = static_cast<MainQueue*>(self);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard l(q->mutex_);
            // The empty test and the clearing of the flag share one lock, so a concurrent post is
            // either seen by this loop or finds the flag down and adds a new source. Split apart,
            // they could leave a function queued with nothing to run it.
            if (q->queue_.empty()) {
                q->scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            fn = std::move(q->queue_.front());
            q->queue_.pop_front();
        }
        // Runs without the lock, so the function may itself call post; what it adds is run by this
        // same loop.
        fn();
    }
}

void GtkHost::attach(GtkApplication* app, GtkWindow* window, WebKitWebView* view) {
    app_ = app;
    window_ = window;
    view_ = view;
}

// Functions still queued find null pointers and skip their work; workers waiting for an answer
// leave at their next look at closing_.
void GtkHost::detach() {
    window_ = nullptr;
    view_ = nullptr;
    closing_ = true;
}

void GtkHost::emit(const std::string& event, const json& payload) {
    // The encoding is done on the calling thread; view_ is read only in the posted function, on
    // the main thread.
    std::string js = bridge::event_call(encode_json(json(event)), encode_json(payload));
    post([this, js = std::move(js)] {
        // A failed evaluation (no page yet, page gone) is ignored.
        if (view_)
            webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
    });
}

void GtkHost::set_title(const std::string& title) {
    post([this, title] {
        if (window_) gtk_window_set_title(window_, title.c_str());
    });
}

namespace {

// What a worker waits for while the main thread shows a dialog.
struct DialogWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> path;

    void finish(std::optional<std::string> p) {
        {
            std::lock_guard l(mutex);
            path = std::move(p);
            done = true;
        }
        cv.notify_all();
    }
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    // The handler has its own heap-held share of the wait, so the state outlives a worker that has
    // already given up. That share is deleted below, so the handler can run only once per dialog.
    auto* wait = static_cast<std::shared_ptr<DialogWait>*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
            // A path that is not UTF-8 counts as no answer: a repaired form would name
            // another file when the page sends it back.
            if (char* p = g_file_get_path(file)) {
                if (g_utf8_validate(p, -1, nullptr)) path = p;
                g_free(p);
            }
            g_object_unref(file);
        }
    }
    (*wait)->finish(std::move(path));
    delete wait;
    g_object_unref(dialog);
}

// One GTK filter per entry, in order. A suffix matches without regard to letter case; "*"
// matches every file.
void add_file_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            if (ext == "*")
                gtk_file_filter_add_pattern(filter, "*");
            else
                gtk_file_filter_add_suffix(filter, ext.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
        g_object_unref(filter);
    }
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::optional<std::string> GtkHost::run_file_dialog(DialogRequest request) {
    TIDEMOOR_ASSERT(!on_main_thread());
    auto wait = std::make_shared<DialogWait>();
    post([this, wait, request = std::move(request)] {
        // Closing may have begun between the post and this run; no dialog opens then and the
        // worker is answered as if cancelled.
        if (closing_) return wait->finish(std::nullopt);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            request.title.c_str(), window_, request.action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        add_file_filters(chooser, request.filters);
        if (request.start && !request.start->empty()) {
            GFile* dir = g_file_new_for_path(request.start->c_str());
            gtk_file_chooser_set_current_folder(chooser, dir, nullptr);
            g_object_unref(dir);
        }
        if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE && !request.default_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(native, "response", G_CALLBACK(on_dialog_response),
                         new std::shared_ptr<DialogWait>(wait));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
    std::unique_lock l(wait->mutex);
    // The program may end while a dialog is open: then the caller gets "cancelled".
    while (!wait->done) {
        // Setting closing_ does not signal cv, so the wait wakes every 100 ms to look at it. An
        // answer that is already there wins, as done is tested first.
        if (closing_) return std::nullopt;
        wait->cv.wait_for(l, std::chrono::milliseconds(100));
    }
    return wait->path;
}

std::optional<std::string> GtkHost::pick_open_file(const std::string& title,
                                                   const std::vector<FileFilter>& filters) {
    return run_file_dialog({GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, {}, std::nullopt});
}

std::optional<std::string> GtkHost::pick_save_file(const std::string& title,
                                                   const std::string& default_name,
                                                   const std::vector<FileFilter>& filters) {
    return run_file_dialog(
        {GTK_FILE_CHOOSER_ACTION_SAVE, title, filters, default_name, std::nullopt});
}

std::optional<std::string> GtkHost::pick_folder(const std::string& title,
                                                const std::optional<std::string>& start) {
    return run_file_dialog({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, {}, start});
}

std::optional<std::string> GtkHost::open_external(const std::string& url_or_path) {
    TIDEMOOR_ASSERT(!on_main_thread());
    // Shared with the posted function, which may still set the value after the caller has left
    // because of closing_.
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = result->get_future();
    post([result, target = url_or_path] {
        GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
        result->set_value(open_with_default_handler(target, G_APP_LAUNCH_CONTEXT(launch)));
        g_object_unref(launch);
    });
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (closing_) return std::string("il programma si sta chiudendo");
    return answer.get();
}

std::string GtkHost::system_language() {
    return platform::preferred_ui_language(platform::process_environment());
}

bool GtkHost::stop_runtime() {
    // The first caller does the work; a concurrent one blocks here until it is finished, and later
    // ones get the same stored answer.
    std::call_once(stop_once_, [this] {
        closing_ = true;
        runtime_.stop();
        auto joined = std::make_shared<std::promise<void>>();
        auto done = joined->get_future();
        // The join itself has no time-out, so a helper thread does it and only the wait is
        // bounded. After a false answer that thread may still be using runtime_.
        std::thread([this, joined] {
            runtime_.join();
            joined->set_value();
        }).detach();
        stopped_in_time_ = done.wait_for(kStopBound) == std::future_status::ready;
    });
    return stopped_in_time_;
}

void GtkHost::exit(int code) {
    // Only the first request counts: exit(0) followed by exit(3) ends with 0.
    if (exit_requested_.exchange(true)) return;
    exit_code_ = code;
    closing_ = true;
    // Called from the quit command's own task: the pools are stopped from another thread so
    // that this task can answer and end first.
    std::thread([this, code] {
        // _exit runs no destructors or atexit handlers, which is why the stdio buffers are flushed
        // by hand before it.
        if (!stop_runtime()) {
            // A task is still running: end without touching the state it may be using.
            std::fflush(nullptr);
            ::_exit(code);
        }
        post([this] {
            if (app_) g_application_quit(G_APPLICATION(app_));
        });
    }).detach();
}

}  // namespace tidemoor::host
