#include "host/app_window.hpp"

#include <string_view>
#include <system_error>

#include "lib/assets.hpp"
#include "lib/bridge_js.hpp"
#include "lib/dispatch.hpp"
#include "platform/env.hpp"

#ifndef TIDEMOOR_DEVTOOLS
#define TIDEMOOR_DEVTOOLS 0
#endif

namespace tidemoor::host {

namespace {

namespace fs = std::filesystem;

// Everything the bridge handler needs. Made once and kept for the life of the process: WebKit
// may still deliver a message while the window is being torn down.
struct BridgeContext {
    AppState& state;
    GtkHost& host;
    WebKitWebView* view = nullptr;
    std::string secret;
    bool closed = false;  // the window is gone
};

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    static constexpr char kBody[] = "";
    GInputStream* stream = g_memory_input_stream_new_from_data(kBody, 0, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    if (!host || std::string_view(host) != kAppHost || g_uri_get_port(uri) != -1) {
        if (uri) g_uri_unref(uri);
        finish_status(request, 403, "Forbidden");
        return;
    }
    // The path as requested, without query or fragment, matched exactly.
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    auto content = assets::load(path);
    if (!content) {
        finish_status(request, 404, "Not Found");
        return;
    }
    std::string type = assets::content_type(path);
    std::string mime = type.substr(0, type.find(';'));
    auto size = static_cast<gint64>(content->size());
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    if (auto policy = assets::content_security_policy(path)) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(*policy).c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void send_reply(WebKitUserMessage* message, const std::string& envelope) {
    webkit_user_message_send_reply(
        message,
        webkit_user_message_new(bridge::kReplyMessage, g_variant_new_string(envelope.c_str())));
}

// One message of the page's bridge, from the web process module (web_extension/), which gives
// its channel to the main frame of the page's own origin only. Still dropped unless it carries
// the secret and the view shows the page's own document.
gboolean on_bridge_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kCallMessage) != 0) return FALSE;
    auto* ctx = static_cast<BridgeContext*>(data);
    GVariant* params = webkit_user_message_get_parameters(message);
    std::optional<bridge::Call> call;
    if (ctx->view && !ctx->closed && is_app_uri(webkit_web_view_get_uri(ctx->view)) && params &&
        g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        call = bridge::parse_message(g_variant_get_string(params, nullptr), ctx->secret);
    }
    if (!call) {
        send_reply(message, bridge::reply_envelope(false, R"("denied")"));
        return TRUE;
    }
    // Once the program is ending no new command starts.
    if (ctx->host.exit_requested()) {
        send_reply(message, bridge::reply_envelope(false, R"("il programma si sta chiudendo")"));
        return TRUE;
    }
    g_object_ref(message);
    GtkHost& host = ctx->host;
    // The reply comes from a worker thread; WebKit is answered on the main thread.
    dispatch(ctx->state, std::move(call->cmd), std::move(call->args_json),
             [&host, message](bool ok, std::string text) {
                 host.post([message, envelope = bridge::reply_envelope(ok, std::move(text))] {
                     send_reply(message, envelope);
                     g_object_unref(message);
                 });
             });
    return TRUE;
}

// The folder of the web process module (web_extension/): beside the program in the build tree
// and in portable copies, else where `make install` puts it relative to the program.
std::optional<fs::path> web_extension_dir() {
    auto exe = platform::process_environment().executable_path();
    if (!exe) return std::nullopt;
    const fs::path dir = exe->parent_path();
    for (const fs::path& candidate :
         {dir / "web-extensions", dir / TIDEMOOR_WEB_EXTENSION_RELDIR}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate / TIDEMOOR_WEB_EXTENSION_FILE, ec))
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

// Sub-frames (article embeds) may load web addresses; the main frame stays on the page.
bool allowed_navigation(const char* uri) {
    if (!uri) return false;
    if (is_app_uri(uri)) return true;
    std::string_view u(uri);
    for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:"})
        if (u.size() >= scheme.size() &&
            g_ascii_strncasecmp(uri, scheme.data(), scheme.size()) == 0)
            return true;
    return false;
}

// From a press until the pointer moves on, the view shows no tooltip: the page's answer for the
// element under the pointer can arrive after the press, and the button's tooltip would then show
// above the dialog the press opened. Once the pointer moves, the page knows what is under it.
struct TooltipGuard {
    bool quiet = false;
    double x = 0, y = 0;
};

void delete_tooltip_guard(gpointer p) {
    delete static_cast<TooltipGuard*>(p);
}

gboolean on_pointer_event(GtkEventControllerLegacy* controller, GdkEvent* ev, gpointer data) {
    auto* g = static_cast<TooltipGuard*>(data);
    double x = 0, y = 0;
    const GdkEventType type = gdk_event_get_event_type(ev);
    if (type == GDK_BUTTON_PRESS && gdk_event_get_position(ev, &x, &y)) {
        g->quiet = true;
        g->x = x;
        g->y = y;
        gtk_widget_trigger_tooltip_query(
            gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)));
    } else if (type == GDK_MOTION_NOTIFY && g->quiet && gdk_event_get_position(ev, &x, &y) &&
               (x != g->x || y != g->y)) {
        g->quiet = false;
    }
    return FALSE;
}

