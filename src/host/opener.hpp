#pragma once
// Opens an address or a file with the desktop's default handler for its scheme or type (GIO
// starts the handler itself: no shell, and the file is never run).
#include <gio/gio.h>

#include <optional>
#include <string>

namespace tidemoor::host {

// `target` is an absolute path or an address. The error's text, or nothing on success.
std::optional<std::string> open_with_default_handler(const std::string& target,
                                                     GAppLaunchContext* context);

}  // namespace tidemoor::host
