#pragma once
// Where the program looks for its updates and which keys may sign them: build settings that
// the test host can replace.
#include <string>
#include <vector>

namespace tidemoor::update {

struct UpdateSettings {
    // "https://" and the update server's host (a port allowed); the path is fixed.
    std::string base;
    // Public keys allowed to sign a downloaded package: the base64 line of a minisign key.
    std::vector<std::string> public_keys;
};

// The values the program was built with.
UpdateSettings built_in_update_settings();

}  // namespace tidemoor::update
