// Feed parsing and conversion on arbitrary bytes: no crash, no hang, and every text that
// comes out is valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fetch/convert.hpp"
#include "fetch/feed_date.hpp"
#include "require_utf8.hpp"
#include "text/text.hpp"

namespace {

// The response's charset comes from the first byte, so every reading path is exercised.
constexpr std::string_view kContentTypes[] = {
    "",
    "application/rss+xml; charset=windows-1251",
    "text/xml; charset=iso-8859-1",
    "application/atom+xml; charset=utf-16",
    "text/xml; charset=x-unknown",
    "text/html; charset=koi8-r",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string_view type =
        size > 0 ? kContentTypes[data[0] % std::size(kContentTypes)] : std::string_view();
    const uint64_t limit = size > 1 ? data[1] % 4 : 0;  // 0: every entry
    auto converted =
        tidemoor::fetch::convert_feed_entries(body, "http://fuzz.example/dir/feed", limit, type);
    if (converted && limit != 0 && converted->items.size() > limit) std::abort();
    if (converted) {
        require_utf8(converted->meta.title, "meta.title");
        require_utf8(converted->meta.site_link, "meta.site_link");
        require_utf8(converted->meta.description, "meta.description");
        for (const auto& item : converted->items) {
            for (const std::string* s :
                 {&item.guid, &item.title, &item.url, &item.author, &item.published, &item.summary,
                  &item.content, &item.categories, &item.tags})
                require_utf8(*s, "item field");
            if (item.title.empty()) std::abort();  // always has the untitled fallback
        }
    } else {
        require_utf8(converted.error(), "error");
    }
    // Short inputs double as date texts.
    if (size < 64) {
        if (auto t = tidemoor::fetch::parse_feed_date(body)) {
            require_utf8(tidemoor::fetch::format_utc_minutes(*t), "date");
        }
    }
    return 0;
}
