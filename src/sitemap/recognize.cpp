#include "sitemap/recognize.hpp"

#include <re2/re2.h>

#include <string>

#include "lib/text.hpp"

namespace tidemoor::sitemap {

namespace {

// Compiled on first use; RE2 objects are safe to share read-only between threads.
const RE2& sitemap_url_re() {
    static const RE2 re(re2::StringPiece(kSitemapUrlPattern.data(), kSitemapUrlPattern.size()));
    return re;
}

}  // namespace

bool is_sitemap_url(std::string_view address) {
    return RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), sitemap_url_re());
}

std::string_view feed_type_for_url(std::string_view address,
                                   std::optional<std::string_view> given) {
    if (given && *given == kFeedTypeSitemap) return kFeedTypeSitemap;
    return is_sitemap_url(address) ? kFeedTypeSitemap : kFeedTypeRss;
}

bool looks_like_sitemap(std::string_view body) {
    // A character cut at the boundary becomes one replacement character, never a failure.
    const std::string head = text::repair_utf8(body.substr(0, kSniffBytes));
    return head.find("<sitemapindex") != std::string::npos ||
           head.find("<urlset") != std::string::npos;
}

}  // namespace tidemoor::sitemap
