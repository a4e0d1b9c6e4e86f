#pragma once
// A whole core on a temporary data folder, with the program's own pool sizes, for the
// benchmarks that send commands through the dispatcher as the page does; and the percentile
// they print.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/startup.hpp"
#include "state/app_state.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

struct BenchCore {
    // `who` names the benchmark in the message of a failed start.
    explicit BenchCore(const char* who) {
        using namespace tidemoor;
        env.vars["LOCALAPPDATA"] = (dir.path() / "appdata").string();
        env.vars["HOME"] = (dir.path() / "home").string();
        paths = std::make_unique<paths::Paths>(env);
        auto start = open_library(*paths);
        auto client = net::HttpClient::build();
        std::string failure = client ? std::string() : client.error();
        if (auto* text = std::get_if<std::string>(&start.slot)) failure = *text;
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", who, failure.c_str());
            std::exit(1);
        }
        state = std::make_unique<AppState>(std::move(start.slot), std::move(*client), start.db_file,
                                           *paths, host, runtime);
    }
    // Waits for every task, then ends the core.
    ~BenchCore() {
        runtime.join();
        state.reset();
    }

    tidemoor::testing::TempDir dir;
    tidemoor::platform::FakeEnvironment env;
    std::unique_ptr<tidemoor::paths::Paths> paths;
    tidemoor::testing::RecordingHost host;
    tidemoor::Runtime runtime;  // the program's own pool sizes
    std::unique_ptr<tidemoor::AppState> state;
};

// Sends one command through the dispatcher, as the page does, and waits for its answer.
inline std::pair<bool, std::string> call(tidemoor::AppState& state, const std::string& name,
                                         const tidemoor::json& args) {
    std::promise<std::pair<bool, std::string>> answer;
    auto done = answer.get_future();
    tidemoor::dispatch(state, name, args.dump(), [&answer](bool ok, std::string text) {
        answer.set_value({ok, std::move(text)});
    });
    return done.get();
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}
