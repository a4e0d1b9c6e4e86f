#pragma once
// The icon search of one feed after a successful refresh: the site page, its icon links, the
// "/favicon.ico" fall-backs, the store into feed_icons and the "feed-icon" event.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "net/download_slots.hpp"
#include "net/http_client.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::favicon {

struct FetchedResource {
    std::string final_url;     // after redirects
    std::string content_type;  // ASCII lower case; empty when missing or not printable
    std::string body;
};

struct FoundIcon {
    std::string mime;  // an accepted image type
    std::string bytes;
};

// A GET with a total time-out whose decoded body may hold at most `limit` bytes (checked
// while it streams in; a larger one is "file troppo grande"). With `slots`, it waits for one
// of them at the low rank first.
std::expected<FetchedResource, std::string> fetch_limited(
    const net::HttpClient& client, const std::string& address, size_t limit,
    std::chrono::milliseconds timeout = std::chrono::seconds(10),
    const std::atomic<bool>* cancel = nullptr, net::DownloadSlots* slots = nullptr);

// Nothing to do (the feed has an icon row, even an empty one), or the feed's site address.
std::expected<std::optional<std::string>, std::string> load_favicon_target(AppState& state,
                                                                           int64_t feed_id);

// Stores the icon, or without one the empty row that stops later searches.
std::expected<void, std::string> store_feed_icon(AppState& state, int64_t feed_id,
                                                 const std::optional<FoundIcon>& icon);

// "feed-icon" {feedId, icon}; a failure to emit is ignored.
void emit_feed_icon(AppState& state, int64_t feed_id, const std::string& data_url);

// The whole search; silent on every failure. Runs on the calling thread, which may block.
// Each of its requests waits for one of the refresh's download slots, after every feed
// download that waits for one. A cancel of the refresh run ends it at once (a request in
// flight or waiting included), storing nothing, so the next refresh searches again.
void refresh_feed_icon(AppState& state, int64_t feed_id, const std::string& feed_url);

}  // namespace tidemoor::favicon
