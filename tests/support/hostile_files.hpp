#pragma once
// Files that a reader must refuse without waiting on them: named pipes, devices, sparse giants.
// A command that does wait is released by the test (a writer opens the pipe and goes), so a
// broken reader fails its test instead of holding the run.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/test_app.hpp"

namespace tidemoor::testing {

// Creates a named pipe (gtest failure when it cannot).
void make_fifo(const std::filesystem::path& path);
// A file of `bytes` that takes no room on disk.
void make_sparse(const std::filesystem::path& path, std::uintmax_t bytes);

// Opens the pipe for writing and closes it again: a reader waiting on it sees its end.
void release_fifo(const std::filesystem::path& fifo);

// Runs the command on a thread of its own. When it has not answered within a few seconds,
// records a failure and calls `unblock` (release_fifo, for example) until the answer comes.
CmdResult call_without_waiting(TestApp& app, std::string_view name, const json& args,
                               const std::function<void()>& unblock = {});

}  // namespace tidemoor::testing
