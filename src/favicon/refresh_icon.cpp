/*
 * Finds one feed's icon, stores it and tells the host about it. refresh_feed_icon drives the rest:
 * it looks up the site address, downloads that page, gathers candidate addresses and tries them in
 * order until one yields bytes of an accepted image type. The page and the icon files both go
 * through fetch_limited, and database work goes through the state's refresh_writer. The outcome
 * decides what is left behind: an icon row, an empty row, or no row at all, which leaves the feed
 * open to another search.
 */
#include "favicon/refresh_icon.hpp"

#include <vector>

#include "favicon/codecs.hpp"
#include "favicon/icons.hpp"
#include "net/request.hpp"
#include "net/url.hpp"
#include "platform/expected.hpp"
#include "repo/db.hpp"
#include "repo/tree.hpp"
#include "state/app_state.hpp"
#include "text/text.hpp"

namespace tidemoor::favicon {

using net::join_url;
using net::parse_url;
using net::parse_web_url;
namespace {

// The addresses tried, in order: distinct link candidates (at most kMaxLinkCandidates), then
// the fall-backs, each once.
std::vector<std::string> candidate_list(const std::vector<std::string>& links,
                                        const std::optional<std::string>& base_favicon,
                                        const std::optional<std::string>& page_favicon) {
    std::vector<std::string> out;
    for (const std::string& l : links) {
        // The cap counts distinct links, since the test looks at what was kept: 12 links with 3
        // repeats give 9 entries, all tried. The fall-backs come after the loop and are not
        // capped, so the list can reach 12.
        if (out.size() == kMaxLinkCandidates) break;
        if (!contains_url(out, l)) out.push_back(l);
    }
    for (const auto& f : {base_favicon, page_favicon})
        if (f && !contains_url(out, *f)) out.push_back(*f);
    return out;
}

std::optional<FoundIcon> try_candidate(AppState& state, const std::string& address) {
    if (is_data_url(address)) {
        auto bytes = decode_data_url(std::string_view(address).substr(5));
        if (!bytes) return std::nullopt;
        // The type written in the address is not used: with an empty declared type, only the
        // signature or an "<svg" near the start can identify the bytes.
        auto mime = sniff_icon_mime("", *bytes);
        if (!mime) return std::nullopt;
        return FoundIcon{std::move(*mime), std::move(*bytes)};
    }
    // Links were already checked while being extracted, but the fall-backs come straight from
    // join_url, so this is their only check.
    if (!parse_web_url(address)) return std::nullopt;
    auto file = fetch_limited(state.http_client, address, kIconLimit, state.timeouts.icon,
                              state.refresh_cancel.get(), &state.refresh_slots);
    if (!file) return std::nullopt;
    auto mime = sniff_icon_mime(file->content_type, file->body);
    if (!mime) return std::nullopt;
    return FoundIcon{std::move(*mime), std::move(file->body)};
}

}  // namespace

std::expected<FetchedResource, std::string> fetch_limited(const net::HttpClient& client,
                                                          const std::string& address, size_t limit,
                                                          std::chrono::milliseconds timeout,
                                                          const std::atomic<bool>* cancel,
                                                          net::DownloadSlots* slots) {
    net::RequestOptions options;
    options.timeout = timeout;
    options.cancel = cancel;
    options.max_body = limit;
    options.slots = slots;
    options.rank = net::DownloadSlots::Rank::Low;
    auto r = net::fetch(client, address, options);
    if (!r) {
        // Only the size limit gets a fixed text; every other failure passes on the message of the
        // request.
        if (r.error().kind == net::FetchErrorKind::TooLarge)
            return std::unexpected(std::string(net::kTooLargeText));
        return std::unexpected(std::move(r.error().message));
    }
    return FetchedResource{std::move(r->final_url), std::move(r->content_type), std::move(r->body)};
}

std::expected<std::optional<std::string>, std::string> load_favicon_target(AppState& state,
                                                                           int64_t feed_id) {
    using Target = std::expected<std::optional<std::string>, std::string>;
    // Three outcomes: an error when either look-up fails, an empty optional when a row exists,
    // else the address, which may still be unusable and is checked by the caller.
    return state.refresh_writer.read([&](repo::Db& db) -> Target {
        auto has = repo::has_feed_icon(db, feed_id);
        if (!has) return std::unexpected(has.error().message);
        if (*has) return std::optional<std::string>();
        auto site = repo::read_feed_site_url(db, feed_id);
        if (!site) return std::unexpected(site.error().message);
        return std::optional<std::string>(std::move(*site));
    });
}

std::expected<void, std::string> store_feed_icon(AppState& state, int64_t feed_id,
                                                 const std::optional<FoundIcon>& icon) {
    return state.refresh_writer.run(
        [&](repo::Db& db) -> std::expected<void, std::string> {
            auto r = icon ? repo::put_feed_icon(db, feed_id, icon->mime, icon->bytes)
                          : repo::put_feed_icon(db, feed_id, {}, {});
            if (!r) return std::unexpected(r.error().message);
            return {};
        },
        RefreshWriter::Size::Small);
}

void emit_feed_icon(AppState& state, int64_t feed_id, const std::string& data_url) {
    json payload = json::object();
    payload["feedId"] = feed_id;
    payload["icon"] = data_url;
    // refresh_feed_icon has stored the icon by now, so an exception here costs only the notice,
    // not the icon.
    try {
        state.host.emit("feed-icon", payload);
    } catch (...) {
        // A failure to emit is ignored.
    }
}

void refresh_feed_icon(AppState& state, int64_t feed_id, const std::string& feed_url) {
    const std::atomic<bool>& cancel = *state.refresh_cancel;
    if (cancel.load()) return;
    auto target = load_favicon_target(state, feed_id);
    if (!target || !*target) return;

    // Without a usable site address the root of the feed's host serves instead: a feed at
    // /blog/feed.xml leads to the page "/".
    std::optional<std::string> page = parse_web_url(text::trim(**target));
    if (!page) page = join_url(feed_url, "/");
    if (!page) return;  // "indirizzo non valido": tried again at the next refresh

    std::vector<std::string> links;
    std::optional<std::string> base_favicon;
    auto fetched = fetch_limited(state.http_client, *page, kPageLimit, state.timeouts.icon, &cancel,
                                 &state.refresh_slots);
    if (fetched) {
        std::string base = *page;
        // Relative links must resolve against the address reached after redirects; the requested
        // one stays as base if that cannot be parsed.
        if (auto final_url = parse_url(fetched->final_url); final_url) base = *final_url;
        const std::string text = text::repair_utf8(fetched->body);
        // Frees the raw page early, as only the repaired copy is needed. `fetched` itself must
        // keep its value, because its success is tested again after the search.
        fetched->body = std::string();
        links = extract_icon_links(text, base);
        base_favicon = join_url(base, "/favicon.ico");
    }
    // Differs from base_favicon only when a redirect led to another origin; otherwise
    // candidate_list drops the repeat. It is also the one candidate left when the page download
    // failed.
    const std::optional<std::string> page_favicon = join_url(*page, "/favicon.ico");

    std::optional<FoundIcon> icon;
    for (const std::string& c : candidate_list(links, base_favicon, page_favicon)) {
        if (cancel.load()) return;
        icon = try_candidate(state, c);
        if (icon) break;
    }
    // A cancelled request is no proof that the site has no icon.
    if (!icon && cancel.load()) return;
    // A failed page download without any icon leaves no row, so the next refresh searches.
    if (!icon && !fetched) return;
    // Reached with an icon, or with none after a page that did load; the latter stores the empty
    // row. The event follows only a successful store.
    if (!store_feed_icon(state, feed_id, icon)) return;
    if (icon) emit_feed_icon(state, feed_id, icon_data_url(icon->mime, icon->bytes));
}

}  // namespace tidemoor::favicon
