#pragma once
// Start-up up to the window: data folder, library database, HTTP client.
#include <filesystem>

#include "state/app_state.hpp"

namespace tidemoor {

struct CoreStart {
    DbSlot slot;
    std::filesystem::path db_file;  // the path start-up opened (or tried to)
};

// Steps 1-5: portable decision, one-time copy, data folder, database and schema. Failures of
// the folder or the database are kept as the slot's text; start-up goes on. A caller that
// needed the copy's config.ini earlier (to know the data folder) has run it already.
enum class LegacyCopy { Run, AlreadyRun };
CoreStart open_library(const paths::Paths& paths, LegacyCopy legacy_copy = LegacyCopy::Run);

// Builds the HTTP client or ends the process with "client HTTP: ...".
net::HttpClient build_http_client_or_die(net::ClientSettings settings = {});

}  // namespace tidemoor
