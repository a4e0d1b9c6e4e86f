#pragma once
// Finding the feeds of a web site: the feed links its page announces, else the well-known
// feed and sitemap paths of its root, probed together; a video channel is resolved instead.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace tidemoor {
struct AppState;
}

namespace tidemoor::fetch {

// Decoded bytes read at most from the scanned page and from one probe.
inline constexpr size_t kDiscoverLimit = 8u << 20;

// Probed in parallel; the answer keeps this order.
inline constexpr std::array<std::string_view, 20> kProbePaths = {
    "/feed",
    "/feed.xml",
    "/feed.rss",
    "/feed/rss",
    "/rss",
    "/rss.xml",
    "/rss/feed.xml",
    "/atom.xml",
    "/atom",
    "/feeds/posts/default",
    "/index.xml",
    "/blog/feed",
    "/news/feed",
    "/wp-json/wp/v2/posts",
    "/sitemap.xml",
    "/sitemap_index.xml",
    "/sitemap_posts.xml",
    "/main-sitemap.xsl",
    "/sitemap-posts.xml",
    "/news-sitemap.xml",
};

struct DiscoveredFeed {
    std::string url;  // absolute; empty only for "youtube_failed"
    std::string label;
    std::string kind;  // html, feed, sitemap, youtube, youtube_failed
    bool operator==(const DiscoveredFeed&) const = default;
};

// "&amp;" first, then "&quot;", "&#39;", "&lt;" and "&gt;", each over the previous result.
std::string unescape_html_attr(std::string_view s);

// The feeds a page announces with <link type="application/rss+xml|atom+xml" href=...>, in
// document order, each address once, joined onto the site root; only http and https.
std::vector<DiscoveredFeed> scan_feed_links(std::string_view page, const std::string& root_url);

// One well-known path on the root: a sitemap path that answers 200, or a feed path whose 200
// answer reads as a feed. Otherwise nothing, and `why`, when given, receives the reason.
std::optional<DiscoveredFeed> probe_candidate(const net::HttpClient& client,
                                              const std::string& root, std::string_view path,
                                              std::chrono::milliseconds timeout,
                                              std::string* why = nullptr);

// Never fails: an unusable address gives the empty list.
std::vector<DiscoveredFeed> discover_feeds(AppState& state, std::string_view url);

}  // namespace tidemoor::fetch
