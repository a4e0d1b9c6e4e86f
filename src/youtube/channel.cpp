#include "youtube/channel.hpp"

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>

#include "net/request.hpp"
#include "text/text.hpp"

namespace tidemoor::youtube {

namespace {

re2::StringPiece piece(std::string_view s) {
    return re2::StringPiece(s.data(), s.size());
}

// Tried in this order; the first that matches anywhere gives the id.
constexpr std::array<std::string_view, 11> kPagePatterns = {
    R"re(property="og:url"[^>]*content="[^"]*channel/(UC[A-Za-z0-9_-]{22})")re",
    R"re(content="[^"]*channel/(UC[A-Za-z0-9_-]{22})"[^>]*property="og:url")re",
    R"re(rel="canonical"[^>]*href="[^"]*channel/(UC[A-Za-z0-9_-]{22})")re",
    R"re(href="[^"]*channel/(UC[A-Za-z0-9_-]{22})"[^>]*rel="canonical")re",
    R"re("externalChannelId"[^"]*"(UC[A-Za-z0-9_-]{22})")re",
    R"re("channelId"[^"]*"(UC[A-Za-z0-9_-]{22})")re",
    R"re("externalId"[^"]*"(UC[A-Za-z0-9_-]{22})")re",
    R"re("browseId"[^"]*"(UC[A-Za-z0-9_-]{22})")re",
    R"re("key":"browse_id","value":"(UC[A-Za-z0-9_-]{22})")re",
    R"re(feeds/videos\.xml[^"]*channel_id=(UC[A-Za-z0-9_-]{22}))re",
    R"re(channel_id=(UC[A-Za-z0-9_-]{22}))re",
};

struct Patterns {
    // RE2 objects can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<RE2>> page;
    RE2 id_in_path{R"(/channel/(UC[A-Za-z0-9_-]{22}))"};
    RE2 id_in_query{R"(channel_id=(UC[A-Za-z0-9_-]{22}))"};
    RE2 title{"<title>([^<]+)</title>"};
    Patterns() {
        for (std::string_view p : kPagePatterns) page.push_back(std::make_unique<RE2>(piece(p)));
    }
};

// Compiled on first use; shared read-only between threads.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// The channel id an API answer names under its first usable key.
std::optional<std::string> api_channel_id(const std::string& body) {
    // With exceptions turned off, malformed JSON gives a discarded value instead of a throw.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    // A key that is missing, not a string or without the "UC" start does not end the search:
    // {"authorId": 7, "channelId": "UCx"} gives "UCx".
    for (const char* key : {"authorId", "channelId", "id"}) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) continue;
        const auto& value = it->get_ref<const std::string&>();
        if (value.size() >= 2 && value.starts_with("UC")) return value;
    }
    return std::nullopt;
}

// What each failed step met, joined for the log.
struct Causes {
    std::string text;
    void add(std::string cause) {
        if (!text.empty()) text += "; ";
        text += cause;
    }
};

std::optional<std::string> ask_api(const net::HttpClient& client, const std::string& address,
                                   std::chrono::milliseconds timeout, Causes& causes) {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = kApiLimit;
    auto r = net::fetch(client, address, options);
    if (!r) {
        causes.add(r.error().message);
        return std::nullopt;
    }
    if (r->status != 200) {
        causes.add("HTTP status " + std::to_string(r->status) + " for url (" + address + ")");
        return std::nullopt;
    }
    auto id = api_channel_id(r->body);
    if (!id) causes.add(address + ": nessun id di canale nella risposta");
    return id;
}

std::optional<std::string> fetch_page(const net::HttpClient& client, const std::string& address,
                                      std::chrono::milliseconds timeout, Causes& causes);

}  // namespace

bool is_youtube_url(const VideoService& service, std::string_view text) {
    return service.is_video_url(text);
}

std::optional<std::string> find_channel_id(const VideoService& service, std::string_view page) {
    std::string id;
    // Pattern order outranks position in the page: an og:url id wins over a "channelId" that
    // stands earlier in the text.
    for (const auto& re : patterns().page)
        if (RE2::PartialMatch(piece(page), *re, &id)) return id;
    if (service.find_domain_channel(page, &id)) return id;
    return std::nullopt;
}

