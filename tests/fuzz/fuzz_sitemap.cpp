// Sitemap parsing on arbitrary bytes: no crash, no hang, entries always carry an address, and
// the texts that come out are valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "require_utf8.hpp"
#include "sitemap/sitemap.hpp"
#include "text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tidemoor::sitemap;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    SitemapDocument doc = parse_sitemap(body);
    if (auto* urlset = std::get_if<SitemapUrlset>(&doc)) {
        for (const SitemapEntry& e : urlset->entries) {
            if (e.loc.empty()) std::abort();
            require_utf8(e.loc, "loc");
            require_utf8(e.title, "title");
            require_utf8(e.date, "date");
        }
        auto items = sitemap_items(urlset->entries, 3);
        if (items.size() > 3) std::abort();
    } else if (auto* index = std::get_if<SitemapIndex>(&doc)) {
        for (const std::string& c : index->children)
            if (c.empty()) std::abort();
        if (!index->children.empty()) require_utf8(choose_index_child(index->children), "child");
    } else {
        require_utf8(std::get<SitemapError>(doc).message, "error");
    }
    // Short valid inputs double as page addresses and date texts.
    if (size < 256 && tidemoor::text::is_valid_utf8(body)) {
        require_utf8(slug_title(body), "slug_title");
        require_utf8(normalize_sitemap_date(tidemoor::text::trim(body)), "date text");
    }
    return 0;
}
