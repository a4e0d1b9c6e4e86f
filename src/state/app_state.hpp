#pragma once
// The one shared state of the process, reached by every command handler.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/download_slots.hpp"
#include "net/http_client.hpp"
#include "net/timeouts.hpp"
#include "paths/data_dir.hpp"
#include "repo/db.hpp"
#include "repo/removed_entry.hpp"
#include "state/host.hpp"
#include "state/refresh_writer.hpp"
#include "state/runtime.hpp"
#include "state/search_connections.hpp"
#include "state/search_threads.hpp"
#include "update/settings.hpp"
#include "youtube/video_service.hpp"

namespace tidemoor {

// A value behind a mutex of its own; reached only through `with`.
template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

  private:
    std::mutex mutex_;
    T value_;
};

// The shared connection, or the text of the failure with which opening it failed.
using DbSlot = std::variant<repo::Db, std::string>;

// A refresh run's downloads in flight at most (AppState::refresh_slots).
inline constexpr size_t kRefreshDownloads = 4;

struct AppState {
    Guarded<DbSlot> database;
    net::HttpClient http_client;
    std::shared_ptr<std::atomic<bool>> refresh_cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> refresh_running{false};
    std::atomic<uint64_t> search_generation{0};
    Guarded<std::optional<sqlite3*>> search_interrupt;  // handle of the search in flight
    Guarded<std::vector<repo::RemovedEntry>> undo_buffer;

    // The library file that start-up opened: job connections open this same file.
    std::filesystem::path db_file;
    // The idle reading connections of searches, on db_file; shared with the search threads,
    // whose last tasks may end after the state.
    std::shared_ptr<SearchConnections> search_connections;
    // The library work of a refresh run's jobs, on db_file (see refresh_writer.hpp).
    RefreshWriter refresh_writer;
    // A refresh run's downloads in flight, at most four: its feeds hold one each (download,
    // parsing and store) and are served before the requests of its icon searches.
    net::DownloadSlots refresh_slots{kRefreshDownloads};
    const paths::Paths& paths;
    Host& host;
    Runtime& runtime;
    // Per-request time-outs of the network code (tests shrink them).
    net::Timeouts timeouts;
    // The largest medium save_media writes (tests shrink it).
    uint64_t max_media = uint64_t{1} << 30;
    // The video service's site, short domain and API instances (the test host points them
    // at loopback servers).
    youtube::VideoService video_service;
    // The update server and the keys that may sign a package (the test host replaces them).
    update::UpdateSettings update = update::built_in_update_settings();

    AppState(DbSlot slot, net::HttpClient client, std::filesystem::path db_file,
             const paths::Paths& paths, Host& host, Runtime& runtime)
        : database(std::move(slot)),
          http_client(std::move(client)),
          db_file(std::move(db_file)),
          search_connections(
              std::make_shared<SearchConnections>(this->db_file, SearchThreads::process_count())),
          refresh_writer(this->db_file),
          paths(paths),
          host(host),
          runtime(runtime) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // The library's last connection to close may end its log: none waits in the pool.
    ~AppState() { search_connections->close(); }

    // A connection of its own for a blocking job, on the file opened at start-up; the file
    // is never created here.
    repo::DbResult<repo::Db> open_job_connection() const { return repo::open_existing_db(db_file); }
};

}  // namespace tidemoor
