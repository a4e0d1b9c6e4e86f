#pragma once
// Checking an address before it is added: one download, classified as a feed, a video
// channel, a sitemap or sitemap index, something unreadable, or a network failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

// Decoded bytes read at most from a verified address (and a resolved channel's feed).
inline constexpr size_t kVerifyLimit = 32u << 20;

struct FeedCheck {
    std::string
        status;  // valid, invalid, network, sitemap, sitemap_invalid, youtube, youtube_failed
    std::string title;
    uint64_t count = 0;
    std::string message;            // the client's error text, only for "network"
    std::string feed_type = "rss";  // "sitemap" only for the status "sitemap"
    std::string resolved_url;       // the channel's feed, only for "youtube"
    bool operator==(const FeedCheck&) const = default;
};

FeedCheck new_feed_check(std::string status);

struct FetchedBytes {
    std::string body;
    std::string content_type;  // ASCII lower case; empty when missing or not printable
};

// A GET with a total time-out; a send failure, a status of 400..599, a body failure or a body
// over `limit` decoded bytes is the error's text.
std::expected<FetchedBytes, std::string> fetch_bytes(const net::HttpClient& client,
                                                     const std::string& address,
                                                     std::chrono::milliseconds timeout,
                                                     size_t limit = kVerifyLimit);

struct FeedSummary {
    std::string title;   // trimmed, possibly empty
    uint64_t count = 0;  // every entry of the document
};

// The feed's title and entry count; nothing for a body the parser cannot read, or for a
// document with neither a title nor entries.
std::optional<FeedSummary> parse_feed_summary(std::string_view bytes,
                                              std::string_view content_type = {});

// Never fails: every outcome is a status.
FeedCheck verify_feed(AppState& state, std::string_view url);

}  // namespace tidemoor::fetch
