// The desktop program: core start-up, then one GTK window whose webview shows the embedded
// page, until the window is closed or the page asks to quit.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/app_window.hpp"
#include "host/gtk_host.hpp"
#include "host/window_config.hpp"
#include "lib/fault.hpp"
#include "lib/startup.hpp"
#include "platform/memory.hpp"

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

}  // namespace

int main() {
    platform::bound_allocator();
    // The portable decision is the first use of the folder rules, and is kept for the process.
    const paths::Paths& paths = paths::process_paths();
    std::optional<std::filesystem::path> portable_base = paths.portable_dir();

    // One-time copy, data folder, library database: failures are kept for startup_info.
    CoreStart start = open_library(paths);
    net::HttpClient client = build_http_client_or_die();

    Runtime runtime;
    host::GtkHost gtk_host(runtime);
    auto state = std::make_unique<AppState>(std::move(start.slot), std::move(client), start.db_file,
                                            paths, gtk_host, runtime);

    if (!gtk_init_check()) fault(std::string(kStartFailure) + ": nessun display disponibile");
    host::register_app_scheme();

    GtkApplication* app = gtk_application_new(host::kApplicationId, G_APPLICATION_NON_UNIQUE);
    Setup setup{gtk_host, *state, portable_base};
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &setup);
    // The program takes no options of its own, so GApplication sees none.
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
