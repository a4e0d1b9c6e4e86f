#pragma once
// Recognising a sitemap by its address or by the start of a downloaded body, and the feed
// type that follows from it.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tidemoor::sitemap {

inline constexpr std::string_view kFeedTypeSitemap = "sitemap";
inline constexpr std::string_view kFeedTypeRss = "rss";

// Searched anywhere in an address, without regard to case.
inline constexpr std::string_view kSitemapUrlPattern =
    R"((?i)(?:sitemap[_-]?(?:index|posts|pages|news|main|categories)?\.xml|sitemap\.xsl|main-sitemap\.xsl|/sitemap/?$))";

// How many leading bytes of a body `looks_like_sitemap` inspects.
inline constexpr size_t kSniffBytes = 2000;

// Whether the address looks like the address of a sitemap.
bool is_sitemap_url(std::string_view address);

// "sitemap" when `given` is exactly "sitemap" or the address looks like a sitemap's; else
// "rss". Any other given type, "rss" included, never overrides the address.
std::string_view feed_type_for_url(std::string_view address,
                                   std::optional<std::string_view> given = std::nullopt);

// Whether the first 2000 bytes of the body hold "<sitemapindex" or "<urlset".
bool looks_like_sitemap(std::string_view body);

// Whether the body's root element (after the declaration, comments, processing instructions
// and a DOCTYPE) is a feed's: rss, feed, RDF or channel, with or without a prefix.
bool has_feed_root(std::string_view body);

// Whether a downloaded body is read as a sitemap: it looks like one, and its root is not a
// feed's (an RSS feed quoting "<urlset>" in a description is still a feed).
bool is_sitemap_body(std::string_view body);

}  // namespace tidemoor::sitemap