gboolean on_query_tooltip(GtkWidget* widget, int, int, gboolean, GtkTooltip*, gpointer data) {
    if (static_cast<TooltipGuard*>(data)->quiet)
        g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

// The menu key and Shift+F10 belong to the page, which opens the menu of the focused tree node
// or list row. GTK would answer them itself with a text menu of its own, before the page hears
// them; caught first here, they are handed to the page as the key press it would have seen.
gboolean on_menu_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                     gpointer data) {
    const auto mods = state & gtk_accelerator_get_default_mod_mask();
    const char* key = nullptr;
    if (keyval == GDK_KEY_Menu && mods == 0) key = "ContextMenu";
    if (keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK) key = "F10";
    if (key == nullptr) return FALSE;
    std::string script = std::string(
                             "(document.activeElement || document.body).dispatchEvent("
                             "new KeyboardEvent('keydown', {key: '") +
                         key + "', code: '" + key +
                         "', shiftKey: " + (mods == GDK_SHIFT_MASK ? "true" : "false") +
                         ", bubbles: true, cancelable: true}));";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!allowed_navigation(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
            // The page never frames itself (the preview is a srcdoc); a frame inside an
            // article that loads the page would show a copy of the program's window.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) {
                if (!is_app_uri(uri)) return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (!is_app_uri(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// An about: address commits in the main frame without a response to check, so the rule above
// cannot stop it: whatever document the main frame commits that is not the page's own is
// replaced by the page again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer page) {
    if (event != WEBKIT_LOAD_COMMITTED || is_app_uri(webkit_web_view_get_uri(view))) return;
    webkit_web_view_load_uri(view, static_cast<const char*>(page));
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* ctx = static_cast<BridgeContext*>(data);
    ctx->closed = true;
    ctx->view = nullptr;
    ctx->host.detach();
}

}  // namespace

void register_app_scheme() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, nullptr, nullptr);
    // Secure and CORS-enabled: module scripts, same-origin fetch and the clipboard need it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

std::expected<GtkWindow*, std::string> create_main_window(
    GtkApplication* app, GtkHost& host, AppState& state, const WindowEntry& entry,
    const std::optional<fs::path>& portable_base) {
    // Without the module the page would have no way to the program.
    auto extensions = web_extension_dir();
    if (!extensions)
        return std::unexpected(std::string("modulo del canale della pagina non trovato: ") +
                               TIDEMOOR_WEB_EXTENSION_FILE);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_web_process_extensions_directory(context, extensions->c_str());
    webkit_web_context_add_path_to_sandbox(context, extensions->c_str(), TRUE);

    WebKitNetworkSession* session = nullptr;
    if (portable_base) {
        fs::path data = *portable_base / "webview";
        fs::path cache = data / "cache";
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec) return std::unexpected(data.string() + ": " + ec.message());
        session = webkit_network_session_new(data.c_str(), cache.c_str());
    } else {
        session = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));
    }

    auto* ctx = new BridgeContext{state, host, nullptr, bridge::make_secret()};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge::bridge_script(bridge::webkit_transport(), ctx->secret, kAppOrigin);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TIDEMOOR_DEVTOOLS ? TRUE : FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                TIDEMOOR_DEVTOOLS ? TRUE : FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(session);
    ctx->view = view;

    GdkRGBA background{entry.background[0] / 255.0f, entry.background[1] / 255.0f,
                       entry.background[2] / 255.0f, 1.0f};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_bridge_message), ctx);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // No tooltip from a press until the pointer moves on (see TooltipGuard).
    auto* guard = new TooltipGuard{};
    g_object_set_data_full(G_OBJECT(view), "tidemoor-tooltip-guard", guard, delete_tooltip_guard);
    GtkEventController* pointer = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(pointer, GTK_PHASE_CAPTURE);
    g_signal_connect(pointer, "event", G_CALLBACK(on_pointer_event), guard);
    gtk_widget_add_controller(GTK_WIDGET(view), pointer);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), guard);

    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), window_title(portable_base.has_value()).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), entry.width, entry.height);
    gtk_widget_set_size_request(window, entry.min_width, entry.min_height);
    gtk_widget_set_name(window, entry.label);

    // The window's own background matches the page's, so nothing else shows first.
    GtkCssProvider* css = gtk_css_provider_new();
    char rule[96];
    g_snprintf(rule, sizeof rule, "window#%s { background-color: #%02x%02x%02x; }", entry.label,
               entry.background[0], entry.background[1], entry.background[2]);
    gtk_css_provider_load_from_data(css, rule, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(window),
                                               GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    GtkEventController* menu_keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(menu_keys, GTK_PHASE_CAPTURE);
    g_signal_connect(menu_keys, "key-pressed", G_CALLBACK(on_menu_key), view);
    gtk_widget_add_controller(window, menu_keys);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), ctx);
    host.attach(app, GTK_WINDOW(window), view);

    std::string page = std::string(kAppOrigin) + "/" + entry.page;
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load_changed), g_strdup(page.c_str()),
        [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
    webkit_web_view_load_uri(view, page.c_str());
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return GTK_WINDOW(window);
}

}  // namespace tidemoor::host
