#pragma once
// A complete core on a temporary data folder: paths, library, client, runtime and a
// recording host, for command-level tests.
#include <functional>
#include <memory>

#include "lib/dispatch.hpp"
#include "state/app_state.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

namespace tidemoor::testing {

class TestApp {
  public:
    TestApp();
    // `prepare` runs on the temporary folder before start-up opens the library, so a test can
    // arrange what start-up finds (for example a file that is not a database).
    // With `portable`, the process counts as portable with "<root>/portable" as its base.
    explicit TestApp(const std::function<void(const std::filesystem::path& root)>& prepare,
                     bool portable = false);
    ~TestApp();

    // The folder where start-up looks for the library when nothing is configured.
    std::filesystem::path default_data_dir() const;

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
