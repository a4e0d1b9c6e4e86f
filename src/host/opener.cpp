/*
 * Turns an absolute path into a file URI, passes other text on as it is, and hands the result to
 * GIO, returning the error's text on failure.
 */
#include "host/opener.hpp"

namespace tidemoor::host {

std::optional<std::string> open_with_default_handler(const std::string& target,
                                                     GAppLaunchContext* context) {
    std::string uri = target;
    GError* error = nullptr;
    if (!uri.empty() && uri.front() == '/') {
        char* u = g_filename_to_uri(target.c_str(), nullptr, &error);
        if (!u) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
        uri = u;
        g_free(u);
    }
    if (g_app_info_launch_default_for_uri(uri.c_str(), context, &error)) return std::nullopt;
    // The fixed text covers a failure for which GIO set no error.
    std::string text = error ? error->message : "apertura non riuscita";
    if (error) g_error_free(error);
    return text;
}

}  // namespace tidemoor::host
