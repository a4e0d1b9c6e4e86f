/*
 * Looks for a site's feeds in stages and stops at the first that settles the question.
 * discover_feeds turns the input into a web address, gives a video channel to channel_entry,
 * otherwise reads the page and scans its link tags, and only when that yields nothing probes the
 * well-known paths side by side. When nothing is found, the reasons go to the log and not into the
 * answer. The compiled patterns are the only state kept here between calls.
 */
#include "fetch/discover.hpp"

#include <re2/re2.h>

#include <future>
#include <system_error>

#include "fetch/verify.hpp"
#include "net/request.hpp"
#include "net/url.hpp"
#include "platform/log.hpp"
#include "state/app_state.hpp"
#include "text/text.hpp"
#include "youtube/channel.hpp"

namespace tidemoor::fetch {

namespace {

// Each attribute is searched for on its own within one tag, so their order does not matter. Values
// must be quoted, with either quote mark; an empty href does not match, an empty title does.
struct Patterns {
    RE2 link_tag{R"((?is)<link\b[^>]*>)"};
    RE2 feed_type{R"re((?i)\btype\s*=\s*["']application/(?:rss|atom)\+xml["'])re"};
    RE2 href{R"re((?i)\bhref\s*=\s*["']([^"']+)["'])re"};
    RE2 title{R"re((?i)\btitle\s*=\s*["']([^"']*)["'])re"};
};

// Compiled on first use; shared read-only between threads.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

bool contains_url(const std::vector<DiscoveredFeed>& list, const std::string& url) {
    for (const auto& f : list)
        if (f.url == url) return true;
    return false;
}

// The page's text in its declared charset; the client's text when the request failed or went
// over the cap. Error pages are read too: they may still announce feeds.
std::expected<std::string, std::string> fetch_page(const net::HttpClient& client,
                                                   const std::string& address,
                                                   std::chrono::milliseconds timeout) {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = kDiscoverLimit;
    options.fail_on_status = false;
    auto r = net::fetch(client, address, options);
    if (!r) return std::unexpected(std::move(r.error().message));
    return net::decode_text(r->body, r->content_type);
}

// The answer stays the same for every failure; the log tells which one it was.
void log_cause(std::string_view address, const std::string& cause) {
    platform::log_line("discover_feeds " + std::string(address) + ": " + cause);
}

// Gives exactly one element either way. A channel that cannot be resolved is an entry with an
// empty address and the kind "youtube_failed", which callers can tell from an empty list.
std::vector<DiscoveredFeed> channel_entry(AppState& state, const std::string& address) {
    std::string why;
    auto channel = youtube::resolve_youtube_channel(state.http_client, state.video_service,
                                                    state.timeouts, address, &why);
    if (!channel) {
        log_cause(address, "canale video non risolto: " + why);
        return {DiscoveredFeed{"", "", "youtube_failed"}};
    }
    std::string label = channel->title.empty() ? "YouTube RSS (" + channel->feed_url + ")"
                                               : "YouTube RSS \xE2\x80\x94 " + channel->title;
    return {DiscoveredFeed{channel->feed_url, std::move(label), "youtube"}};
}

}  // namespace

std::string unescape_html_attr(std::string_view s) {
    std::string out(s);
    text::replace_all(out, "&amp;", "&");
    text::replace_all(out, "&quot;", "\"");
    text::replace_all(out, "&#39;", "'");
    text::replace_all(out, "&lt;", "<");
    text::replace_all(out, "&gt;", ">");
    return out;
}

std::vector<DiscoveredFeed> scan_feed_links(std::string_view page, const std::string& root_url) {
    const Patterns& p = patterns();
    std::vector<DiscoveredFeed> out;
    const re2::StringPiece text(page.data(), page.size());
    re2::StringPiece tag;
    // `tag` is a view into `text`, so its end gives the next position on the page. A match is at
    // least as long as "<link>", hence each turn moves forward.
    for (size_t pos = 0;
         pos < text.size() && p.link_tag.Match(text, pos, text.size(), RE2::UNANCHORED, &tag, 1);
         pos = static_cast<size_t>(tag.end() - text.begin())) {
        if (!RE2::PartialMatch(tag, p.feed_type)) continue;
        std::string href;
        if (!RE2::PartialMatch(tag, p.href, &href)) continue;
        // Unescaped before joining: "/rss?a=1&amp;b=2" has to reach join_url as "/rss?a=1&b=2".
        auto joined = net::join_url(root_url, unescape_html_attr(href));
        if (!joined || !net::parse_web_url(*joined)) continue;
        // Compared after joining, so a relative and an absolute form that join to the same text
        // count as one; the first keeps its label.
        if (contains_url(out, *joined)) continue;
        std::string label;
        std::string title;
        if (RE2::PartialMatch(tag, p.title, &title)) {
            label = unescape_html_attr(text::bounded_title(title));
            if (text::trim(label).empty()) label.clear();
        }
        if (label.empty()) label = *joined;
        out.push_back(DiscoveredFeed{*joined, std::move(label), "html"});
    }
    return out;
}

