/*
 * Takes one feed from its announcement to its stored result, with the icon step after it. A whole
 * unit runs as announce_feed, check_feed and run_icon_step, in that order; refresh_one_feed chains
 * them on one thread, and a caller may also run them as separate jobs. Inside check_feed, failures
 * travel as FeedResult errors, and thrown exceptions are turned into the same form, so one event
 * reports either outcome. The feed path downloads, converts and then writes the row, articles and
 * validators through a single job of the refresh writer.
 */
#include "fetch/refresh_feed.hpp"

#include <ctime>
#include <exception>

#include "net/request.hpp"
#include "platform/expected.hpp"
#include "repo/article_store.hpp"
#include "repo/db.hpp"
#include "repo/http_cache.hpp"
#include "repo/tree.hpp"
#include "sitemap/recognize.hpp"
#include "state/app_state.hpp"
#include "state/conditional_fetch.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {

RefreshHooks default_refresh_hooks() {
    return RefreshHooks{default_sitemap_refresher(), default_icon_refresher()};
}

namespace {

// The payload is a reference, so the caller builds it before this guard begins; callers that must
// not throw need their own try around the call.
void emit_quietly(AppState& state, const std::string& name, const json& payload) noexcept {
    try {
        state.host.emit(name, payload);
    } catch (...) {
        // A failure to emit never changes the refresh.
    }
}

FeedResult sitemap_path(AppState& state, const RefreshTarget& target, uint64_t limit,
                        const RefreshHooks& hooks) {
    // Without the hook the feed fails with a message, which check_feed passes on like any other
    // error.
    if (!hooks.sitemap)
        return std::unexpected("aggiornamento delle sitemap non ancora disponibile: " + target.url);
    return hooks.sitemap(state, target, limit);
}

}  // namespace

json progress_payload(const RefreshTarget& target, size_t k, size_t n) {
    json p = json::object();
    p["feedId"] = target.id;
    // k counts from zero and the event from one: the first of 12 feeds sends i = 1, n = 12.
    p["i"] = static_cast<int64_t>(k + 1);
    p["n"] = static_cast<int64_t>(n);
    p["title"] = target.title;
    return p;
}

json feed_done_payload(int64_t feed_id, const FeedResult& result) {
    json p = json::object();
    p["feedId"] = feed_id;
    p["new"] = result ? result->new_count : 0;
    p["total"] = result ? result->total : 0;
    // An empty error marks success. A count of 0 doesn't tell the two apart, since a feed with
    // nothing new also sends 0.
    p["error"] = result ? std::string() : result.error();
    return p;
}

namespace {

// No title of the user's: none, or the address the feed was added with.
bool is_placeholder_title(std::string_view stored_title, std::string_view stored_url) {
    std::string_view t = text::trim(stored_title);
    return t.empty() || t == text::trim(stored_url);
}

}  // namespace

std::string title_to_store(std::string_view stored_title, std::string_view stored_url,
                           std::string_view meta_title) {
    // With the address as stored title, a document titled "News" gives "News"; if the document has
    // no title, the address stays. A stored " My news " gives "My news" whatever the document
    // says.
    if (is_placeholder_title(stored_title, stored_url) && !meta_title.empty())
        return std::string(meta_title);
    return std::string(text::trim(stored_title));
}

bool title_is_kept(std::string_view stored_title, std::string_view stored_url) {
    // Trimming can only shorten, so equal sizes mean no outer blanks. " News" has 5 bytes and
    // trims to 4, so the answer is false and a full download gets to write the trimmed title.
    return !is_placeholder_title(stored_title, stored_url) &&
           text::trim(stored_title).size() == stored_title.size();
}

std::string favicon_address(std::string_view site_link) {
    if (site_link.empty()) return {};
    while (!site_link.empty() && site_link.back() == '/') site_link.remove_suffix(1);
    // Only trailing slashes go and the path stays: a link ending in "/blog//" gives
    // "/blog/favicon.ico".
    return std::string(site_link) + "/favicon.ico";
}

FeedResult store_feed_result(AppState& state, int64_t feed_id, const FeedMeta& meta,
                             const std::vector<ParsedItem>& items,
                             const repo::StoredValidators* validators) {
    // The job captures the arguments by reference; they outlive it because run hands back the
    // job's own result.
    return state.refresh_writer.run([&](repo::Db& db) -> FeedResult {
        // The stored title is read and written back under one write lock, so a rename that
        // commits while this job waits for the lock is not overwritten with the older title.
        auto write_row = [&](repo::Db& tx) -> repo::DbResult<void> {
            auto stored = repo::read_feed_name(tx, feed_id);
            if (!stored) return pass_error(stored);
            const std::string title = title_to_store(stored->title, stored->url, meta.title);
            const std::string favicon = favicon_address(meta.site_link);
            // Taken inside the write step, so it gives the time of the write and not of the
            // download.
            const std::string stamp = text::local_stamp();
            return repo::write_fetched_feed(
                tx, feed_id, {title, meta.site_link, meta.description, favicon, stamp});
        };
        // One transaction, one commit and one wait for the write lock.
        return repo::store_refreshed_feed(db, feed_id, write_row, items,
                                          repo::http_validators_step(feed_id, validators));
    });
}

