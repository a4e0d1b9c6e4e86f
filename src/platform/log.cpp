/*
 * Sends each log line to the installed sink or, without one, to standard error, with one mutex
 * guarding both the sink and its use.
 */
#include "platform/log.hpp"

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

namespace tidemoor::platform {

namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LogSink& sink() {
    static LogSink s;
    return s;
}

}  // namespace

void log_line(std::string_view text) {
    std::lock_guard lock(sink_mutex());
    // The sink runs with the mutex held, so it must not call log_line or set_log_sink.
    if (sink()) {
        sink()(text);
        return;
    }
    std::string line = "tidemoor: ";
    line += text;
    line += '\n';
    // One write, so lines of several threads never interleave.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

LogSink set_log_sink(LogSink replacement) {
    std::lock_guard lock(sink_mutex());
    return std::exchange(sink(), std::move(replacement));
}

}  // namespace tidemoor::platform
