// The two steps a refresh hands to other modules. Each module plugs its function in here.
#include "fetch/icon_refresher.hpp"
#include "fetch/sitemap_refresher.hpp"

namespace tidemoor::fetch {

namespace {
FeedResult sitemap_unavailable(AppState&, const RefreshTarget& target, uint64_t) {
    return std::unexpected("aggiornamento delle sitemap non ancora disponibile: " + target.url);
}
}  // namespace

SitemapRefresher default_sitemap_refresher() { return sitemap_unavailable; }

IconRefresher default_icon_refresher() { return {}; }

}  // namespace tidemoor::fetch
