// The element rules of RSS 0.9x and 2.0 and of RDF (RSS 1.0 and 0.90).
#include <string>
#include <string_view>

#include "fetch/feed_xml_handler.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch::detail::feed_xml {
namespace {

// "Name <mail>" and "mail (Name)" are how RSS writes people; the name is what we keep.
std::string person_name_from_text(std::string_view raw) {
    std::string_view t = text::trim(raw);
    const size_t open = t.find('(');
    if (open != std::string_view::npos && t.back() == ')') {
        const std::string_view before = text::trim(t.substr(0, open));
        if (before.find('@') != std::string_view::npos &&
            before.find(' ') == std::string_view::npos)
            return std::string(text::trim(t.substr(open + 1, t.size() - open - 2)));
    }
    return std::string(t);
}

}  // namespace

Ctx Handler::rss_root(Ns ns, std::string_view local) {
    if (local == "rss" && (ns == Ns::None || ns == Ns::Other)) {
        recognised = true;
        root_ns_unknown = ns == Ns::Other;
        feed.format = FeedFormat::Rss2;
        return Ctx::RssRoot;
    }
    if (local == "RDF" && (ns == Ns::Rdf || ns == Ns::None)) {
        recognised = true;
        feed.format = FeedFormat::Rss1;
        // Items and channel are in the RSS 1.0 (or 0.90) namespace.
        core_ns_ = Ns::Rss10;
        return Ctx::RdfRoot;
    }
    if (local == "channel" && ns == Ns::None) {
        recognised = true;  // RSS 0.9x without its <rss> wrapper
        feed.format = FeedFormat::Rss2;
        return Ctx::Feed;
    }
    return Ctx::Skip;
}

void Handler::rss_root_child(Frame& f, Ns ns, std::string_view local) {
    if (is_core(ns) && local == "channel") f.ctx = Ctx::Feed;
}

// RDF puts its items beside the channel, not inside it.
void Handler::rdf_root_child(Frame& f, Ns ns, std::string_view local) {
    if (is_core(ns) && local == "channel") {
        f.ctx = Ctx::Feed;
        if (ns == Ns::Rss090) feed.format = FeedFormat::Rss090;
    } else if (is_core(ns) && local == "item") {
        begin_entry(f);
    }
}

bool Handler::rss_channel_element(Frame& f, std::string_view local) {
    if (local == "title")
        begin_field(f, &Handler::end_feed_title);
    else if (local == "link")
        begin_field(f, &Handler::end_channel_link);
    else if (local == "description")
        begin_field(f, &Handler::end_feed_description);
    else
        return false;
    return true;
}

bool Handler::rss_item_element(Frame& f, std::string_view local) {
    if (local == "title") {
        begin_field(f, &Handler::end_title);
    } else if (local == "link") {
        if (attr("href"))
            add_link_from_attrs(entry_.links, f.base);
        else
            begin_field(f, &Handler::end_link_text);
    } else if (local == "guid") {
        begin_id(f);
    } else if (local == "description") {
        begin_field(f, &Handler::end_summary);
    } else if (local == "author" || local == "creator") {
        begin_field(f, &Handler::end_author_text);
    } else if (local == "category") {
        begin_field(f, &Handler::end_category_text);
        if (auto d = attr("domain")) field_attr1_ = std::string(*d), field_attr2_ = "1";
    } else if (local == "pubDate") {
        begin_field(f, &Handler::end_published);
    } else if (local == "enclosure") {
        MediaObject m;
        if (auto u = attr("url"); u && !text::trim(*u).empty())
            m.url = resolve_url(base_url(f), *u);
        entry_.media.push_back(std::move(m));
    } else {
        return false;
    }
    return true;
}

// An RSS item's own address, when it gives no <link>.
void Handler::rss_item_atom_link(Frame& f) {
    auto rel = attr("rel");
    if (!atom_link_ && (!rel || text::trim(*rel) == "alternate")) {
        std::vector<Link> one;
        add_link_from_attrs(one, f.base);
        if (!one.empty()) atom_link_ = std::move(one.front());
    }
}

// The entry's identifier and, lacking a link, its address: from the guid (or Atom's id, which
// is read the same way), an RSS item's atom:link, an RDF item's rdf:about.
void Handler::entry_identity() {
    Entry& e = entry_;
    if (e.links.empty() && atom_link_) e.links.push_back(std::move(*atom_link_));
    if (guid_text_) {
        e.id = *guid_text_;
        // An RSS guid is the item's permanent address unless it says otherwise.
        const std::string_view g = text::trim(*guid_text_);
        if (e.links.empty() && guid_permalink_ &&
            (g.starts_with("http://") || g.starts_with("https://")))
            e.links.push_back(Link{std::string(g), std::nullopt});
    }
    if (text::trim(e.id).empty() && rdf_about_) e.id = *rdf_about_;
}

void Handler::end_channel_link(std::string& v, const Frame& f) {
    if (!text::trim(v).empty())
        feed.links.push_back(Link{resolve_url(base_url(f), v), std::nullopt});
}

void Handler::end_link_text(std::string& v, const Frame& f) {
    if (!text::trim(v).empty())
        entry_.links.push_back(Link{resolve_url(base_url(f), v), std::nullopt});
}

void Handler::end_author_text(std::string& v, const Frame&) {
    add_author(person_name_from_text(v));
}

void Handler::end_category_text(std::string& v, const Frame&) {
    Category c;
    c.term = std::move(v);
    if (field_attr2_ == "1") c.scheme = field_attr1_;
    add_category(std::move(c));
}

}  // namespace tidemoor::fetch::detail::feed_xml
