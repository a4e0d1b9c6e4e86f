#include "youtube/video_service.hpp"

#include <curl/curl.h>
#include <re2/re2.h>

#include "text/text.hpp"

namespace tidemoor::youtube {

namespace {

// Makes special characters literal: the dot of "youtu.be" then matches a dot and nothing else.
std::string quoted(std::string_view s) {
    return RE2::QuoteMeta(re2::StringPiece(s.data(), s.size()));
}

// "https://www.example.com:8080/" -> "example.com:8080".
std::string domain_of_site(std::string_view site) {
    size_t scheme = site.find("://");
    std::string_view rest = scheme == std::string_view::npos ? site : site.substr(scheme + 3);
    // Without a "/", "?" or "#" the search gives npos, and the whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.size() > 4 && text::iequals_ascii(rest.substr(0, 4), "www.")) rest.remove_prefix(4);
    return std::string(rest);
}

// Addresses are joined to paths that begin with "/".
VideoServiceSettings without_trailing_slashes(VideoServiceSettings s) {
    auto strip = [](std::string& base) {
        while (!base.empty() && base.back() == '/') base.pop_back();
    };
    strip(s.site);
    for (auto& base : s.api_bases) strip(base);
    return s;
}

}  // namespace

// Members are initialised in the order declared here, whatever the initialiser list says. The
// settings must stay first and the domain second, because the patterns are built from them.
struct VideoService::Compiled {
    VideoServiceSettings settings;
    std::string domain;
    RE2 video_url;
    RE2 handle;
    RE2 domain_channel;

    // Only video_url ignores case; the two capturing patterns need the domain spelled as in the
    // settings.
    explicit Compiled(VideoServiceSettings s)
        : settings(std::move(s)),
          domain(domain_of_site(settings.site)),
          video_url("(?i)(?:" + quoted(domain) + "|" + quoted(settings.short_domain) + ")"),
          handle(quoted(domain) + "/(?:@|user/|c/)([A-Za-z0-9_.-]+)"),
          domain_channel(quoted(domain) + "/channel/(UC[A-Za-z0-9_-]{22})") {}
};

VideoService::VideoService(VideoServiceSettings settings)
    : c_(std::make_shared<const Compiled>(without_trailing_slashes(std::move(settings)))) {}

const VideoServiceSettings& VideoService::settings() const {
    return c_->settings;
}
const std::string& VideoService::main_domain() const {
    return c_->domain;
}

bool VideoService::is_video_url(std::string_view text) const {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), c_->video_url);
}

bool VideoService::find_handle(std::string_view address, std::string* handle) const {
    return RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), c_->handle, handle);
}

bool VideoService::find_domain_channel(std::string_view page, std::string* id) const {
    return RE2::PartialMatch(re2::StringPiece(page.data(), page.size()), c_->domain_channel, id);
}

std::string VideoService::channel_feed_url(std::string_view channel_id) const {
    std::string out = c_->settings.site + "/feeds/videos.xml?channel_id=";
    // Ids read from pages have the id alphabet already; one answered by an API instance is
    // only known to start with "UC", so it is percent-encoded to stay inside the query value.
    char* escaped =
        curl_easy_escape(nullptr, channel_id.data(), static_cast<int>(channel_id.size()));
    if (escaped) {
        out += escaped;
        curl_free(escaped);
    }
    return out;
}

}  // namespace tidemoor::youtube
