#pragma once
// What a refresh run works on (a feed row, copied) and what each feed's path answers (the
// store's counts).
#include <cstdint>
#include <expected>
#include <string>

namespace tidemoor::repo {

// One feed chosen for a run, copied when the run starts: later edits of the library do not
// reach it.
struct RefreshTarget {
    std::string title;
    std::string url;
    std::string feed_type;  // "rss" or "sitemap"
    int64_t id = 0;

    bool operator==(const RefreshTarget&) const = default;
};

// New articles stored, and the feed's articles in the library after the store.
struct FeedCounts {
    int64_t new_count = 0;
    int64_t total = 0;
};

// The outcome of the feed path or the sitemap path: the counts, or the text shown as the
// feed's error.
using FeedResult = std::expected<FeedCounts, std::string>;

}  // namespace tidemoor::repo
