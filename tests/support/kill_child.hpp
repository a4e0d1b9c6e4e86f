#pragma once
// Runs this test binary again as a child that works until it is killed with SIGKILL. The child
// is told what to do by environment variables, read by a test file's static initializer before
// gtest's main starts.
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "paths/data_dir.hpp"
#include "platform/env.hpp"
#include "state/app_state.hpp"
#include "state/runtime.hpp"
#include "support/recording_host.hpp"

namespace tidemoor::testing {

// The library file of a ChildCore on `root`.
inline std::filesystem::path child_library(const std::filesystem::path& root) {
    return root / "appdata" / "Varnholt" / "Tidemoor" / "feed_nook.db";
}

// A core on the library under `root`/appdata, as a child process runs it until it is killed.
struct ChildCore {
    explicit ChildCore(const std::filesystem::path& root);
    platform::FakeEnvironment env;
    paths::Paths paths{env};
    Runtime runtime{1, 1};
    RecordingHost host;
    std::unique_ptr<AppState> state;
};

// Starts the child with `vars` added to the environment, waits for its "ready\n" on standard
// output, lets it work for 1 to `max_ms` milliseconds and kills it; checks (gtest) that the
// kill ended it.
void start_and_kill(const std::vector<std::pair<std::string, std::string>>& vars, std::mt19937& rng,
                    int max_ms = 120);

// What the child writes once it is ready to be killed.
void announce_ready();

}  // namespace tidemoor::testing