std::string youtube_page_title(std::string_view page) {
    std::string title;
    if (!RE2::PartialMatch(piece(page), patterns().title, &title)) return {};
    // "A &amp; B - YouTube" becomes "A & B". Trimming comes last, so blanks exposed by the removal
    // go too.
    text::replace_all(title, " - YouTube", "");
    text::replace_all(title, "&amp;", "&");
    return std::string(text::trim(title));
}

std::optional<std::string> fetch_youtube_page(const net::HttpClient& client,
                                              const std::string& address,
                                              std::chrono::milliseconds timeout) {
    Causes ignored;
    return fetch_page(client, address, timeout, ignored);
}

namespace {

std::optional<std::string> fetch_page(const net::HttpClient& client, const std::string& address,
                                      std::chrono::milliseconds timeout, Causes& causes) {
    net::RequestOptions options;
    options.timeout = timeout;
    options.max_body = kPageLimit;
    options.user_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36";
    options.headers = {
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
        "Accept-Language: en-US,en;q=0.9",
        "Cookie: CONSENT=YES+1; SOCS=CAI",
    };
    auto r = net::fetch(client, address, options);
    if (!r) {
        causes.add(r.error().message);
        return std::nullopt;
    }
    if (r->status < 200 || r->status > 299) {
        causes.add("HTTP status " + std::to_string(r->status) + " for url (" + address + ")");
        return std::nullopt;
    }
    return net::decode_text(r->body, r->content_type);
}

}  // namespace

std::optional<ChannelFeed> resolve_youtube_channel(const net::HttpClient& client,
                                                   const VideoService& service,
                                                   const net::Timeouts& timeouts,
                                                   std::string_view address_in, std::string* why) {
    Causes causes;
    auto fail = [&](std::string last) -> std::optional<ChannelFeed> {
        causes.add(std::move(last));
        if (why) *why = std::move(causes.text);
        return std::nullopt;
    };
    std::string address(text::trim(address_in));
    if (address.empty()) return fail("indirizzo vuoto");
    if (!address.starts_with("http")) address = "https://" + address;

    const Patterns& p = patterns();
    std::string id;
    if (RE2::PartialMatch(address, p.id_in_path, &id) ||
        RE2::PartialMatch(address, p.id_in_query, &id))
        return ChannelFeed{service.channel_feed_url(id), {}};

    if (auto page = fetch_page(client, address, timeouts.youtube_page, causes)) {
        if (auto found = find_channel_id(service, *page))
            return ChannelFeed{service.channel_feed_url(*found), youtube_page_title(*page)};
        causes.add(address + ": nessun id di canale nella pagina");
        page.reset();
        const bool handle_form = address.find("/@") != std::string::npos ||
                                 address.find("/user/") != std::string::npos ||
                                 address.find("/c/") != std::string::npos;
        if (handle_form) {
            std::string about = address;
            while (!about.empty() && about.back() == '/') about.pop_back();
            about += "/about";
            if (auto about_page = fetch_page(client, about, timeouts.youtube_page, causes)) {
                if (auto found = find_channel_id(service, *about_page))
                    return ChannelFeed{service.channel_feed_url(*found),
                                       youtube_page_title(*about_page)};
                causes.add(about + ": nessun id di canale nella pagina");
            }
        }
    }

    std::string handle;
    if (!service.find_handle(address, &handle))
        return fail("nessun nome di canale (@nome, /user/ o /c/) nell'indirizzo");
    for (const std::string& base : service.settings().api_bases) {
        for (const std::string& path :
             {base + "/api/v1/channels/@" + handle, base + "/api/v1/channels/" + handle}) {
            if (auto found = ask_api(client, path, timeouts.youtube_api, causes))
                return ChannelFeed{service.channel_feed_url(*found), {}};
        }
    }
    return fail("nessuna istanza dell'interfaccia alternativa conosce il canale");
}

}  // namespace tidemoor::youtube
