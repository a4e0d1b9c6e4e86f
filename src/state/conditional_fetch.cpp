/*
 * Turns a feed's stored validators into request headers, packs those of a new answer for storing,
 * and records unchanged feeds, with all library access going through the state's refresh writer.
 */
#include "state/conditional_fetch.hpp"

#include <expected>
#include <optional>

#include "repo/article_store.hpp"
#include "state/app_state.hpp"
#include "text/text.hpp"

namespace tidemoor {

std::vector<std::string> conditional_headers_for(AppState& state, const repo::RefreshTarget& target,
                                                 uint64_t limit) {
    using Stored = std::expected<std::optional<repo::StoredValidators>, std::string>;
    // During a run this uses the reading connection, so building headers never queues behind
    // feeds' stores.
    Stored stored = state.refresh_writer.read([&](repo::Db& db) -> Stored {
        auto r = repo::read_http_validators(db, target.id);
        if (!r) return std::unexpected(r.error().message);
        return std::move(*r);
    });
    // Outer failure means the read failed; an empty optional inside goes on to the matching.
    if (!stored) return {};
    auto fit = repo::matching_validators(*stored, target.url, target.feed_type, limit);
    if (!fit) return {};
    return net::conditional_headers(fit->etag, fit->last_modified);
}

repo::StoredValidators validators_of(const net::Response& response,
                                     const repo::RefreshTarget& target, uint64_t limit) {
    return repo::StoredValidators{target.url, target.feed_type, limit,
                                  repo::HttpValidators{response.etag, response.last_modified}};
}

repo::FeedResult store_unchanged(AppState& state, int64_t feed_id) {
    return state.refresh_writer.run(
        [&](repo::Db& db) -> repo::FeedResult {
            // The stamp is taken when the lane reaches this work, ahead of waiting feed stores,
            // not when it was queued.
            return repo::store_unchanged_feed(db, feed_id, text::local_stamp());
        },
        RefreshWriter::Size::Small);
}

}  // namespace tidemoor
