// Loaded by WebKit into its web process. The page's bridge reaches the window through one
// function that this module gives to the main frame of the page's own origin, in the page's
// own script world, and to nothing else: frames inside articles, of any origin, get no
// channel to the window at all (a script message handler would be offered to every frame).
#include <webkit/webkit-web-process-extension.h>

#include "host/window_config.hpp"
#include "lib/bridge_js.hpp"

namespace {

using namespace tidemoor;

WebKitWebProcessExtension* g_extension = nullptr;

bool is_page_frame(WebKitFrame* frame) {
    return frame && webkit_frame_is_main_frame(frame) &&
           host::is_app_uri(webkit_frame_get_uri(frame));
}

// Hands the window's reply envelope, or nothing when there is none, to the page's callback.
void answer(JSCValue* done, const char* envelope) {
    JSCValue* result = envelope
                           ? jsc_value_function_call(done, G_TYPE_STRING, envelope, G_TYPE_NONE)
                           : jsc_value_function_call(done, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(done);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<JSCValue*>(data);
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    const char* envelope = nullptr;
    if (reply) {
        GVariant* params = webkit_user_message_get_parameters(reply);
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
            envelope = g_variant_get_string(params, nullptr);
    }
    answer(done, envelope);
    if (reply) g_object_unref(reply);
}

// post(text, done): sends one bridge message to the window; done(reply envelope) follows.
void post(const char* text, JSCValue* done, gpointer data) {
    if (!JSC_IS_VALUE(done) || !jsc_value_is_function(done)) return;
    g_object_ref(done);
    const guint64 page_id = *static_cast<guint64*>(data);
    WebKitWebPage* page =
        g_extension ? webkit_web_process_extension_get_page(g_extension, page_id) : nullptr;
    // The main frame may have been sent elsewhere since the function was given.
    if (!page || !text || !host::is_app_uri(webkit_web_page_get_uri(page))) {
        answer(done, nullptr);
        return;
    }
    WebKitUserMessage* message =
        webkit_user_message_new(bridge::kCallMessage, g_variant_new_string(text));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, done);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (world != webkit_script_world_get_default() || !is_page_frame(frame)) return;
    JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    JSCValue* fn = jsc_value_new_function(js, bridge::kNativePost, G_CALLBACK(post), page_id,
                                          g_free, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    // Configurable, so that the bridge script can take it away before the page's scripts run.
    JSCValue* global = jsc_context_get_global_object(js);
    jsc_value_object_define_property_data(global, bridge::kNativePost,
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
    g_object_unref(global);
    g_object_unref(fn);
    g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
