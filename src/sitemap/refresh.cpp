/*
 * Downloads a feed's sitemap, follows at most one index child, and hands the resulting items to
 * the refresh writer. One loop serves both levels: a urlset ends it, an index swaps the address
 * and goes round once more. Every failure in the loop, and an empty result, returns before the
 * store step, so no last-update stamp is written for it.
 */
#include "sitemap/refresh.hpp"

#include <string>
#include <variant>

#include "net/request.hpp"
#include "platform/expected.hpp"
#include "repo/article_store.hpp"
#include "repo/db.hpp"
#include "repo/tree.hpp"
#include "sitemap/sitemap.hpp"
#include "state/app_state.hpp"
#include "state/conditional_fetch.hpp"
#include "text/text.hpp"

namespace tidemoor::sitemap {
namespace {

bool is_web_address(std::string_view a) {
    return (a.size() > 7 && text::iequals_ascii(a.substr(0, 7), "http://")) ||
           (a.size() > 8 && text::iequals_ascii(a.substr(0, 8), "https://"));
}

std::string download_failed(const std::string& address) {
    return "Impossibile scaricare la sitemap: " + address;
}

}  // namespace

repo::FeedResult refresh_sitemap_feed(AppState& state, const repo::RefreshTarget& target,
                                      uint64_t limit) {
    std::string address = target.url;
    std::vector<SitemapEntry> entries;
    // Only a urlset at the address itself is stored with its validators: an unchanged index
    // says nothing of the child it leads to.
    repo::StoredValidators validators{target.url, target.feed_type, limit, {}};
    // Level 0 is the feed's own address, level 1 the chosen child. A second index at level 1
    // returns an error, so the loop cannot run a third time.
    for (int level = 0;; ++level) {
        // Index children come from the document: only web addresses are requested.
        if (level > 0 && !is_web_address(address)) return std::unexpected(download_failed(address));
        net::RequestOptions options;
        options.timeout = state.timeouts.sitemap;
        options.max_body = kSitemapMaxBody;
        // A child is requested without conditional headers, since the stored validators belong to
        // the feed's own address.
        if (level == 0) options.headers = conditional_headers_for(state, target, limit);
        auto response = net::fetch(state.http_client, address, options);
        if (!response) {
            const net::FetchError& e = response.error();
            if (e.kind == net::FetchErrorKind::Send || e.kind == net::FetchErrorKind::Status)
                return std::unexpected(download_failed(address));
            return std::unexpected(e.message);
        }
        if (is_unchanged(*response, options.headers)) return store_unchanged(state, target.id);
        if (level == 0) validators = validators_of(*response, target, limit);
        SitemapDocument doc = parse_sitemap(response->body);
        // The parsed document owns its strings, so the body, which may be up to 64 MiB, is
        // released before the items are built.
        response->body = std::string();
        if (auto* err = std::get_if<SitemapError>(&doc)) return std::unexpected(err->message);
        if (auto* index = std::get_if<SitemapIndex>(&doc)) {
            // Must precede the choice below, which falls back to the first child and so needs a
            // non-empty list.
            if (index->children.empty())
                return std::unexpected(std::string("Nessuna sub-sitemap trovata nell'indice."));
            if (level >= 1)
                return std::unexpected(std::string("Profondità massima sitemap raggiunta."));
            address = choose_index_child(index->children);
            validators.validators = {};
            continue;
        }
        entries = std::move(std::get<SitemapUrlset>(doc).entries);
        break;
    }

    // Sorting comes before the cut: with limit 2, dates 2024-01-01, 2024-03-01 and 2024-02-01 keep
    // March and February. Limit 0 keeps all entries.
    std::vector<repo::ParsedItem> items = sitemap_items(std::move(entries), limit);
    if (items.empty())
        return std::unexpected(std::string("Nessun articolo trovato nella sitemap."));
    return store_sitemap_result(state, target.id, text::local_stamp(), items, &validators);
}

repo::FeedResult store_sitemap_result(AppState& state, int64_t feed_id, std::string_view stamp,
                                      const std::vector<repo::ParsedItem>& items,
                                      const repo::StoredValidators* validators) {
    return state.refresh_writer.run([&](repo::Db& db) -> repo::FeedResult {
        // A feed row deleted meanwhile is no error for the stamp: the article store then
        // reports it.
        return repo::store_refreshed_feed(
            db, feed_id,
            [&](repo::Db& d) { return repo::set_feed_last_updated(d, feed_id, stamp); }, items,
            repo::http_validators_step(feed_id, validators));
    });
}

}  // namespace tidemoor::sitemap
