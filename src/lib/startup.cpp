#include "lib/startup.hpp"

#include "lib/cmd_system.hpp"
#include "lib/fault.hpp"
#include "platform/files.hpp"

namespace tidemoor {

namespace fs = std::filesystem;

CoreStart open_library(const paths::Paths& paths, LegacyCopy legacy_copy) {
    if (legacy_copy == LegacyCopy::Run && !paths.is_portable()) paths.migrate_legacy_folder();
    fs::path file = repo::db_path(paths);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return {std::string("impossibile creare la cartella dati: ") + ec.message(), file};
    // Copies and rewrites of a process killed midway would otherwise stay for good, a whole
    // library's size each; those another running instance is writing stay.
    platform::remove_stale_temps(file.parent_path(), {repo::kDbFileName, paths::kConfigIni});
    if (paths.base_dir() != file.parent_path())
        platform::remove_stale_temps(paths.base_dir(), {paths::kConfigIni});
    // Saved media and exported or moved library copies whose writer was killed, wherever the
    // user chose to put them.
    platform::remove_abandoned_temps(file.parent_path() / cmd::kSavesRegistry);
    auto db = repo::open_db(file);
    if (!db) return {file.string() + ": " + db.error().message, file};
    if (auto r = repo::init_schema(*db); !r) {
        db->close();
        return {file.string() + ": " + r.error().message, file};
    }
    return {std::move(*db), file};
}

net::HttpClient build_http_client_or_die(net::ClientSettings settings) {
    auto client = net::HttpClient::build(std::move(settings));
    if (!client) fault("client HTTP: " + client.error());
    return std::move(*client);
}

}  // namespace tidemoor
