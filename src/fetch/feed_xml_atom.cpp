// The element rules of Atom 1.0 and 0.3.
#include <string>
#include <string_view>

#include "fetch/feed_xml_handler.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch::detail::feed_xml {

// Any <feed> root is read as Atom: pre-standard drafts used namespaces of their own.
Ctx Handler::atom_root(Ns ns, std::string_view local) {
    // Nothing is set before this test, so a root of another name leaves recognised, atom_ and
    // core_ns_ as they were.
    if (local != "feed") return Ctx::Skip;
    recognised = true;
    root_ns_unknown = ns == Ns::Other;
    atom_ = true;
    // A root without a namespace counts as Atom 1.0. One in an unknown namespace keeps Ns::Other
    // as its core namespace, so its children in such a namespace still pass for core elements, and
    // its format is also Atom10.
    core_ns_ = ns == Ns::None ? Ns::Atom : ns;
    feed.format = ns == Ns::Atom03 ? FeedFormat::Atom03 : FeedFormat::Atom10;
    return Ctx::Feed;
}

// Text elements only start a field here: the method given to begin_field gets the text once the
// element closes. A link is complete in its attributes. False means that no rule matched and
// nothing was changed.
bool Handler::atom_feed_element(Frame& f, std::string_view local) {
    if (local == "title")
        begin_field(f, &Handler::end_feed_title);
    else if (local == "link")
        add_link_from_attrs(feed.links, f.base);
    else if (local == "subtitle" || local == "tagline")  // tagline: Atom 0.3
        begin_field(f, &Handler::end_feed_description);
    else
        return false;
    return true;
}

// Atom 1.0 in a head of another vocabulary (an RSS channel's atom:link, an Atom 0.3 or draft
// feed): only its links count.
void Handler::atom_foreign_feed_element(Frame& f, std::string_view local) {
    if (local == "link") add_link_from_attrs(feed.links, f.base);
}

bool Handler::atom_entry_element(Frame& f, std::string_view local) {
    if (local == "title") {
        begin_field(f, &Handler::end_title);
    } else if (local == "link") {
        add_link_from_attrs(entry_.links, f.base);
    } else if (local == "id") {
        begin_id(f);
    } else if (local == "summary") {
        begin_field(f, &Handler::end_summary);
    } else if (local == "content") {
        begin_field(f, &Handler::end_content);
    } else if (local == "author" || local == "creator") {
        f.ctx = Ctx::Person;
        // The name comes later, from a child element. Since set_once keeps the first value, one
        // left over here would block it.
        person_name_.reset();
    } else if (local == "category") {
        Category c;
        c.term = std::string(attr("term").value_or(""));
        if (auto s = attr("scheme")) c.scheme = std::string(*s);
        if (auto l = attr("label")) c.label = std::string(*l);
        add_category(std::move(c));
    } else if (local == "published" || local == "issued") {  // issued, modified, created: 0.3
        begin_field(f, &Handler::end_published);
    } else if (local == "updated" || local == "modified") {
        begin_field(f, &Handler::end_updated);
    } else if (local == "created") {
        // Kept in the fallback slot, so it does not compete with published or issued, whichever
        // comes first.
        begin_field(f, &Handler::end_published_fallback);
    } else {
        return false;
    }
    return true;
}

void Handler::atom_person_child(Frame& f, Ns ns, std::string_view local) {
    // Ns::Atom is tested as well because is_core follows the root: in an Atom 0.3 feed, an Atom
    // 1.0 name would otherwise be missed.
    if ((is_core(ns) || ns == Ns::Atom) && local == "name")
        begin_field(f, &Handler::end_person_name);
}

void Handler::atom_end_person() {
    add_author(std::move(person_name_));
    // Moving from an optional leaves it holding a value, so without the reset the next person's
    // name would be ignored.
    person_name_.reset();
}

void Handler::end_person_name(std::string& v, const Frame&) {
    set_once(person_name_, v);
}

}  // namespace tidemoor::fetch::detail::feed_xml
