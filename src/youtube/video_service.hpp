#pragma once
// Where the video service lives: its site (which also hosts every channel feed), its short
// link domain and the alternative front-end API instances asked for a handle's channel. The
// address patterns that depend on these are compiled once, when the settings are made.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tidemoor::youtube {

struct VideoServiceSettings {
    // Scheme and host (and port) of the main site, no trailing slash.
    std::string site = "https://www.youtube.com";
    std::string short_domain = "youtu.be";
    // Base addresses (scheme and host, no trailing slash), tried in this order.
    std::vector<std::string> api_bases = {
        "https://inv.nadeko.net",       "https://yewtu.be",
        "https://invidious.nerdvpn.de", "https://invidious.privacyredirect.com",
        "https://iv.melmac.space",
    };
};

class VideoService {
  public:
    explicit VideoService(VideoServiceSettings settings = {});

    const VideoServiceSettings& settings() const;
    // The site's host and port without a leading "www.": what addresses of the service hold.
    const std::string& main_domain() const;

    // Whether the text names the main domain or the short domain anywhere (without case).
    bool is_video_url(std::string_view text) const;
    // The handle of a /@name, /user/name or /c/name address on the main domain.
    bool find_handle(std::string_view address, std::string* handle) const;
    // The id of a "<main domain>/channel/UC..." mention (the page's last resort).
    bool find_domain_channel(std::string_view page, std::string* id) const;
    // The channel's feed address on the site.
    std::string channel_feed_url(std::string_view channel_id) const;

  private:
    struct Compiled;
    std::shared_ptr<const Compiled> c_;
};

}  // namespace tidemoor::youtube
