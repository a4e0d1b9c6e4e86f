#pragma once
// The SAX handler behind parse_xml_feed, shared by the files that hold its parts:
//   feed_xml.cpp             frames, namespaces, attributes, captured fields and markup, and the
//                            choice of which element rules an element meets
//   feed_xml_rss.cpp         RSS 0.9x and 2.0, RDF (RSS 1.0 and 0.90)
//   feed_xml_atom.cpp        Atom 1.0 and 0.3
//   feed_xml_extensions.cpp  Dublin Core, content, iTunes and Media RSS
// Only those files include it.
#include <libxml/parser.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fetch/feed.hpp"
#include "fetch/feed_parser.hpp"

namespace tidemoor::fetch::detail::feed_xml {

enum class Ns : uint8_t {
    None,
    Atom,
    Atom03,
    Rss10,
    Rss090,
    Rdf,
    Content,
    Dc,
    DcTerms,
    Media,
    Itunes,
    Xhtml,
    Xml,
    Other
};

// What an open element is to the reader.
enum class Ctx : uint8_t {
    Skip,
    RssRoot,
    RdfRoot,
    Feed,
    Entry,
    Person,
    MediaGroup,
    MediaContent,
    Field,
    Markup
};

struct Attr {
    std::string_view local;
    std::string_view prefix;
    Ns ns;
    std::string_view value;
};

struct Frame {
    Ctx ctx;
    uint32_t base;         // index into Handler::bases_
    bool wrapper = false;  // the <div> around Atom XHTML content, not part of it
};

class Handler {
  public:
    explicit Handler(const ParseOptions& o) : options_(o) { bases_.push_back(o.feed_url); }

    Feed feed;
    bool saw_root = false;
    std::string root_name;
    bool recognised = false;
    bool root_ns_unknown = false;  // a feed's root element in a namespace we do not know
    bool truncated = false;        // elements were still open at the end, or too deep
    xmlParserCtxtPtr parser = nullptr;

    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int nb_attributes, const xmlChar** attributes);
    void end();
    void characters(const xmlChar* ch, int len);
    // A truncated document leaves elements open; closing them keeps what was read.
    void finish();
    // The feed's title and description from the extensions, when the format gave none.
    void finish_feed_fallbacks();

  private:
    // What a captured field's text becomes once its element closes.
    using FieldEnd = void (Handler::*)(std::string& text, const Frame& f);

    // --- feed_xml.cpp: the shared machinery ---
    static constexpr size_t kMaxDepth = 512;
    const ParseOptions& options_;
    std::vector<Frame> stack_;
    std::vector<std::string> bases_;
    std::vector<Attr> attrs_;
    std::deque<std::string> attr_storage_;  // decoded attribute values that attrs_ point into
    std::vector<std::pair<const xmlChar*, Ns>> ns_cache_;
    Ns core_ns_ = Ns::None;
    bool atom_ = false;                      // the document is Atom
    std::vector<std::string> markup_names_;  // open elements inside a field

    // The field being read.
    FieldEnd field_end_ = nullptr;
    std::string field_buf_;
    bool markup_ = false;
    bool atom_xhtml_ = false;  // Atom 1.0 type="xhtml": the outer <div> is a wrapper
    bool field_html_ = false;  // a field of type html or xhtml (Atom's, or an RSS title's)
    std::string field_attr1_, field_attr2_;  // attributes of the field's element, for its end

    // The entry being read.
    Entry entry_;
    std::optional<std::string> guid_text_;  // its guid or id
    bool guid_permalink_ = true;
    Instant published_fallback_;

    // Exact repeats of a category say nothing new (the conversion would drop them): they are
    // not kept, so an entry that repeats one category millions of times costs nothing.
    struct CategoryHash {
        const std::vector<Category>* all;
        size_t operator()(size_t i) const;
    };
    struct CategoryEq {
        const std::vector<Category>* all;
        bool operator()(size_t a, size_t b) const;
    };
    std::unordered_set<size_t, CategoryHash, CategoryEq> categories_seen_{
        0, CategoryHash{&entry_.categories}, CategoryEq{&entry_.categories}};
    // Past the document's budget (see kEntryListBudget) distinct ones are dropped too.
    ListBudget categories_budget_, authors_budget_;

