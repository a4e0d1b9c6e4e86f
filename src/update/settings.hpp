#pragma once
// Where the program looks for its updates, which keys may sign them and what it takes: build
// settings that the test host can replace.
#include <cstdint>
#include <string>
#include <vector>

namespace tidemoor::update {

struct UpdateSettings {
    // "https://" and the update server's host (a port allowed); the path is fixed.
    std::string base;
    // Public keys allowed to sign a downloaded package: the base64 line of a minisign key.
    std::vector<std::string> public_keys;
    // The version running now: only a later one is installed.
    std::string running_version = TIDEMOOR_VERSION;
    // The largest package downloaded, announced or not.
    uint64_t max_package = uint64_t{1} << 30;
};

// The values the program was built with.
UpdateSettings built_in_update_settings();

}  // namespace tidemoor::update
