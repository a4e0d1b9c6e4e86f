#pragma once
// The parser's model of one feed: what conversion reads, whatever the source format was.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidemoor::fetch {

enum class FeedFormat { Rss2, Rss1, Rss090, Atom10, Atom03, JsonFeed };

struct Link {
    std::string href;  // trimmed and resolved against xml:base / the feed address
    std::optional<std::string> rel;
    bool operator==(const Link&) const = default;
};

struct Person {
    std::optional<std::string> name;
};

struct Category {
    std::string term;
    std::optional<std::string> scheme;
    std::optional<std::string> label;
};

struct Content {
    std::optional<std::string> body;
};

// A media:group, a media:content, an RSS enclosure or a JSON Feed attachment.
struct MediaObject {
    std::optional<std::string> description;
    std::optional<std::string> url;
};

// A document keeps at most this many authors, categories and media objects of its entries,
// each kind counted on its own; later ones are dropped, so that an entry repeating one of them
// millions of times costs memory in proportion to this, not to the body.
inline constexpr size_t kEntryListBudget = 100'000;

// Unix seconds, UTC.
using Instant = std::optional<int64_t>;

struct Entry {
    std::string id;
    std::optional<std::string> title;
    std::vector<Link> links;
    std::vector<Person> authors;
    std::optional<std::string> summary;
    std::optional<Content> content;
    std::vector<Category> categories;
    Instant published;
    Instant updated;
    std::vector<MediaObject> media;
};

struct Feed {
    FeedFormat format = FeedFormat::Rss2;
    std::optional<std::string> title;
    std::vector<Link> links;
    std::optional<std::string> description;
    std::vector<Entry> entries;  // document order, at most the parse's entry limit
    size_t entry_count = 0;      // entries in the document, kept or not
};

}  // namespace tidemoor::fetch
