#pragma once
// Conditional downloads of a refresh: what a feed's last stored document was recognised by,
// sent back with its next download, and the store of an answer that says nothing changed.
#include <cstdint>
#include <string>
#include <vector>

#include "net/request.hpp"
#include "repo/http_cache.hpp"
#include "repo/refresh_target.hpp"

namespace tidemoor {
struct AppState;

// If-None-Match / If-Modified-Since for the download of `target` under `limit`; empty when
// nothing that fits is stored (or it cannot be read: the download is then made whole).
std::vector<std::string> conditional_headers_for(AppState& state, const repo::RefreshTarget& target,
                                                 uint64_t limit);

// True for the answer "304 Not Modified" to a request that carried validators.
inline bool is_unchanged(const net::Response& response, const std::vector<std::string>& sent) {
    return response.status == 304 && !sent.empty();
}

// What to keep of an answer read whole: its validators under the download's address, type
// and limit (empty ones remove the feed's row when stored).
repo::StoredValidators validators_of(const net::Response& response,
                                     const repo::RefreshTarget& target, uint64_t limit);

// An unchanged feed: its last-update stamp written and its articles counted; no parse, no
// store. Answers (0, total) or the error text.
repo::FeedResult store_unchanged(AppState& state, int64_t feed_id);

}  // namespace tidemoor
