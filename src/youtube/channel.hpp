#pragma once
// Turning the address of a video channel (by id, handle, /user/ or /c/ form) into the channel's
// feed address, with the channel's title when its page gives one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/timeouts.hpp"
#include "youtube/video_service.hpp"

namespace tidemoor::youtube {

// Decoded bytes read at most from a channel page and from one API answer.
inline constexpr size_t kPageLimit = 8u << 20;
inline constexpr size_t kApiLimit = 1u << 20;

struct ChannelFeed {
    std::string feed_url;
    std::string title;  // possibly empty
    bool operator==(const ChannelFeed&) const = default;
};

// Whether the text names the video service (main or short domain) anywhere.
bool is_youtube_url(const VideoService& service, std::string_view text);

// The channel id a page names: the fixed patterns in order (head metadata, canonical link,
// the embedded data's keys, feed and query forms), then a link on the main domain.
std::optional<std::string> find_channel_id(const VideoService& service, std::string_view page);

// The page's <title> without " - YouTube", "&amp;" read as "&", trimmed; empty without one.
std::string youtube_page_title(std::string_view page);

// A page of the service fetched as a browser would ask for it; nothing on any failure or a
// status outside 200..299.
std::optional<std::string> fetch_youtube_page(const net::HttpClient& client,
                                              const std::string& address,
                                              std::chrono::milliseconds timeout);

// The id in the address (no request), else the channel page and, for a handle form, its
// about page, else the alternative API instances by handle. Nothing when all of it failed;
// then `why`, when given, receives what each step met, for the log.
std::optional<ChannelFeed> resolve_youtube_channel(const net::HttpClient& client,
                                                   const VideoService& service,
                                                   const net::Timeouts& timeouts,
                                                   std::string_view address,
                                                   std::string* why = nullptr);

}  // namespace tidemoor::youtube