std::optional<DiscoveredFeed> probe_candidate(const net::HttpClient& client,
                                              const std::string& root, std::string_view path,
                                              std::chrono::milliseconds timeout, std::string* why) {
    std::string ignored;
    // Gives every exit a place to write its reason, whether or not the caller asked for one.
    std::string& cause = why ? *why : ignored;
    const std::string address = root + std::string(path);
    const bool sitemap_path =
        path.find("sitemap") != std::string_view::npos || path.ends_with(".xsl");

    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = kDiscoverLimit;
    // Stays 0 until a response head arrives, which is how a failed connection is told from an HTTP
    // error.
    long status = 0;
    bool skip_body = false;
    std::string body;
    auto on_head = [&](const net::Response& head, int64_t) {
        status = head.status;
        const std::string& type = head.content_type;
        // "text/html" sets this; "application/xhtml+xml" does not, as it contains "xml" and its
        // body may still parse.
        const bool html_only =
            type.find("html") != std::string::npos && type.find("xml") == std::string::npos &&
            type.find("rss") == std::string::npos && type.find("atom") == std::string::npos;
        // A sitemap path is known by its status alone; an HTML answer is no feed.
        skip_body = status != 200 || sitemap_path || html_only;
    };
    auto on_chunk = [&](std::string_view piece) -> std::expected<void, std::string> {
        if (skip_body) return std::unexpected(std::string("body not needed"));
        body.append(piece);
        return {};
    };
    auto r = net::fetch_stream(client, address, options, on_chunk, on_head);
    // The head decides before `r` does: on_chunk refuses unwanted bodies with an error, so `r` may
    // be a failure although the status was 200. Testing `r` first could lose sitemap hits.
    if (status != 200) {
        cause = !r && status == 0 ? r.error().message : "HTTP status " + std::to_string(status);
        return std::nullopt;
    }
    if (sitemap_path) return DiscoveredFeed{address, "Sitemap: " + address, "sitemap"};
    if (skip_body) {
        cause = "pagina HTML";
        return std::nullopt;
    }
    if (!r) {
        cause = r.error().message;
        return std::nullopt;
    }
    auto summary = parse_feed_summary(body, r->content_type);
    if (!summary) {
        cause = "non è un feed leggibile";
        return std::nullopt;
    }
    // A feed titled "Notizie" at "/rss" is shown as "Notizie (/rss)"; one without a title as "/rss
    // (/rss)".
    const std::string shown = summary->title.empty() ? std::string(path) : summary->title;
    return DiscoveredFeed{address, shown + " (" + std::string(path) + ")", "feed"};
}

std::vector<DiscoveredFeed> discover_feeds(AppState& state, std::string_view url) {
    std::string address(text::trim(url));
    if (address.find("://") == std::string::npos) address = "https://" + address;
    // Only web addresses are offered, and only they can be fetched.
    auto page_url = net::parse_web_url(address);
    auto root = page_url ? net::site_root(*page_url) : std::nullopt;
    if (!root) {
        log_cause(address, "indirizzo non valido");
        return {};
    }
    const std::string root_url = net::parse_url(*root).value_or(*page_url);

    if (youtube::is_youtube_url(state.video_service, address)) return channel_entry(state, address);

    // Stands when the page was read but held no feed links; a failed read replaces it, and probing
    // goes on all the same.
    std::string page_cause = "nessun feed annunciato";
    if (auto page = fetch_page(state.http_client, *page_url, state.timeouts.discover_page)) {
        auto found = scan_feed_links(*page, root_url);
        if (!found.empty()) return found;
    } else {
        page_cause = "pagina non letta: " + page.error();
    }

    // All together, each on a thread of its own: the whole wait is one probe's time-out.
    std::vector<std::future<std::optional<DiscoveredFeed>>> probes;
    // Sized once, before any probe starts: each probe holds a pointer to its own element, so this
    // must not grow while they run, and no two write the same one.
    std::vector<std::string> causes(kProbePaths.size());
    probes.reserve(kProbePaths.size());
    for (size_t i = 0; i < kProbePaths.size(); ++i) {
        const std::string_view path = kProbePaths[i];
        // `path` and the pointer change with each turn and are copied; `state` and `root` are only
        // borrowed, so they must outlive every probe.
        auto probe = [&state, &root, path, cause = &causes[i]] {
            return probe_candidate(state.http_client, *root, path, state.timeouts.discover_probe,
                                   cause);
        };
        try {
            probes.push_back(std::async(std::launch::async, probe));
        } catch (const std::system_error&) {
            // No thread to spare: this probe runs when its answer is collected.
            probes.push_back(std::async(std::launch::deferred, probe));
        }
    }
    std::vector<DiscoveredFeed> out;
    // Collected in the order of kProbePaths, not of completion. `causes` is read only after every
    // get() has returned.
    for (auto& probe : probes)
        if (auto hit = probe.get()) out.push_back(std::move(*hit));
    if (out.empty()) {
        std::string text = "nessun feed trovato (" + page_cause;
        for (size_t i = 0; i < kProbePaths.size(); ++i)
            text += "; " + std::string(kProbePaths[i]) + ": " + causes[i];
        log_cause(address, text + ")");
    }
    return out;
}

}  // namespace tidemoor::fetch
