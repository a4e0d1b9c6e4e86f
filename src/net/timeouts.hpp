#pragma once
// Every per-request time-out of the program in one place, so tests can shrink them.
#include <chrono>

namespace tidemoor::net {

struct Timeouts {
    std::chrono::milliseconds feed{15'000};           // one feed download of a refresh
    std::chrono::milliseconds sitemap{15'000};        // each sitemap or sitemap index download
    std::chrono::milliseconds icon{10'000};           // the site page and each icon file
    std::chrono::milliseconds verify{10'000};         // feed verification
    std::chrono::milliseconds discover_page{10'000};  // the page scanned by discovery
    std::chrono::milliseconds discover_probe{6'000};  // each guessed feed address
    std::chrono::milliseconds youtube_page{15'000};   // a video-service page
    std::chrono::milliseconds youtube_api{8'000};     // the alternative front-end API
    std::chrono::milliseconds update_check{8'000};    // the update description file
    // Media saving has no total time-out; it only gives up on a server that stops sending.
    std::chrono::seconds media_stall{120};
    // Nor has the update download: it fails only after this long without a byte.
    std::chrono::seconds update_stall{60};
};

}  // namespace tidemoor::net