FeedResult refresh_feed_path(AppState& state, const RefreshTarget& target, uint64_t limit,
                             const RefreshHooks& hooks) {
    // A target already known as a sitemap leaves before any request is made here; the body check
    // further down catches one served from an ordinary address.
    if (target.feed_type == sitemap::kFeedTypeSitemap || sitemap::is_sitemap_url(target.url))
        return sitemap_path(state, target, limit, hooks);

    net::RequestOptions options;
    options.timeout = state.timeouts.feed;
    options.max_body = kFeedMaxBody;
    // An unchanged answer brings no title: a feed whose title a download would still set
    // is asked for whole.
    if (title_is_kept(target.title, target.url))
        options.headers = conditional_headers_for(state, target, limit);
    auto response = net::fetch(state.http_client, target.url, options);
    if (!response) return std::unexpected(std::move(response.error().message));
    // Judged against the headers really sent, and before the body is touched, so an unchanged feed
    // is neither parsed nor converted.
    if (is_unchanged(*response, options.headers)) return store_unchanged(state, target.id);

    std::string body = std::move(response->body);
    if (sitemap::is_sitemap_body(body)) {
        // The sitemap path receives only the target, so the downloaded text is dropped before that
        // path starts its own work.
        body = std::string();
        return sitemap_path(state, target, limit, hooks);
    }
    auto converted = convert_feed_entries(body, target.url, limit, response->content_type);
    // Frees the text before the wait for the store. Nothing in the converted result may point into
    // it.
    body = std::string();
    if (!converted) return std::unexpected(std::move(converted.error()));
    // Reached only after a successful conversion: validators kept for a document that failed could
    // make the next answer "unchanged", and its articles would never be read.
    const repo::StoredValidators validators = validators_of(*response, target, limit);
    return store_feed_result(state, target.id, converted->meta, converted->items, &validators);
}

bool announce_feed(AppState& state, const RefreshTarget& target, size_t k, size_t n,
                   const std::atomic<bool>& cancel) {
    if (cancel.load()) return false;
    // emit_quietly can't throw, but building the payload can. The unit then goes on without its
    // progress event.
    try {
        emit_quietly(state, "refresh-progress", progress_payload(target, k, n));
    } catch (...) {
    }
    return true;
}

std::optional<int64_t> check_feed(AppState& state, const RefreshTarget& target, uint64_t limit,
                                  const RefreshHooks& hooks) noexcept {
    FeedResult result = std::unexpected(std::string());
    try {
        result = refresh_feed_path(state, target, limit, hooks);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string("errore interno: ") + e.what());
    } catch (...) {
        result = std::unexpected(std::string("errore interno"));
    }
    // The error travels in the event, so it must never be empty.
    if (!result && result.error().empty()) result = std::unexpected(std::string("errore interno"));
    // Sent after the path has returned, so a listener that reloads on this event finds the
    // articles stored.
    try {
        emit_quietly(state, "refresh-feed-done", feed_done_payload(target.id, result));
    } catch (...) {
    }
    // Nothing means failure, while 0 is a success without new articles, which still gets its icon
    // step.
    if (!result) return std::nullopt;
    return result->new_count;
}

void run_icon_step(AppState& state, const RefreshTarget& target,
                   const RefreshHooks& hooks) noexcept {
    if (!hooks.icon) return;
    try {
        hooks.icon(state, target.id, target.url);
    } catch (...) {
        // The icon step's failures are silent.
    }
}

int64_t process_feed(AppState& state, const RefreshTarget& target, uint64_t limit,
                     const RefreshHooks& hooks) noexcept {
    std::optional<int64_t> fresh = check_feed(state, target, limit, hooks);
    // The failure ends here as a plain 0, so the icon step has to be decided before the two cases
    // merge.
    if (!fresh) return 0;
    run_icon_step(state, target, hooks);
    return *fresh;
}

UnitOutcome refresh_one_feed(AppState& state, const RefreshTarget& target, size_t k, size_t n,
                             const std::atomic<bool>& cancel, uint64_t limit,
                             const RefreshHooks& hooks) {
    // The flag is read once, at the announcement; a cancel that comes later doesn't turn the unit
    // into a skipped one.
    if (!announce_feed(state, target, k, n, cancel)) return UnitOutcome{true, 0};
    return UnitOutcome{false, process_feed(state, target, limit, hooks)};
}

}  // namespace tidemoor::fetch
