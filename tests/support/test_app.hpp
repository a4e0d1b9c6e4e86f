#pragma once
// A complete core on a temporary data folder: paths, library, client, runtime and a
// recording host, for command-level tests.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/dispatch.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

namespace tidemoor::testing {

class TestApp {
public:
    TestApp();
    ~TestApp();

    AppState& state() { return *state_; }
    RecordingHost& host() { return host_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Runs a command synchronously; the answer's JSON, or the error value in `error`.
    CmdResult call(std::string_view name, const json& args = json::object());
    json call_ok(std::string_view name, const json& args = json::object());
    json call_err(std::string_view name, const json& args = json::object());

    // Direct SQL on the shared connection (under its lock) for arranging and checking.
    void exec(const std::string& sql);
    int64_t scalar(const std::string& sql);

private:
    TempDir dir_;
    platform::FakeEnvironment env_;
    std::unique_ptr<paths::Paths> paths_;
    RecordingHost host_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<AppState> state_;
};

}  // namespace tidemoor::testing
