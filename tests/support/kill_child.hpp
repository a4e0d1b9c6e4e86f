#pragma once
// Runs this test binary again as a child that works until it is killed with SIGKILL. The child
// is told what to do by environment variables, read by a test file's static initializer before
// gtest's main starts.
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tidemoor::testing {

// Starts the child with `vars` added to the environment, waits for its "ready\n" on standard
// output, lets it work for 1 to `max_ms` milliseconds and kills it; checks (gtest) that the
// kill ended it.
void start_and_kill(const std::vector<std::pair<std::string, std::string>>& vars,
                    std::mt19937& rng, int max_ms = 120);

// What the child writes once it is ready to be killed.
void announce_ready();

}  // namespace tidemoor::testing
