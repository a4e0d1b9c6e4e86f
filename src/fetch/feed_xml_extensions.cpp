// The element rules of the extension namespaces: Dublin Core (elements and terms), content,
// iTunes and Media RSS. Most give fallbacks for what the format itself left out.
#include <algorithm>
#include <string>
#include <string_view>

#include "fetch/feed_xml_handler.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch::detail::feed_xml {
namespace {

// Serves as the scheme of categories made from itunes:category and itunes:keywords, which sets
// them apart from tags with another scheme or none.
constexpr std::string_view kItunesNs = "http://www.itunes.com/dtds/podcast-1.0.dtd";

}  // namespace

// These texts wait in slots of their own until finish_feed_fallbacks, so a dc:title that comes
// before the format's own title cannot displace it. The three description sources share one slot,
// and the first to close wins.
void Handler::extension_feed_element(Frame& f, Ns ns, std::string_view local) {
    if (ns == Ns::Dc && local == "title") return begin_field(f, &Handler::end_feed_dc_title);
    if ((ns == Ns::Itunes && (local == "summary" || local == "subtitle")) ||
        (ns == Ns::Dc && local == "description"))
        return begin_field(f, &Handler::end_feed_description_fallback);
}

void Handler::extension_entry_element(Frame& f, Ns ns, std::string_view local) {
    switch (ns) {
        case Ns::Content:
            if (local == "encoded") begin_field(f, &Handler::end_content);
            return;
        case Ns::Dc:
        // Both Dublin Core namespaces share one set of names, so a name is accepted in either.
        case Ns::DcTerms:
            if (local == "title") return begin_field(f, &Handler::end_dc_title);
            if (local == "creator" || local == "contributor")
                return begin_field(f, &Handler::end_author_text);
            if (local == "subject") return begin_field(f, &Handler::end_category_text);
            if (local == "description" || local == "abstract")
                return begin_field(f, &Handler::end_summary_fallback);
            if (local == "date" || local == "issued" || local == "created")
                return begin_field(f, &Handler::end_published_fallback);
            if (local == "modified") return begin_field(f, &Handler::end_updated);
            return;
        case Ns::Itunes:
            if (local == "author") return begin_field(f, &Handler::end_author_text);
            if (local == "summary") return begin_field(f, &Handler::end_summary_fallback);
            if (local == "keywords") return begin_field(f, &Handler::end_keywords);
            if (local == "category") {
                // Trimming only decides whether the text is blank; the category keeps the value as
                // written.
                if (auto t = attr("text"); t && !text::trim(*t).empty())
                    add_category(Category{std::string(*t), std::string(kItunesNs), {}});
            }
            return;
        case Ns::Media:
            if (local == "group") {
                f.ctx = Ctx::MediaGroup;
                // Children find their media object through this index. A pointer would not do, as
                // entry_.media may move its elements when it grows.
                media_ = new_media();
                return;
            }
            if (local == "content") {
                f.ctx = Ctx::MediaContent;
                media_ = new_media();
                if (auto u = attr("url"); u && !text::trim(*u).empty())
                    entry_.media[media_].url = resolve_url(base_url(f), *u);
                return;
            }
            if (local == "title") return begin_field(f, &Handler::end_media_title);
            if (local == "description") {
                // Descriptions directly in the entry share one object, made when the first
                // arrives. media_ is set each time because a group or content in between may have
                // changed it: with a content at 0 and this object at 1, a later group takes 2, and
                // the next loose description must go back to 1.
                if (!loose_media_) loose_media_ = new_media();
                media_ = *loose_media_;
                return begin_field(f, &Handler::end_media_description);
            }
            return;
        default:
            return;
    }
}

// Inside a media:group or media:content; a media:content in a group gives the group its address.
void Handler::media_child(Frame& f, Ctx parent, Ns ns, std::string_view local) {
    if (ns != Ns::Media) return;
    if (local == "title") {
        begin_field(f, &Handler::end_media_title);
    } else if (local == "description") {
        begin_field(f, &Handler::end_media_description);
    } else if (local == "content" && parent == Ctx::MediaGroup) {
        // No new_media() here: the content fills the group's own object through the same media_.
        // Once that has an address, later contents of the group do not replace it.
        f.ctx = Ctx::MediaContent;
        if (auto u = attr("url"); u && !entry_.media[media_].url)
            entry_.media[media_].url = resolve_url(base_url(f), *u);
    }
}

// Runs on what the whole entry has left in the slots, so document order does not matter: the
// entry's own title comes first, then Dublin Core's, then Media RSS's. A slot that was moved from
// still counts as set, so the slots need a reset before another entry is read.
void Handler::extension_entry_fallbacks() {
    Entry& e = entry_;
    if (!e.title && dc_title_) e.title = std::move(dc_title_);
    if (!e.title && media_title_) e.title = std::move(media_title_);
    if (!e.summary && summary_fallback_) e.summary = std::move(summary_fallback_);
}

void Handler::finish_feed_fallbacks() {
    if (!feed.title && feed_dc_title_) feed.title = std::move(feed_dc_title_);
    if (!feed.description && feed_description_fallback_)
        feed.description = std::move(feed_description_fallback_);
}

size_t Handler::new_media() {
    entry_.media.emplace_back();
    return entry_.media.size() - 1;
}

void Handler::end_feed_dc_title(std::string& v, const Frame&) {
    set_once(feed_dc_title_, v);
}

void Handler::end_feed_description_fallback(std::string& v, const Frame&) {
    set_once(feed_description_fallback_, v);
}

void Handler::end_dc_title(std::string& v, const Frame&) {
    set_once(dc_title_, v);
}

void Handler::end_media_title(std::string& v, const Frame&) {
    // Titles inside a group or content land here too: they serve the entry's title, not the media
    // object.
    set_once(media_title_, v);
}

void Handler::end_summary_fallback(std::string& v, const Frame&) {
    set_once(summary_fallback_, v);
}

// iTunes keywords are one comma-separated list; each word is a tag.
void Handler::end_keywords(std::string& v, const Frame&) {
    std::string_view rest = v;
    while (!rest.empty()) {
        // Without a comma, find gives npos, which min turns into the rest's length, so the last
        // word needs no special case. For "news, ,tech" the cuts fall at 4, 1 and 4: "news" is
        // added, the blank is skipped, "tech" is added.
        const size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view word = text::trim(rest.substr(0, comma));
        if (!word.empty()) add_category(Category{std::string(word), std::string(kItunesNs), {}});
        // After the last word, comma + 1 is one past the length, and remove_prefix must not go
        // beyond the end. The clamp empties the rest, which ends the loop.
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
}

void Handler::end_media_description(std::string& v, const Frame&) {
    // media_ starts at 0 even when the entry has no media object, so the index is checked before
    // use. The first description of an object stays.
    if (media_ < entry_.media.size()) set_once(entry_.media[media_].description, v);
}

}  // namespace tidemoor::fetch::detail::feed_xml