    Ns resolve_ns(const xmlChar* prefix, const xmlChar* uri);
    // The element's attributes into attrs_, with the "&#38;" that libxml2 leaves in values undone.
    void read_attributes(int count, const xmlChar** attributes);
    std::optional<std::string_view> attr(std::string_view local,
                                         std::optional<Ns> ns = std::nullopt) const;
    // Elements of the format itself: un-namespaced, or in the root's namespace.
    bool is_core(Ns ns) const;
    Ctx root_ctx(Ns ns, std::string_view local);
    void feed_child(Frame& f, Ns ns, std::string_view local);
    void entry_child(Frame& f, Ns ns, std::string_view local);
    void begin_field(Frame& f, FieldEnd end);
    void end_field(const Frame& f);
    void markup_start(Ns ns, std::string_view local, const xmlChar* prefix);
    void begin_entry(Frame& f);
    void end_entry();
    void add_link_from_attrs(std::vector<Link>& links, uint32_t base);
    void add_category(Category c);
    void add_author(std::optional<std::string> name);
    const std::string& base_url(const Frame& f) const { return bases_[f.base]; }

    // Fields that every format fills.
    void begin_id(Frame& f);  // a guid or an id, with RSS's isPermaLink
    void end_feed_title(std::string& v, const Frame& f);
    void end_feed_description(std::string& v, const Frame& f);
    void end_title(std::string& v, const Frame& f);
    void end_id(std::string& v, const Frame& f);
    void end_summary(std::string& v, const Frame& f);
    void end_content(std::string& v, const Frame& f);
    void end_published(std::string& v, const Frame& f);
    void end_published_fallback(std::string& v, const Frame& f);
    void end_updated(std::string& v, const Frame& f);

    // --- feed_xml_rss.cpp ---
    std::optional<Link> atom_link_;         // an atom:link of an RSS item
    std::optional<std::string> rdf_about_;  // an RDF item's rdf:about

    Ctx rss_root(Ns ns, std::string_view local);
    void rss_root_child(Frame& f, Ns ns, std::string_view local);
    void rdf_root_child(Frame& f, Ns ns, std::string_view local);
    bool rss_channel_element(Frame& f, std::string_view local);
    bool rss_item_element(Frame& f, std::string_view local);
    void rss_item_atom_link(Frame& f);
    void entry_identity();
    void end_channel_link(std::string& v, const Frame& f);
    void end_link_text(std::string& v, const Frame& f);
    void end_author_text(std::string& v, const Frame& f);
    void end_category_text(std::string& v, const Frame& f);

    // --- feed_xml_atom.cpp ---
    std::optional<std::string> person_name_;

    Ctx atom_root(Ns ns, std::string_view local);
    bool atom_feed_element(Frame& f, std::string_view local);
    void atom_foreign_feed_element(Frame& f, std::string_view local);
    bool atom_entry_element(Frame& f, std::string_view local);
    void atom_person_child(Frame& f, Ns ns, std::string_view local);
    void atom_end_person();
    void end_person_name(std::string& v, const Frame& f);

    // --- feed_xml_extensions.cpp ---
    std::optional<std::string> feed_dc_title_, feed_description_fallback_;
    std::optional<std::string> dc_title_, media_title_, summary_fallback_;
    size_t media_ = 0;                   // index of the media object fields go to
    std::optional<size_t> loose_media_;  // media:* directly in the entry

    void extension_feed_element(Frame& f, Ns ns, std::string_view local);
    void extension_entry_element(Frame& f, Ns ns, std::string_view local);
    void media_child(Frame& f, Ctx parent, Ns ns, std::string_view local);
    void extension_entry_fallbacks();
    size_t new_media();
    void end_feed_dc_title(std::string& v, const Frame& f);
    void end_feed_description_fallback(std::string& v, const Frame& f);
    void end_dc_title(std::string& v, const Frame& f);
    void end_media_title(std::string& v, const Frame& f);
    void end_summary_fallback(std::string& v, const Frame& f);
    void end_keywords(std::string& v, const Frame& f);
    void end_media_description(std::string& v, const Frame& f);
};

// Sets an optional text only the first time.
inline void set_once(std::optional<std::string>& slot, std::string& v) {
    if (!slot) slot = std::move(v);
}

}  // namespace tidemoor::fetch::detail::feed_xml
