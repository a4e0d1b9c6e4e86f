/*
 * Classifies an address by what it serves and gives back a title and a count for it. verify_feed
 * sets the order: channel addresses are resolved first, the others are downloaded once and tried
 * as a sitemap, then as a feed. fetch_bytes and parse_feed_summary serve both that direct route
 * and the feed of a resolved channel. Failures travel up as an error text or an empty optional
 * until a step turns them into a status.
 */
#include "fetch/verify.hpp"

#include <variant>

#include "fetch/feed_parser.hpp"
#include "net/request.hpp"
#include "platform/log.hpp"
#include "sitemap/recognize.hpp"
#include "sitemap/sitemap.hpp"
#include "state/app_state.hpp"
#include "text/text.hpp"
#include "youtube/channel.hpp"

namespace tidemoor::fetch {

// The other fields keep their defaults: type "rss" and a count of 0 until a caller changes them.
FeedCheck new_feed_check(std::string status) {
    FeedCheck c;
    c.status = std::move(status);
    return c;
}

std::expected<FetchedBytes, std::string> fetch_bytes(const net::HttpClient& client,
                                                     const std::string& address,
                                                     std::chrono::milliseconds timeout,
                                                     size_t limit) {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = limit;
    auto r = net::fetch(client, address, options);
    if (!r) return std::unexpected(std::move(r.error().message));
    return FetchedBytes{std::move(r->body), std::move(r->content_type)};
}

std::optional<FeedSummary> parse_feed_summary(std::string_view bytes,
                                              std::string_view content_type) {
    // Only the count of the entries is needed: none is kept, whatever the body holds.
    ParseOptions options;
    options.max_entries = 1;
    options.content_type = std::string(content_type);
    auto feed = parse_feed(bytes, options);
    if (!feed) return std::nullopt;
    FeedSummary s;
    // Taken from entry_count, not from the kept entries, which max_entries limits to one: a feed
    // of 40 entries reports 40.
    s.count = feed->entry_count;
    // The dialog offers it as the new feed's title.
    if (feed->title) s.title = std::string(text::bounded_title(text::trim(*feed->title)));
    // Either one is enough: a titled feed without entries passes with a count of 0, an untitled
    // one with 3 entries passes with an empty title.
    if (s.count == 0 && s.title.empty()) return std::nullopt;
    return s;
}

namespace {

FeedCheck check_channel(AppState& state, std::string_view address) {
    std::string why;
    auto channel = youtube::resolve_youtube_channel(state.http_client, state.video_service,
                                                    state.timeouts, address, &why);
    if (!channel) {
        platform::log_line("verify_feed " + std::string(address) +
                           ": canale video non risolto: " + why);
        return new_feed_check("youtube_failed");
    }
    // Stays empty when the download or the parse fails. The channel still counts as found, with a
    // count of 0.
    std::optional<FeedSummary> summary;
    if (auto feed = fetch_bytes(state.http_client, channel->feed_url, state.timeouts.verify))
        summary = parse_feed_summary(feed->body, feed->content_type);
    FeedCheck c = new_feed_check("youtube");
    c.resolved_url = channel->feed_url;
    c.count = summary ? summary->count : 0;
    if (!channel->title.empty())
        c.title = channel->title;
    else if (summary && !summary->title.empty())
        c.title = summary->title;
    else
        c.title = "YouTube";
    return c;
}

FeedCheck check_sitemap(std::string_view body) {
    sitemap::SitemapDocument doc = sitemap::parse_sitemap(body);
    FeedCheck c = new_feed_check("sitemap");
    c.feed_type = std::string(sitemap::kFeedTypeSitemap);
    if (auto* set = std::get_if<sitemap::SitemapUrlset>(&doc)) {
        c.count = set->entries.size();
        c.title = "Sitemap (" + std::to_string(c.count) + " URL)";
        return c;
    }
    if (auto* index = std::get_if<sitemap::SitemapIndex>(&doc)) {
        c.count = index->children.size();
        c.title = "Sitemap Index (" + std::to_string(c.count) + " sitemap)";
        return c;
    }
    // Built anew instead of returning c, so an unreadable sitemap does not carry the "sitemap"
    // feed type.
    return new_feed_check("sitemap_invalid");
}

}  // namespace

FeedCheck verify_feed(AppState& state, std::string_view url) {
    const std::string address(text::trim(url));
    // An address that already holds "feeds/videos.xml" needs no resolving: it takes the ordinary
    // download path and can end as "valid".
    if (youtube::is_youtube_url(state.video_service, address) &&
        address.find("feeds/videos.xml") == std::string::npos)
        return check_channel(state, address);

    auto fetched = fetch_bytes(state.http_client, address, state.timeouts.verify);
    if (!fetched) {
        FeedCheck c = new_feed_check("network");
        c.message = std::move(fetched.error());
        return c;
    }
    // The body is tested before the address, so a sitemap served from a plain-looking address is
    // still recognized.
    const bool body_is_sitemap = sitemap::is_sitemap_body(fetched->body);
    if (body_is_sitemap) return check_sitemap(fetched->body);
    // An address that names a sitemap is never taken for a feed, whatever it serves.
    if (sitemap::is_sitemap_url(address)) return new_feed_check("sitemap_invalid");
    auto summary = parse_feed_summary(fetched->body, fetched->content_type);
    if (!summary) return new_feed_check("invalid");
    FeedCheck c = new_feed_check("valid");
    c.title = std::move(summary->title);
    c.count = summary->count;
    return c;
}

}  // namespace tidemoor::fetch
