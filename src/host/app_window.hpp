#pragma once
// The main window: webview, the page's own scheme, the bridge and the navigation rules.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "host/gtk_host.hpp"
#include "host/window_config.hpp"
#include "state/app_state.hpp"

namespace tidemoor::host {

// Answers the page's requests from the asset table; registered once per process, before the
// first webview is made.
void register_app_scheme();

// The setup step: creates the window from `entry`, titled for the portable mode, with the
// webview's data under `portable_base`/webview in portable mode. The error's text otherwise.
std::expected<GtkWindow*, std::string> create_main_window(
    GtkApplication* app, GtkHost& host, AppState& state, const WindowEntry& entry,
    const std::optional<std::filesystem::path>& portable_base);

}  // namespace tidemoor::host
