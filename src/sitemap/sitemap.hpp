#pragma once
// XML sitemaps and sitemap indexes read as feeds: the parser, the choice of an index's child,
// the date and title rules and the turn of a urlset into articles.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repo/parsed_item.hpp"

namespace tidemoor::sitemap {

// One page of a urlset.
struct SitemapEntry {
    std::string loc;    // trimmed, never empty
    std::string title;  // the news title, else made from the address
    std::string date;   // normalised, possibly empty

    bool operator==(const SitemapEntry&) const = default;
};

struct SitemapUrlset {
    std::vector<SitemapEntry> entries;  // document order
};
struct SitemapIndex {
    std::vector<std::string> children;  // document order, trimmed, never empty
};
struct SitemapError {
    std::string message;
};
using SitemapDocument = std::variant<SitemapUrlset, SitemapIndex, SitemapError>;

// The words that make a child of an index preferred, in the order they are tested.
inline constexpr std::string_view kPreferredChildWords[] = {"post", "news", "article", "blog"};

// Reads a sitemap body in one pass (libxml2 SAX, no DTD, no network, no external entities).
SitemapDocument parse_sitemap(std::string_view body);

// The child of an index that is read: the first whose lower-case form holds one of the
// preferred words, else the first. `children` must not be empty.
const std::string& choose_index_child(const std::vector<std::string>& children);

// "YYYY-MM-DD HH:MM" when the trimmed text starts that way (a date alone gets " 00:00"); any
// other text is cut to its first 16 characters.
std::string normalize_sitemap_date(std::string_view d);

// A title made from the last path segment of a page address: extension and dates dropped,
// "-" and "_" read as blanks, words title-cased; the whole address when nothing is left.
std::string slug_title(std::string_view loc);

// Newest first (stable, undated last), cut to `limit` entries (0: no limit), as articles.
std::vector<repo::ParsedItem> sitemap_items(std::vector<SitemapEntry> entries, uint64_t limit);

}  // namespace tidemoor::sitemap
