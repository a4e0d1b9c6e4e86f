/*
 * Tells sitemaps from feeds in two independent ways: by matching an address against one regular
 * expression, and by inspecting the start of a body. The body check first searches for sitemap
 * tags as plain substrings, which could also occur inside a feed's text. A second scan therefore
 * walks past the prolog to the first element, and a feed root there overrules the match.
 */
#include "sitemap/recognize.hpp"

#include <re2/re2.h>

#include <string>

#include "text/text.hpp"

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
    // Only a given sitemap type is binding; with any other given type the address still decides.
    if (given && *given == kFeedTypeSitemap) return kFeedTypeSitemap;
    return is_sitemap_url(address) ? kFeedTypeSitemap : kFeedTypeRss;
}

bool looks_like_sitemap(std::string_view body) {
    // A character cut at the boundary becomes one replacement character, never a failure.
    const std::string head = text::repair_utf8(body.substr(0, kSniffBytes));
    return head.find("<sitemapindex") != std::string::npos ||
           head.find("<urlset") != std::string::npos;
}

bool has_feed_root(std::string_view s) {
    // The prolog of a real document is short; past this much no root is looked for.
    s = s.substr(0, 1 << 16);
    size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // An unterminated construct moves i to the end, so the loop stops and no root is found.
    auto skip_past = [&](std::string_view end) {
        const size_t at = s.find(end, i);
        i = at == std::string_view::npos ? s.size() : at + end.size();
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (s.substr(i, 2) == "<?") {
            skip_past("?>");
        } else if (s.substr(i, 4) == "<!--") {
            // Must be tested before the "<!" branch, which would end a comment at its first '>'.
            skip_past("-->");
        } else if (s.substr(i, 2) == "<!") {
            // A DOCTYPE, internal subset included.
            int depth = 0;
            // In `<!DOCTYPE rss [<!ENTITY a "b">]>` the first '>' is at depth 1 and is passed
            // over; the last, at depth 0, ends the declaration.
            for (; i < s.size(); ++i) {
                if (s[i] == '[') ++depth;
                if (s[i] == ']') --depth;
                if (s[i] == '>' && depth <= 0) break;
            }
            ++i;
        } else if (c == '<') {
            size_t end = i + 1;
            while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\r' &&
                   s[end] != '\n' && s[end] != '>' && s[end] != '/')
                ++end;
            std::string_view name = s.substr(i + 1, end - i - 1);
            // The namespace prefix is dropped, so `<rdf:RDF` compares as "RDF"; case matters.
            if (const size_t colon = name.find(':'); colon != std::string_view::npos)
                name.remove_prefix(colon + 1);
            return name == "rss" || name == "feed" || name == "RDF" || name == "channel";
        } else {
            return false;
        }
    }
    return false;
}

bool is_sitemap_body(std::string_view body) {
    return looks_like_sitemap(body) && !has_feed_root(body);
}

}  // namespace tidemoor::sitemap
