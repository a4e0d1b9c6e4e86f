// The desktop program: its options, core start-up, then one GTK window whose webview shows the
// embedded page, until the window is closed or the page asks to quit. One process serves a
// data folder: a second start on the same folder hands its activation to the first and ends.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>

#include "host/app_window.hpp"
#include "host/gtk_host.hpp"
#include "host/window_config.hpp"
#include "lib/command_line.hpp"
#include "lib/fault.hpp"
#include "lib/startup.hpp"
#include "paths/instance.hpp"
#include "platform/memory.hpp"
#include "repo/db.hpp"

namespace {

using namespace tidemoor;

constexpr const char* kStartFailure = "errore durante l'avvio di Tidemoor";

struct Setup {
    host::GtkHost& host;
    AppState& state;
    std::optional<std::filesystem::path> portable_base;
    GtkWindow* window = nullptr;
};

// Every window shows the program's icon. The compiled-in copy is found also when the program
// runs uninstalled; one the icon theme cannot load leaves the window without an icon.
void set_default_icon() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display),
                                     host::kIconResourcePath);
    gtk_window_set_default_icon_name(host::kApplicationId);
}

// The first activation builds the window; a later one (a second start on the same data
// folder, relayed over the session bus) brings it to the front.
void on_activate(GtkApplication* app, gpointer data) {
    auto* setup = static_cast<Setup*>(data);
    if (setup->window) {
        gtk_window_present(setup->window);
        return;
    }
    set_default_icon();
    auto window = host::create_main_window(app, setup->host, setup->state, host::kMainWindow,
                                           setup->portable_base);
    if (!window) fault(std::string(kStartFailure) + ": " + window.error());
    setup->window = *window;
}

// Answers the options that need no window; nullopt when the program should start.
std::optional<int> answer_command_line(int argc, char** argv) {
    CliRequest request = parse_command_line(std::span<char* const>(argv + 1, argc - 1));
    switch (request.action) {
        case CliAction::Run:
            return std::nullopt;
        case CliAction::Help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case CliAction::Version:
            std::fputs(version_text().c_str(), stdout);
            return 0;
        case CliAction::Error:
            std::fprintf(stderr, "tidemoor: unknown option '%s'\n%s", request.bad.c_str(),
                         usage_text().c_str());
            return kExitUsage;
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = answer_command_line(argc, argv)) return *code;
    platform::bound_allocator();
    repo::configure_sqlite();
    // The portable decision is the first use of the folder rules, and is kept for the process.
    const paths::Paths& paths = paths::process_paths();
    std::optional<std::filesystem::path> portable_base = paths.portable_dir();

    // Nothing is created on disk before it is known that a window can be shown.
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s: nessun display disponibile\n", kStartFailure);
        return kExitNoDisplay;
    }

    // The one-time copy may bring the config.ini that names the data folder, and with it the
    // instance this start belongs to.
    if (!paths.is_portable()) paths.migrate_legacy_folder();
    std::string app_id = paths::application_id(paths);
    GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    // Without a session bus this registers nothing and the program runs on its own.
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        std::fprintf(stderr, "%s: %s\n", kStartFailure, error ? error->message : "");
        g_clear_error(&error);
        g_object_unref(app);
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(app))) {
        // Another process has this library open: it raises its window, this one ends.
        int status = g_application_run(G_APPLICATION(app), 0, nullptr);
        g_object_unref(app);
        return status;
    }

    // One-time copy done above, data folder, library database: failures are kept for
    // startup_info.
    CoreStart start = open_library(paths, LegacyCopy::AlreadyRun);
    net::HttpClient client = build_http_client_or_die();

    Runtime runtime;
    host::GtkHost gtk_host(runtime);
    auto state = std::make_unique<AppState>(std::move(start.slot), std::move(client), start.db_file,
                                            paths, gtk_host, runtime);
    host::register_app_scheme();

    Setup setup{gtk_host, *state, portable_base};
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &setup);
    // The options were answered above; GApplication sees none.
    int status = g_application_run(G_APPLICATION(app), 0, nullptr);

    // No command task may still use the state when it goes away.
    int code = gtk_host.exit_requested() ? gtk_host.exit_code() : status;
    if (!gtk_host.stop_runtime()) {
        std::fflush(nullptr);
        ::_exit(code);
    }
    state.reset();
    g_object_unref(app);
    return code;
}
