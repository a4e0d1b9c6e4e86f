#pragma once
// The program's log: one line per event on standard error, "tidemoor: " and the text, for a
// user or developer to learn why something answered as it did (a desktop program started from
// a menu has its standard error in the session's journal). Tests take the lines instead.
#include <functional>
#include <string_view>

namespace tidemoor::platform {

// Writes one line (the prefix, the text, a line feed) in one write.
void log_line(std::string_view text);

// Where the lines go instead of standard error (an empty sink: standard error again); answers
// the sink it replaces. The sink gets the text without prefix and line feed.
using LogSink = std::function<void(std::string_view text)>;
LogSink set_log_sink(LogSink sink);

}  // namespace tidemoor::platform
