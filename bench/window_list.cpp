// The article list in the program's own window (its webview, page scheme and bridge through
// the WebKit message handler) on an existing library, on whatever display is set: page-list.mjs
// runs it under Xvfb beside its Chromium figures. Prints, as that benchmark does for Chromium,
// load_articles through the bridge alone and the time from choosing "All Feeds" to the first
// rows painted and to the whole list in place, then closes the window.
//
//   bench_window_list DATA_DIR [ROUNDS]   DATA_DIR as the test host's --data-dir (default 3)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/app_window.hpp"
#include "host/gtk_host.hpp"
#include "host/window_config.hpp"
#include "lib/startup.hpp"
#include "platform/env.hpp"
#include "platform/memory.hpp"
#include "repo/db.hpp"

namespace {

using namespace tidemoor;

// The page is ready once its tree shows All Feeds and its strings are applied.
constexpr const char* kReady =
    "return !!document.querySelector('#feed-tree li.tn.all') &&"
    " !document.documentElement.classList.contains('loading');";

// The same command as the list of All Feeds, through the bridge alone.
constexpr const char* kBridgeAlone =
    "const t = performance.now();"
    "await window.tidemoorHost.core.invoke('load_articles', {scope: 'all', id: null, query: null});"
    "return performance.now() - t;";

// From a press on a tree node to the frame after the list's first rows were drawn, and to the
// frame after the whole list was in place (the list is marked busy until then), answered as
// "FIRST WHOLE"; the selector is the argument `node`.
constexpr const char* kChoose =
    "const body = document.getElementById('article-rows');"
    "const sc = document.getElementById('table-scroll');"
    "const li = document.querySelector(node);"
    "return await new Promise((resolve) => {"
    "  let start = 0;"
    "  let first = 0;"
    "  const whole = () => {"
    "    if (sc.hasAttribute('aria-busy')) return requestAnimationFrame(whole);"
    "    requestAnimationFrame(() => resolve(first + ' ' + (performance.now() - start)));"
    "  };"
    "  const mo = new MutationObserver(() => {"
    "    if (!start || !body.querySelector('tr[data-id]')) return;"
    "    mo.disconnect();"
    "    requestAnimationFrame(() => requestAnimationFrame(() => {"
    "      first = performance.now() - start;"
    "      whole();"
    "    }));"
    "  });"
    "  mo.observe(body, { childList: true });"
    "  start = performance.now();"
    "  li.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));"
    "});";

struct Bench {
    host::GtkHost& host;
    AppState& state;
    int rounds = 3;
    GtkApplication* app = nullptr;
    WebKitWebView* view = nullptr;
    int round = 0;
    int status = 1;
};

void fail(Bench& b, const std::string& what) {
    std::fprintf(stderr, "bench_window_list: %s\n", what.c_str());
    b.status = 1;
    g_application_quit(G_APPLICATION(b.app));
}

// A script's answer: a number, a boolean (1 or 0), or a text of two numbers (`second` then
// holds the other one; else it is 0).
using Then = void (*)(Bench&, double first, double second);

struct Call {
    Bench* bench;
    Then then;
};

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (!value) {
        fail(*call->bench, std::string("script: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        return;
    }
    double number = 0, second = 0;
    if (jsc_value_is_boolean(value)) {
        number = jsc_value_to_boolean(value) ? 1 : 0;
    } else if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        std::sscanf(text, "%lf %lf", &number, &second);
        g_free(text);
    } else {
        number = jsc_value_to_double(value);
    }
    g_object_unref(value);
    call->then(*call->bench, number, second);
}

// Runs the body of an async function in the page with `node` as its one argument.
void run(Bench& b, const char* body, const char* node, Then then) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "node", g_variant_new_string(node));
    webkit_web_view_call_async_javascript_function(b.view, body, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, on_answer,
                                                   new Call{&b, then});
}

void choose_all(Bench& b);

void after_all(Bench& b, double first, double whole) {
    std::printf(
        "window: All Feeds -> first rows painted: %.0f ms, whole list in place: %.0f ms (round "
        "%d)\n",
        first, whole, b.round + 1);
    std::fflush(stdout);
    if (++b.round < b.rounds) {
        // Another node first, so that All Feeds is chosen afresh.
        run(b, kChoose, "#feed-tree li.tn[data-type=\"category\"]",
            [](Bench& b, double, double) { choose_all(b); });
        return;
    }
    b.status = 0;
    g_application_quit(G_APPLICATION(b.app));
}

void choose_all(Bench& b) {
    run(b, kChoose, "#feed-tree li.tn.all", after_all);
}

void bridge_round(Bench& b, double ms, double) {
    std::printf("window: load_articles through the bridge alone: %.0f ms\n", ms);
    std::fflush(stdout);
    if (++b.round < b.rounds) return run(b, kBridgeAlone, "", bridge_round);
    b.round = 0;
    choose_all(b);
}

void poll_ready(Bench& b, double ready, double) {
    if (ready != 0) return run(b, kBridgeAlone, "", bridge_round);
    g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
            run(*static_cast<Bench*>(p), kReady, "", poll_ready);
            return G_SOURCE_REMOVE;
        },
        &b);
}

void on_activate(GtkApplication* app, gpointer data) {
    auto& b = *static_cast<Bench*>(data);
    auto window = host::create_main_window(app, b.host, b.state, host::kMainWindow, std::nullopt);
    if (!window) return fail(b, window.error());
    b.view = WEBKIT_WEB_VIEW(gtk_window_get_child(*window));
    poll_ready(b, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::bound_allocator();  // as the window's main does
    repo::configure_sqlite();     // as the window's main does
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window_list DATA_DIR [ROUNDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    platform::FakeEnvironment env;
    env.vars["LOCALAPPDATA"] = dir;
    env.vars["HOME"] = dir + "/home";
    paths::Paths paths(env);
    CoreStart start = open_library(paths);
    if (auto* failure = std::get_if<std::string>(&start.slot)) {
        std::fprintf(stderr, "bench_window_list: %s\n", failure->c_str());
        return 1;
    }
    net::HttpClient client = build_http_client_or_die();
    Runtime runtime;
    host::GtkHost gtk_host(runtime);
    auto state = std::make_unique<AppState>(std::move(start.slot), std::move(client), start.db_file,
                                            paths, gtk_host, runtime);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "bench_window_list: no display\n");
        return 1;
    }
    host::register_app_scheme();
    GtkApplication* app = gtk_application_new(host::kApplicationId, G_APPLICATION_NON_UNIQUE);
    Bench bench{gtk_host, *state};
    bench.app = app;
    if (argc > 2) bench.rounds = std::max(1, std::atoi(argv[2]));
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &bench);
    g_application_run(G_APPLICATION(app), 0, nullptr);
    if (!gtk_host.stop_runtime()) {
        std::fflush(nullptr);
        ::_exit(bench.status);
    }
    state.reset();
    g_object_unref(app);
    return bench.status;
}
