// The two steps a refresh hands to other modules. Each module plugs its function in here.
#include "favicon/refresh_icon.hpp"
#include "fetch/icon_refresher.hpp"
#include "fetch/sitemap_refresher.hpp"
#include "sitemap/refresh.hpp"

namespace tidemoor::fetch {

SitemapRefresher default_sitemap_refresher() {
    return sitemap::refresh_sitemap_feed;
}

IconRefresher default_icon_refresher() {
    return favicon::refresh_feed_icon;
}

}  // namespace tidemoor::fetch
