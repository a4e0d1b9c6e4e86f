// The XML formats (RSS, RDF, Atom and their extensions) through libxml2's SAX2 interface.
//
// libxml2 runs in recover mode with no DTD handling at all: the repair pass (feed_input) has
// removed any DOCTYPE and turned every named reference into a numeric one, no external subset
// or entity is ever loaded, and getEntity answers nothing. Entity bombs and external entities
// therefore expand to nothing.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "fetch/feed_date.hpp"
#include "fetch/feed_input.hpp"
#include "fetch/feed_parser.hpp"
#include "fetch/url.hpp"
#include "text/text.hpp"
#include "xml/push_parser.hpp"

namespace tidemoor::fetch::detail {
namespace {

// The namespaces that matter to the reader, so that elements can be told apart by enum instead of
// by URI. None means "no namespace" and also stands for the URIs that RSS 2.0 feeds declare for
// themselves; Other is a namespace outside this list.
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

constexpr std::string_view kItunesNs = "http://www.itunes.com/dtds/podcast-1.0.dtd";

// Namespace names compared without case, scheme (http/https) and trailing "/".
Ns ns_from_uri(std::string_view uri) {
    std::string u = text::to_lower_ascii(text::trim(uri));
    if (u.starts_with("https://")) u.erase(4, 1);
    while (!u.empty() && u.back() == '/') u.pop_back();
    if (u == "http://www.w3.org/2005/atom") return Ns::Atom;
    if (u == "http://purl.org/atom/ns#") return Ns::Atom03;
    if (u == "http://purl.org/rss/1.0") return Ns::Rss10;
    if (u == "http://my.netscape.com/rdf/simple/0.9") return Ns::Rss090;
    if (u == "http://www.w3.org/1999/02/22-rdf-syntax-ns#") return Ns::Rdf;
    if (u == "http://purl.org/rss/1.0/modules/content") return Ns::Content;
    if (u == "http://purl.org/dc/elements/1.1") return Ns::Dc;
    if (u == "http://purl.org/dc/terms") return Ns::DcTerms;
    if (u == "http://search.yahoo.com/mrss" || u == "http://video.search.yahoo.com/mrss")
        return Ns::Media;
    if (u == "http://www.itunes.com/dtds/podcast-1.0.dtd") return Ns::Itunes;
    if (u == "http://www.w3.org/1999/xhtml") return Ns::Xhtml;
    if (u == "http://www.w3.org/xml/1998/namespace") return Ns::Xml;
    // Feeds that put RSS 2.0 itself in a namespace.
    if (u == "http://backend.userland.com/rss2" || u == "http://blogs.law.harvard.edu/tech/rss")
        return Ns::None;
    // Drafts of Atom 1.0 used this family of names.
    if (u.starts_with("http://purl.org/atom/ns#draft")) return Ns::Atom;
    // Other is kept apart from None because is_core accepts None in every format, which would let
    // a stranger's <title> pass as the feed's own.
    return Ns::Other;
}

// For prefixes used without a declaration, the conventional binding.
Ns ns_from_prefix(std::string_view p) {
    // Unlike the URIs, prefixes are compared exactly, case included. "xml" is not listed here;
    // start() sets it for attributes by itself.
    if (p == "atom") return Ns::Atom;
    if (p == "content") return Ns::Content;
    if (p == "dc") return Ns::Dc;
    if (p == "dcterms") return Ns::DcTerms;
    if (p == "media") return Ns::Media;
    if (p == "itunes") return Ns::Itunes;
    if (p == "rdf") return Ns::Rdf;
    if (p == "xhtml") return Ns::Xhtml;
    return Ns::Other;
}

// What an open element means to the reader. The context of the parent decides how a child is read,
// so the same <title> can belong to the feed, an entry or a media object. Everything below a Skip
// is skipped too.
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

// The slot that end_field() fills from the collected text. The Fallback, Dc and Media title
// variants are held apart and used at the end of the entry or feed if the main slot is still
// empty, whatever the order of elements in the document.
enum class Field : uint8_t {
    FeedTitle,
    FeedDcTitle,
    FeedLink,
    FeedDescription,
    FeedDescriptionFallback,
    Title,
    DcTitle,
    MediaTitle,
    LinkText,
    Id,
    Summary,
    SummaryFallback,
    Content,
    AuthorText,
    PersonName,
    Category,
    Keywords,
    Published,
    PublishedFallback,
    Updated,
    MediaDescription,
};

// One attribute of the element being opened. The views point into libxml2's memory or into
// attr_storage_ and hold until the next start(), so whatever must last longer has to be copied.
struct Attr {
    std::string_view local;
    std::string_view prefix;
    Ns ns;
    std::string_view value;
};

// One open element. The base is an index rather than a string, so elements without an xml:base of
// their own share their parent's entry.
struct Frame {
    Ctx ctx;
    uint32_t base;         // index into Handler::bases
    bool wrapper = false;  // the <div> around Atom XHTML content, not part of it
};

// HTML elements without a closing tag. markup_start() writes "<br>" for one of these and end()
// uses this test to leave out "</br>". The comparison is exact, so the names must be in lower
// case.
bool is_void_element(std::string_view n) {
    return n == "br" || n == "img" || n == "hr" || n == "meta" || n == "link" || n == "input" ||
           n == "source" || n == "area" || n == "base" || n == "col" || n == "embed" ||
           n == "param" || n == "track" || n == "wbr";
}

// Writes decoded text back as markup. The double quote is escaped in attributes alone, because
// markup_start() puts their values between double quotes; in text it falls through and is copied.
void append_escaped(std::string& out, std::string_view s, bool attribute) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
}

// "Name <mail>" and "mail (Name)" are how RSS writes people; the name is what we keep.
std::string person_name_from_text(std::string_view raw) {
    std::string_view t = text::trim(raw);
    const size_t open = t.find('(');
    // Finding "(" proves the text is not empty, so back() is valid here.
    if (open != std::string_view::npos && t.back() == ')') {
        const std::string_view before = text::trim(t.substr(0, open));
        // The part before the parenthesis must look like one mail address, or a name such as "Band
        // (Live)" would lose its first half. In "m@h (Name)" the "(" is at 4 and the size is 10,
        // so the 4 characters from 5 on are taken: "Name".
        if (before.find('@') != std::string_view::npos &&
            before.find(' ') == std::string_view::npos)
            return std::string(text::trim(t.substr(open + 1, t.size() - open - 2)));
    }
    return std::string(t);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where the tag that begins at `lt` ends: its first ">" outside a quoted attribute value (a
// quote opens one only where a value begins, after "=" and blanks). npos when it never ends.
size_t tag_end(std::string_view html, size_t lt) {
    // In <a title="x > y"> the "=" leads to the opening quote, the scan jumps past the closing
    // one, and the ">" inside the value is not taken for the end. An apostrophe that does not
    // follow "=" is an ordinary character.
    for (size_t i = lt + 1; i < html.size();) {
        const char c = html[i];
        if (c == '>') return i;
        ++i;
        if (c != '=') continue;
        while (i < html.size() && is_blank(html[i])) ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
            const size_t close = html.find(html[i], i + 1);
            // A value whose quote is never closed swallows the rest, so the tag has no end.
            if (close == std::string_view::npos) return close;
            i = close + 1;
        }
    }
    return std::string_view::npos;
}

// The start of "</name" (any case) at or after `from`, or npos.
size_t closing_tag(std::string_view html, size_t from, std::string_view name) {
    // Searching on from at + 2 goes past a "</" that belongs to another name. Close to the end of
    // the text substr gives a shorter piece, which cannot equal the name.
    for (size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        if (text::iequals_ascii(html.substr(at + 2, name.size()), name)) return at;
    }
    return std::string_view::npos;
}

// The text of an HTML fragment: tags, comments and the bodies of script and style dropped,
// character references decoded, white space runs made one blank. For titles, which the list
// shows as plain text.
std::string html_to_plain(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    // A blank still owed to the output. put() writes it just before the next visible piece, so a
    // run gives one blank and those at either end vanish: "  Big \n <b>news</b> " becomes "Big
    // news".
    bool space = false;
    auto put = [&](std::string_view piece) {
        if (space && !out.empty()) out += ' ';
        space = false;
        out.append(piece);
    };
    for (size_t i = 0; i < html.size();) {
        const char c = html[i];
        // A "<" starts a tag only before a letter, "/", "!" or "?". In "a < b" it is plain text
        // and stays.
        if (c == '<' && i + 1 < html.size() &&
            (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
             html[i + 1] == '!' || html[i + 1] == '?')) {
            // Whatever is cut short shows nothing of itself.
            if (html.substr(i, 4) == "<!--") {
                // Searched from the "!", so "<!-->" is already a whole comment.
                const size_t close = html.find("-->", i + 2);
                if (close == std::string_view::npos) break;
                i = close + 3;
                continue;
            }
            const size_t close = tag_end(html, i);
            if (close == std::string_view::npos) break;
            // For a closing tag the scan stops at once on the "/", so the name is empty and the
            // script and style case below is not entered.
            size_t name_end = i + 1;
            while (name_end < close && std::isalnum(static_cast<unsigned char>(html[name_end])))
                ++name_end;
            const std::string_view name = html.substr(i + 1, name_end - i - 1);
            i = close + 1;
            // The body of these two is not markup: a "<" in a script would be misread as a tag.
            // The scan therefore jumps straight behind the matching closing tag, and drops the
            // rest of the text if there is none.
            if (text::iequals_ascii(name, "script") || text::iequals_ascii(name, "style")) {
                const size_t end_tag = closing_tag(html, i, name);
                if (end_tag == std::string_view::npos) break;
                const size_t end_close = html.find('>', end_tag + 2 + name.size());
                if (end_close == std::string_view::npos) break;
                i = end_close + 1;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            ++i;
            continue;
        }
        if (c == '&') {
            const size_t semi = html.find(';', i);
            // A reference must have its ";" within 42 characters; otherwise the "&" goes out as
            // itself, as in "Q & A".
            if (semi != std::string_view::npos && semi - i <= 42) {
                const std::string_view name = html.substr(i + 1, semi - i - 1);
                std::optional<char32_t> cp;
                if (name.size() > 1 && name[0] == '#') {
                    // "#x41" leaves "41" in base 16 and "#65" leaves "65" in base 10, both the
                    // letter A. A bare "#x" leaves no digits and is refused below.
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string digits(name.substr(hex ? 2 : 1));
                    char* end = nullptr;
                    const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
                    // The digits must be consumed to the last one. Zero, the surrogates and values
                    // beyond Unicode are refused, which also covers strtoul's result on overflow.
                    // A refused reference such as "&#55296;" stays in the output as it was
                    // written.
                    if (!digits.empty() && end && *end == '\0' && v > 0 && v <= 0x10FFFF &&
                        !(v >= 0xD800 && v <= 0xDFFF))
                        cp = static_cast<char32_t>(v);
                } else {
                    cp = html_entity_codepoint(name);
                }
                if (cp) {
                    std::string ch;
                    text::append_utf8(ch, *cp);
                    // The decoded character goes straight to the output and is not scanned again,
                    // so "&lt;b&gt;" shows as the text "<b>" instead of disappearing as a tag.
                    put(ch);
                    i = semi + 1;
                    continue;
                }
            }
        }
        // Copying byte by byte is fine for UTF-8: the bytes of a multi-byte character are all
        // above the ASCII range, so none of them matches a case above and no blank can get between
        // them.
        put(html.substr(i, 1));
        ++i;
    }
    return out;
}

bool is_html_type(std::string_view type) {
    // Atom 1.0 writes the short names, Atom 0.3 the media types.
    const std::string t = text::to_lower_ascii(text::trim(type));
    return t == "html" || t == "xhtml" || t == "text/html" || t == "application/xhtml+xml";
}

// Builds one Feed from SAX events. start() and end() keep a stack with a frame per open element,
// characters() collects the text of the open field, and the end of a field or entry stores it.
// After the last event call finish(), then finish_feed_fallbacks(), then take the feed. A Handler
// must not be copied or moved, since categories_seen_ holds pointers into it.
class Handler {
  public:
    // Entry 0 is the feed's own URL, so index 0 is a valid base even for an element with no
    // parent. The options are kept by reference and must outlive the Handler.
    explicit Handler(const ParseOptions& o) : options_(o) { bases_.push_back(o.feed_url); }

    Feed feed;
    bool saw_root = false;
    std::string root_name;
    // Set by root_ctx() when the root element names a known format. While it is false the whole
    // document is skipped and root_name goes into the error message.
    bool recognised = false;
    bool root_ns_unknown = false;  // a feed's root element in a namespace we do not know
    bool truncated = false;        // elements were still open at the end, or too deep
    // Filled in after construction, because the parser needs the Handler's address first. Null
    // means that start() cannot stop the parse when the document nests too deep.
    xmlParserCtxtPtr parser = nullptr;

    // Handles an opening tag: gathers its attributes, then lets the parent's context decide what
    // the element is. It pushes exactly one frame, in every branch but the depth limit, and this
    // is what allows end() to pop without comparing names.
    void start(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
               int nb_attributes, const xmlChar** attributes) {
        // May become the storage behind local, so it has to live as long as the whole call.
        std::string qualified;
        Ns ns;
        std::string_view local = reinterpret_cast<const char*>(localname);
        ns = resolve_ns(prefix, uri);
        if (ns == Ns::Other && prefix && !uri) {
            // An undeclared prefix that is not a conventional one stays in the name. Where the
            // root's namespace is itself unknown, is_core accepts Other, and a bare "title" from
            // <foo:title> would be taken for the feed's title; "foo:title" matches nothing.
            qualified =
                std::string(reinterpret_cast<const char*>(prefix)) + ":" + std::string(local);
            local = qualified;
        }
        attrs_.clear();
        attr_storage_.clear();
        for (int i = 0; i < nb_attributes; ++i) {
            // SAX2 gives five pointers per attribute: local name, prefix, namespace URI, start of
            // the value and its end. The value has no terminating zero, so its length comes from
            // the last two.
            const xmlChar** a = attributes + 5 * i;
            Attr at;
            at.local = reinterpret_cast<const char*>(a[0]);
            at.prefix =
                a[1] ? std::string_view(reinterpret_cast<const char*>(a[1])) : std::string_view{};
            // An attribute without a prefix is in no namespace, even when its element is in a
            // default one. That is the XML namespaces rule.
            at.ns =
                a[2] ? resolve_ns(nullptr, a[2]) : (a[1] ? ns_from_prefix(at.prefix) : Ns::None);
            // The xml prefix is bound without a declaration and ns_from_prefix does not know it.
            // The lookup of xml:base below depends on this value.
            if (at.prefix == "xml") at.ns = Ns::Xml;
            at.value = std::string_view(reinterpret_cast<const char*>(a[3]),
                                        static_cast<size_t>(a[4] - a[3]));
            // Without entity substitution libxml2 hands every "&" in an attribute value over
            // as "&#38;" (its SAX2 tree builder decodes them later); undo exactly that.
            if (at.value.find("&#38;") != std::string_view::npos) {
                std::string decoded;
                for (size_t p = 0; p < at.value.size();) {
                    // A single pass undoes one level: "?a=1&#38;b=2" becomes "?a=1&b=2", while
                    // "&#38;amp;" becomes "&amp;" and goes no further.
                    if (at.value.substr(p, 5) == "&#38;") {
                        decoded += '&';
                        p += 5;
                    } else {
                        decoded += at.value[p++];
                    }
                }
                // The container is a deque because push_back leaves its existing elements where
                // they are. In a vector, growth would move the strings and break the views already
                // stored in attrs_.
                attr_storage_.push_back(std::move(decoded));
                at.value = attr_storage_.back();
            }
            attrs_.push_back(at);
        }

        if (stack_.size() >= kMaxDepth) {
            // Nothing real nests this deep; every level costs memory here and in libxml2,
            // so the document ends here as if it had been cut.
            truncated = true;
            // This puts the parser in its end state, which parse_xml_feed checks after every
            // piece. No frame is pushed for this element; finish() closes those already open.
            if (parser) xmlStopParser(parser);
            return;
        }
        const uint32_t parent_base = stack_.empty() ? 0 : stack_.back().base;
        // Copied out before any push, since a push may move the frames.
        const Ctx parent = stack_.empty() ? Ctx::Skip : stack_.back().ctx;

        // Inside a field an element is part of the value, whatever its name: a <title> within an
        // entry's XHTML content must not become the entry's title.
        if (parent == Ctx::Field || parent == Ctx::Markup) {
            markup_start(ns, local, prefix);
            return;
        }
        uint32_t base = parent_base;
        if (auto xb = attr("base", Ns::Xml)) {
            // A relative xml:base builds on the parent's. It gets a new slot, so siblings that
            // follow still use the parent's index. Slots are not reused before the Handler goes.
            bases_.push_back(resolve_url(bases_[parent_base], *xb));
            base = static_cast<uint32_t>(bases_.size() - 1);
        }
        // Only the first outermost element counts as the root. In recover mode more may follow its
        // end; these find the stack empty and are skipped.
        if (stack_.empty() && !saw_root) {
            saw_root = true;
            root_name = std::string(local);
            stack_.push_back({root_ctx(ns, local), base});
            return;
        }
        if (stack_.empty() || parent == Ctx::Skip) {
            stack_.push_back({Ctx::Skip, base});
            return;
        }
        // The frame starts as Skip, and the branches below change it when they know the element,
        // so unknown elements need no code. The reference f holds only while nothing is pushed
        // onto stack_, a rule for the helpers that receive it too.
        stack_.push_back({Ctx::Skip, base});
        Frame& f = stack_.back();
        switch (parent) {
            case Ctx::RssRoot:
                if (is_core(ns) && local == "channel") f.ctx = Ctx::Feed;
                break;
            // In RDF feeds the items stand beside the channel, not inside it, so entries begin
            // here as well as in feed_child().
            case Ctx::RdfRoot:
                if (is_core(ns) && local == "channel") {
                    f.ctx = Ctx::Feed;
                    // The RDF root is the same for both versions; the channel's namespace is what
                    // tells 0.90 from 1.0.
                    if (ns == Ns::Rss090) feed.format = FeedFormat::Rss090;
                } else if (is_core(ns) && local == "item")
                    begin_entry(f);
                break;
            case Ctx::Feed:
                feed_child(f, ns, local);
                break;
            case Ctx::Entry:
                entry_child(f, ns, local);
                break;
            case Ctx::Person:
                if ((is_core(ns) || ns == Ns::Atom) && local == "name")
                    begin_field(f, Field::PersonName);
                break;
            case Ctx::MediaGroup:
            case Ctx::MediaContent:
                if (ns == Ns::Media && local == "title") {
                    begin_field(f, Field::MediaTitle);
                } else if (ns == Ns::Media && local == "description") {
                    begin_field(f, Field::MediaDescription);
                } else if (ns == Ns::Media && local == "content" && parent == Ctx::MediaGroup) {
                    // The contents of one group are variants of one object and share its media_
                    // index. With three variants the entry gets one media object, carrying the URL
                    // of the first that has one.
                    f.ctx = Ctx::MediaContent;
                    if (auto u = attr("url"); u && !entry_.media[media_].url)
                        entry_.media[media_].url = resolve_url(bases_[base], *u);
                }
                break;
            default:
                break;
        }
    }

    void end() {
        if (stack_.empty()) return;
        // A copy, because the frame is popped before it is used.
        const Frame f = stack_.back();
        stack_.pop_back();
        switch (f.ctx) {
            case Ctx::Markup:
                // The wrapper <div> wrote no opening tag and so gets no closing one. Its empty
                // entry in markup_names_ is still popped below, which keeps that list in step with
                // the Markup frames.
                if (!f.wrapper && !markup_names_.empty()) {
                    const std::string& name = markup_names_.back();
                    if (!is_void_element(name)) {
                        field_buf_ += "</";
                        field_buf_ += name;
                        field_buf_ += '>';
                    }
                }
                if (!markup_names_.empty()) markup_names_.pop_back();
                break;
            case Ctx::Field:
                end_field(f);
                break;
            case Ctx::Entry:
                end_entry();
                break;
            case Ctx::Person:
                add_author(std::move(person_name_));
                // Moving from an optional leaves it engaged, hence the reset. A person without a
                // <name> still counts as an author, with no name.
                person_name_.reset();
                break;
            case Ctx::MediaGroup:
                in_group_ = false;
                break;
            default:
                break;
        }
    }

    // One text may arrive in several calls, split anywhere, so this only appends. CDATA sections
    // come through here as well.
    void characters(const xmlChar* ch, int len) {
        if (stack_.empty()) return;
        const Ctx c = stack_.back().ctx;
        if (c != Ctx::Field && c != Ctx::Markup) return;
        const std::string_view s(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
        // Text arrives decoded. In a plain field "&lt;b&gt;" has become "<b>" and is kept so,
        // since RSS carries its HTML escaped. Once the field holds real child elements the text
        // must be escaped again, or it would mix with their tags.
        if (markup_)
            append_escaped(field_buf_, s, false);
        else
            field_buf_.append(s);
    }

    // A truncated document leaves elements open; closing them keeps what was read.
    void finish() {
        // Closing runs from the innermost element outwards: a title cut in the middle is stored in
        // its entry first, and then the entry goes into the feed.
        if (!stack_.empty()) truncated = true;
        while (!stack_.empty()) end();
    }

  private:
    // Counts open frames: with 512 open, the next nested element ends the parse.
    static constexpr size_t kMaxDepth = 512;
    const ParseOptions& options_;
    std::vector<Frame> stack_;
    std::vector<std::string> bases_;
    std::vector<Attr> attrs_;
    std::deque<std::string> attr_storage_;  // decoded attribute values that attrs_ point into
    // Keyed by the address of the URI, not its text. libxml2 keeps namespace names in its
    // dictionary, so an address stands for one name while the parser lives.
    std::vector<std::pair<const xmlChar*, Ns>> ns_cache_;
    // The namespace of the format's own elements: None for RSS, Rss10 for RDF, the root's for
    // Atom, where a root without one counts as Atom.
    Ns core_ns_ = Ns::None;
    bool atom_ = false;
    std::vector<std::string> markup_names_;  // open elements inside a field

    // The entry being read.
    Entry entry_;
    // Values held back until end_entry(), which can then apply its order of preference whichever
    // element came first.
    std::optional<std::string> dc_title_, media_title_, summary_fallback_, rdf_about_, guid_text_;
    Instant published_fallback_;
    bool guid_permalink_ = true;
    std::optional<std::string> person_name_;
    // An index rather than a pointer, because entry_.media can move its elements as it grows.
    size_t media_ = 0;  // index of the media object fields go to
    bool in_group_ = false;
    // Created on the first media:description placed directly in the entry; later ones go to the
    // same object.
    std::optional<size_t> loose_media_;  // media:* directly in the entry
    std::optional<Link> atom_link_;      // an atom:link of an RSS item

    // Exact repeats of a category say nothing new (the conversion would drop them): they are
    // not kept, so an entry that repeats one category millions of times costs nothing.
    struct CategoryHash {
        const std::vector<Category>* all;
        size_t operator()(size_t i) const {
            const Category& c = (*all)[i];
            const std::hash<std::string> h;
            size_t v = h(c.term);
            // An absent scheme adds 0 and a present one its hash plus 1, so an absent and an empty
            // scheme usually hash apart. CategoryEq makes the final decision.
            v = v * 31 + (c.scheme ? h(*c.scheme) + 1 : 0);
            return v * 31 + (c.label ? h(*c.label) + 1 : 0);
        }
    };
    struct CategoryEq {
        const std::vector<Category>* all;
        bool operator()(size_t a, size_t b) const {
            const Category &x = (*all)[a], &y = (*all)[b];
            return x.term == y.term && x.scheme == y.scheme && x.label == y.label;
        }
    };
    // The set holds indices into entry_.categories, so each term is stored once. Hash and equality
    // keep the address of that vector, which stays valid when entry_ is assigned a new value.
    std::unordered_set<size_t, CategoryHash, CategoryEq> categories_seen_{
        0, CategoryHash{&entry_.categories}, CategoryEq{&entry_.categories}};

    // Past the document's budget (see kEntryListBudget) distinct ones are dropped too.
    ListBudget categories_budget_, authors_budget_;
    void add_category(Category c) {
        if (categories_budget_.left == 0) return;
        // The category goes into the vector first because the set can hash and compare only what
        // an index reaches. A repeat is taken out again and costs no budget: "News" twice leaves
        // one category and uses one unit.
        entry_.categories.push_back(std::move(c));
        if (!categories_seen_.insert(entry_.categories.size() - 1).second)
            entry_.categories.pop_back();
        else
            categories_budget_.take();
    }
    void add_author(std::optional<std::string> name) {
        // The budget is for the whole document and is not refilled by begin_entry(). Unlike
        // categories, repeated authors are kept.
        if (authors_budget_.take()) entry_.authors.push_back(Person{std::move(name)});
    }

    // Feed-level fallbacks.
    std::optional<std::string> feed_dc_title_, feed_description_fallback_;

    // The field being read.
    Field field_{};
    std::string field_buf_;
    bool markup_ = false;
    bool atom_xhtml_ = false;  // Atom 1.0 type="xhtml": the outer <div> is a wrapper
    bool field_html_ = false;  // a field of type html or xhtml (Atom's, or an RSS title's)
    // Attribute values that end_field() will need. For an id the first holds isPermaLink in lower
    // case. For a category it holds the domain, and the second is "1" if that attribute was there,
    // so an empty domain differs from none.
    std::string field_attr1_, field_attr2_;
    uint32_t field_base_ = 0;

    Ns resolve_ns(const xmlChar* prefix, const xmlChar* uri) {
        // Without a URI the prefix decides; with neither, the name is in no namespace.
        if (!uri) return prefix ? ns_from_prefix(reinterpret_cast<const char*>(prefix)) : Ns::None;
        for (const auto& [p, n] : ns_cache_)
            if (p == uri) return n;
        const Ns n = ns_from_uri(reinterpret_cast<const char*>(uri));
        ns_cache_.emplace_back(uri, n);
        return n;
    }

    // Without ns the local name matches in any namespace, and the first in document order wins.
    // The result is a view into the current attrs_, so use or copy it before the next start().
    std::optional<std::string_view> attr(std::string_view local,
                                         std::optional<Ns> ns = std::nullopt) const {
        for (const auto& a : attrs_)
            if (a.local == local && (!ns || a.ns == *ns)) return a.value;
        return std::nullopt;
    }

    // Elements of the format itself: un-namespaced, or in the root's namespace.
    bool is_core(Ns ns) const {
        return ns == Ns::None || ns == core_ns_ ||
               (core_ns_ == Ns::Rss10 && ns == Ns::Rss090);  // RSS 0.90 is RDF too
    }

    Ctx root_ctx(Ns ns, std::string_view local) {
        if (local == "rss" && (ns == Ns::None || ns == Ns::Other)) {
            recognised = true;
            // Not an error yet. parse_xml_feed refuses such a document only when nothing could be
            // read from it.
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
        // Any <feed> root is read as Atom: pre-standard drafts used namespaces of their own.
        if (local == "feed") {
            recognised = true;
            root_ns_unknown = ns == Ns::Other;
            atom_ = true;
            // Elements without a namespace pass is_core anyway, so an undeclared <feed> accepts
            // both its own bare elements and those marked as Atom.
            core_ns_ = ns == Ns::None ? Ns::Atom : ns;
            feed.format = ns == Ns::Atom03 ? FeedFormat::Atom03 : FeedFormat::Atom10;
            return Ctx::Feed;
        }
        if (local == "channel" && ns == Ns::None) {
            recognised = true;  // RSS 0.9x without its <rss> wrapper
            feed.format = FeedFormat::Rss2;
            return Ctx::Feed;
        }
        // recognised stays false and the whole tree below is skipped.
        return Ctx::Skip;
    }

    // Turns the element into a field and clears what the last one left. Call it while attrs_ still
    // belongs to this element, and set field_attr1_ and field_attr2_ after it, because it empties
    // both.
    void begin_field(Frame& f, Field field) {
        f.ctx = Ctx::Field;
        field_ = field;
        field_buf_.clear();
        field_base_ = f.base;
        // Atom text constructs in XHTML carry markup as child elements.
        const auto type = attr("type");
        const auto mode = attr("mode");
        // Only the exact type "xhtml" has the wrapper <div>. Atom 0.3 announces inline markup with
        // mode="xml" instead, which sets markup_ without expecting a wrapper.
        atom_xhtml_ = type && text::iequals_ascii(*type, "xhtml");
        field_html_ = type && is_html_type(*type);
        markup_ = atom_xhtml_ || (mode && *mode == "xml");
        field_attr1_.clear();
        field_attr2_.clear();
    }

    // Writes a child element of a field back into field_buf_ as a tag. end() adds the closing tag
    // from markup_names_, so both branches must push one frame and one name.
    void markup_start(Ns ns, std::string_view local, const xmlChar* prefix) {
        Frame f{Ctx::Markup, stack_.back().base};
        // Atom wraps XHTML content in one <div>, which is not part of the content.
        const bool direct_child = stack_.back().ctx == Ctx::Field;
        // The <div> is the wrapper only if nothing but blanks came before it. Those blanks are
        // dropped with it, and a later <div> is ordinary content.
        if (atom_xhtml_ && direct_child &&
            field_buf_.find_first_not_of(" \t\r\n") == std::string::npos && local == "div" &&
            ns == Ns::Xhtml) {
            f.wrapper = true;
            field_buf_.clear();
            stack_.push_back(f);
            markup_names_.emplace_back();
            return;
        }
        // In "Fish & <b>chips</b>" the buffer holds "Fish & " in plain form when <b> arrives. It
        // becomes "Fish &amp; ", and characters() escapes whatever text follows.
        if (!markup_) {
            // Unescaped HTML inside an RSS element: keep it as markup, escaping the text so far.
            std::string so_far;
            append_escaped(so_far, field_buf_, false);
            field_buf_ = std::move(so_far);
            markup_ = true;
        }
        std::string name;
        // A foreign element keeps its prefix, while <xhtml:p> becomes "<p>". A name that start()
        // has already qualified contains a colon and must not get the prefix twice.
        if (ns != Ns::Xhtml && ns != Ns::None && prefix &&
            local.find(':') == std::string_view::npos) {
            name = reinterpret_cast<const char*>(prefix);
            name += ':';
        }
        name += local;
        field_buf_ += '<';
        field_buf_ += name;
        for (const auto& a : attrs_) {
            field_buf_ += ' ';
            if (!a.prefix.empty()) {
                field_buf_ += a.prefix;
                field_buf_ += ':';
            }
            field_buf_ += a.local;
            field_buf_ += "=\"";
            append_escaped(field_buf_, a.value, true);
            field_buf_ += '"';
        }
        // An empty element also arrives as a start and an end, so <br/> gives "<br>" and <p/>
        // gives "<p></p>".
        field_buf_ += '>';
        stack_.push_back(f);
        markup_names_.push_back(std::move(name));
    }

    void add_link_from_attrs(std::vector<Link>& links, uint32_t base) {
        auto href = attr("href");
        // A missing or blank href adds no link; resolved, it would point at the base itself. An
        // absent rel stays absent rather than becoming "alternate".
        if (!href || text::trim(*href).empty()) return;
        Link l{resolve_url(bases_[base], *href), std::nullopt};
        if (auto rel = attr("rel")) l.rel = std::string(text::trim(*rel));
        links.push_back(std::move(l));
    }

    // Handles a child of the channel or <feed>. What matches nothing here stays Skip with all its
    // children, which keeps the title and link inside an RSS <image> from being read as the feed's
    // own.
    void feed_child(Frame& f, Ns ns, std::string_view local) {
        const bool core = is_core(ns);
        if (core && (local == "item" || local == "entry")) {
            // The name must suit the format: an <entry> in RSS or an <item> in Atom is skipped and
            // not counted.
            if (local == (atom_ ? "entry" : "item")) begin_entry(f);
            return;
        }
        if (core && local == "title") return begin_field(f, Field::FeedTitle);
        if (ns == Ns::Dc && local == "title") return begin_field(f, Field::FeedDcTitle);
        if (core && local == "link") {
            // Atom puts the address in href, RSS in the text of the element, so RSS needs a field.
            if (atom_) return add_link_from_attrs(feed.links, f.base);
            return begin_field(f, Field::FeedLink);
        }
        if (ns == Ns::Atom && local == "link") return add_link_from_attrs(feed.links, f.base);
        if (core && (local == "description" || local == "subtitle" || local == "tagline"))
            return begin_field(f, Field::FeedDescription);
        if ((ns == Ns::Itunes && (local == "summary" || local == "subtitle")) ||
            (ns == Ns::Dc && local == "description"))
            return begin_field(f, Field::FeedDescriptionFallback);
    }

    void begin_entry(Frame& f) {
        // Counted before the limit is applied: with max_entries 2 and five items, entry_count is 5
        // and entries holds 2. The frame of a skipped entry stays Skip, so its children are not
        // read either.
        ++feed.entry_count;
        // Entries past the limit are skipped whole: nothing of them is kept.
        if (options_.max_entries && feed.entries.size() >= options_.max_entries) return;
        f.ctx = Ctx::Entry;
        // Every slot that belongs to one entry is cleared from here on. A new one must be added to
        // this list, or an entry lacking that element would inherit the value of the one before.
        entry_ = Entry{};
        dc_title_.reset();
        media_title_.reset();
        summary_fallback_.reset();
        guid_text_.reset();
        published_fallback_.reset();
        guid_permalink_ = true;
        loose_media_.reset();
        atom_link_.reset();
        // The old indices refer to categories that went with the previous entry. They must go
        // before the next insert, which could hash or compare them against the new, shorter
        // vector.
        categories_seen_.clear();
        in_group_ = false;
        rdf_about_.reset();
        // Has to be read now, since the first child element replaces attrs_. end_entry() uses it
        // as the identifier when the item gives none.
        if (auto about = attr("about", Ns::Rdf)) rdf_about_ = std::string(*about);
    }

    size_t new_media() {
        entry_.media.emplace_back();
        return entry_.media.size() - 1;
    }

    // Tries three groups in turn: an Atom link inside RSS, the format's own elements, then the
    // extensions by namespace. Elements read from attributes alone are stored at once and leave
    // the frame as Skip; those with text become fields.
    void entry_child(Frame& f, Ns ns, std::string_view local) {
        if (!atom_ && ns == Ns::Atom && local == "link") {
            // An RSS item's own address, when it gives no <link>.
            auto rel = attr("rel");
            // A link without rel counts as an alternate, while "self" and the like are passed
            // over. The first usable one is kept.
            if (!atom_link_ && (!rel || text::trim(*rel) == "alternate")) {
                // A temporary list lets the shared helper do its check for a blank href; if it
                // adds nothing, atom_link_ stays free for a later link.
                std::vector<Link> one;
                add_link_from_attrs(one, f.base);
                if (!one.empty()) atom_link_ = std::move(one.front());
            }
            return;
        }
        // RSS feeds may borrow Atom elements, such as atom:updated or atom:author, and these are
        // read like the format's own.
        const bool core = is_core(ns) || (!atom_ && ns == Ns::Atom && local != "link");
        if (core) {
            if (local == "title") return begin_field(f, Field::Title);
            if (local == "link") {
                if (atom_ || ns == Ns::Atom) return add_link_from_attrs(entry_.links, f.base);
                // A <link> with an href outside Atom is read in the Atom way, as its text is not
                // where the address is.
                if (attr("href")) return add_link_from_attrs(entry_.links, f.base);
                return begin_field(f, Field::LinkText);
            }
            if (local == "guid" || local == "id") {
                begin_field(f, Field::Id);
                if (auto p = attr("isPermaLink"))
                    field_attr1_ = text::to_lower_ascii(text::trim(*p));
                return;
            }
            if (local == "description" || local == "summary") return begin_field(f, Field::Summary);
            if (local == "content") return begin_field(f, Field::Content);
            if (local == "author" || local == "creator") {
                // An Atom author is a structure with a <name> child, an RSS one is plain text that
                // person_name_from_text() takes apart.
                if (atom_ || ns == Ns::Atom) {
                    f.ctx = Ctx::Person;
                    person_name_.reset();
                    return;
                }
                return begin_field(f, Field::AuthorText);
            }
            if (local == "category") {
                if (atom_ || ns == Ns::Atom) {
                    Category c;
                    // Everything is in the attributes. A missing term gives an empty one, and the
                    // category is still added.
                    c.term = std::string(attr("term").value_or(""));
                    if (auto s = attr("scheme")) c.scheme = std::string(*s);
                    if (auto l = attr("label")) c.label = std::string(*l);
                    add_category(std::move(c));
                    return;
                }
                begin_field(f, Field::Category);
                // This must follow begin_field(), which clears both strings.
                if (auto d = attr("domain")) field_attr1_ = std::string(*d), field_attr2_ = "1";
                return;
            }
            if (local == "pubDate" || local == "published" || local == "issued")
                return begin_field(f, Field::Published);
            if (local == "updated" || local == "modified") return begin_field(f, Field::Updated);
            if (local == "created") return begin_field(f, Field::PublishedFallback);
            if (local == "enclosure") {
                // An enclosure without a usable URL still adds a media object, with no url set.
                MediaObject m;
                if (auto u = attr("url"); u && !text::trim(*u).empty())
                    m.url = resolve_url(bases_[f.base], *u);
                entry_.media.push_back(std::move(m));
                return;
            }
            return;
        }
        switch (ns) {
            case Ns::Content:
                if (local == "encoded") begin_field(f, Field::Content);
                return;
            case Ns::Dc:
            case Ns::DcTerms:
                if (local == "title") return begin_field(f, Field::DcTitle);
                if (local == "creator" || local == "contributor")
                    return begin_field(f, Field::AuthorText);
                if (local == "subject") return begin_field(f, Field::Category);
                if (local == "description" || local == "abstract")
                    return begin_field(f, Field::SummaryFallback);
                if (local == "date" || local == "issued" || local == "created")
                    return begin_field(f, Field::PublishedFallback);
                if (local == "modified") return begin_field(f, Field::Updated);
                return;
            case Ns::Itunes:
                if (local == "author") return begin_field(f, Field::AuthorText);
                if (local == "summary") return begin_field(f, Field::SummaryFallback);
                if (local == "keywords") return begin_field(f, Field::Keywords);
                if (local == "category") {
                    // The name is in the text attribute. Nested subcategories are not read,
                    // because this frame stays Skip. The iTunes scheme tells these apart from
                    // equal terms of the feed's own.
                    if (auto t = attr("text"); t && !text::trim(*t).empty())
                        add_category(Category{std::string(*t), std::string(kItunesNs), {}});
                }
                return;
            case Ns::Media:
                if (local == "group") {
                    f.ctx = Ctx::MediaGroup;
                    // The object is made when the group opens; titles, descriptions and contents
                    // inside then refer to it through media_.
                    media_ = new_media();
                    in_group_ = true;
                    return;
                }
                if (local == "content") {
                    f.ctx = Ctx::MediaContent;
                    media_ = new_media();
                    if (auto u = attr("url"); u && !text::trim(*u).empty())
                        entry_.media[media_].url = resolve_url(bases_[f.base], *u);
                    return;
                }
                // A media:title does not create a media object; it serves as a last choice for the
                // entry's title.
                if (local == "title") return begin_field(f, Field::MediaTitle);
                if (local == "description") {
                    if (!loose_media_) loose_media_ = new_media();
                    media_ = *loose_media_;
                    return begin_field(f, Field::MediaDescription);
                }
                return;
            default:
                return;
        }
    }

    // Runs when the entry closes, or from finish() if the document was cut, and settles what
    // depends on several elements.
    void end_entry() {
        Entry& e = entry_;
        // The order of these two lines is the order of preference: the format's own title, then
        // Dublin Core's, then Media RSS's. An empty title counts as present and blocks the others.
        if (!e.title && dc_title_) e.title = std::move(dc_title_);
        if (!e.title && media_title_) e.title = std::move(media_title_);
        if (!e.summary && summary_fallback_) e.summary = std::move(summary_fallback_);
        if (!e.published) e.published = published_fallback_;
        // Comes before the guid check below, so an explicit Atom link wins over an address guessed
        // from the guid.
        if (e.links.empty() && atom_link_) e.links.push_back(std::move(*atom_link_));
        if (guid_text_) {
            e.id = *guid_text_;
            // An RSS guid is the item's permanent address unless it says otherwise.
            const std::string_view g = text::trim(*guid_text_);
            // The guid serves as a link only if there is no other, isPermaLink is not "false" and
            // it looks like a web address. A guid such as "post-17" remains an identifier.
            if (e.links.empty() && guid_permalink_ &&
                (g.starts_with("http://") || g.starts_with("https://")))
                e.links.push_back(Link{std::string(g), std::nullopt});
        }
        if (text::trim(e.id).empty() && rdf_about_) e.id = *rdf_about_;
        feed.entries.push_back(std::move(entry_));
        // Moving from the entry leaves its members in an unspecified state, so it is replaced with
        // a fresh one.
        entry_ = Entry{};
    }

    // Stores the text of the field just closed. f is the popped frame, whose base takes in an
    // xml:base on the field's own element.
    void end_field(const Frame& f) {
        std::string v = std::move(field_buf_);
        field_buf_.clear();
        markup_ = false;
        // The first occurrence wins; a second <title> or <description> is dropped. An empty first
        // one counts too.
        auto set_once = [&](std::optional<std::string>& slot) {
            if (!slot) slot = std::move(v);
        };
        switch (field_) {
            case Field::FeedTitle:
                // Applies to XHTML titles as well: characters() escaped their text, and this
                // decodes it again, so "A &amp; B" is stored as "A & B".
                if (field_html_) v = html_to_plain(v);
                set_once(feed.title);
                break;
            case Field::FeedDcTitle:
                set_once(feed_dc_title_);
                break;
            case Field::FeedLink:
                if (!text::trim(v).empty())
                    feed.links.push_back(Link{resolve_url(bases_[f.base], v), std::nullopt});
                break;
            case Field::FeedDescription:
                set_once(feed.description);
                break;
            case Field::FeedDescriptionFallback:
                set_once(feed_description_fallback_);
                break;
            case Field::Title:
                if (field_html_) v = html_to_plain(v);
                set_once(entry_.title);
                break;
            case Field::DcTitle:
                set_once(dc_title_);
                break;
            case Field::MediaTitle:
                set_once(media_title_);
                break;
            case Field::LinkText:
                if (!text::trim(v).empty())
                    entry_.links.push_back(Link{resolve_url(bases_[f.base], v), std::nullopt});
                break;
            case Field::Id:
                if (!guid_text_) {
                    guid_text_ = std::move(v);
                    // An absent attribute leaves field_attr1_ empty, which counts as true.
                    guid_permalink_ = field_attr1_ != "false";
                }
                break;
            case Field::Summary:
                set_once(entry_.summary);
                break;
            case Field::SummaryFallback:
                set_once(summary_fallback_);
                break;
            case Field::Content:
                if (!entry_.content) entry_.content = Content{std::move(v)};
                break;
            case Field::AuthorText:
                add_author(person_name_from_text(v));
                break;
            case Field::PersonName:
                set_once(person_name_);
                break;
            case Field::Category: {
                Category c;
                c.term = std::move(v);
                if (field_attr2_ == "1") c.scheme = field_attr1_;
                add_category(std::move(c));
                break;
            }
            case Field::Keywords: {
                std::string_view rest = v;
                while (!rest.empty()) {
                    // "a, b,,c" gives "a", "b" and "c"; the empty word between the two commas is
                    // skipped. After the last word find() returns npos, and the two min() calls
                    // keep the cut within the text, as remove_prefix must not exceed its size.
                    const size_t comma = std::min(rest.find(','), rest.size());
                    const std::string_view word = text::trim(rest.substr(0, comma));
                    if (!word.empty())
                        add_category(Category{std::string(word), std::string(kItunesNs), {}});
                    rest.remove_prefix(std::min(comma + 1, rest.size()));
                }
                break;
            }
            case Field::Published:
                // Once a date is set later ones are ignored, but while it is unset the next
                // element of this kind gets its turn.
                if (!entry_.published) entry_.published = parse_feed_date(v);
                break;
            case Field::PublishedFallback:
                if (!published_fallback_) published_fallback_ = parse_feed_date(v);
                break;
            case Field::Updated:
                if (!entry_.updated) entry_.updated = parse_feed_date(v);
                break;
            case Field::MediaDescription:
                if (media_ < entry_.media.size()) set_once(entry_.media[media_].description);
                break;
        }
    }

  public:
    // Call it after finish(): a field left open by a cut document reaches its slot only there.
    void finish_feed_fallbacks() {
        if (!feed.title && feed_dc_title_) feed.title = std::move(feed_dc_title_);
        if (!feed.description && feed_description_fallback_)
            feed.description = std::move(feed_description_fallback_);
    }
};

Handler* self(void* ctx) {
    // The pointer is the Handler that parse_xml_feed gave to the parser.
    return static_cast<Handler*>(ctx);
}

// The unnamed parameters are the namespace declarations with their count and the count of
// defaulted attributes. Declarations are thus not copied into rebuilt markup.
void on_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int,
              const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    self(ctx)->start(localname, prefix, uri, nb_attributes, attributes);
}
void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    self(ctx)->end();
}
void on_characters(void* ctx, const xmlChar* ch, int len) {
    self(ctx)->characters(ch, len);
}
// Undeclared names resolve to nothing (the repair pass leaves none that we know).
xmlEntityPtr on_get_entity(void*, const xmlChar*) {
    return nullptr;
}
// Syntax errors are swallowed here, as they do not decide the outcome: parse_xml_feed judges by
// what the Handler was able to gather.
void on_error(void*, xmlErrorPtr) {}

}  // namespace

// Feeds the repaired text through libxml2 into a Handler, closes what was left open, then decides
// between a feed and an error. Identifiers for entries without one are not given here; that
// belongs to finish_feed().
std::expected<Feed, std::string> parse_xml_feed(std::string_view text,
                                                const ParseOptions& options) {
    // The parser takes its lengths as int, so the cast on each piece below needs this bound.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return std::unexpected("documento troppo grande");

    xmlSAXHandler sax = xml::sax2_handler();
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_characters;
    sax.cdataBlock = on_characters;
    sax.getEntity = on_get_entity;
    sax.serror = on_error;
    // No internalSubset, entityDecl, resolveEntity or externalSubset: DTDs are read and dropped.

    Handler h(options);
    // Declared after the Handler and so destroyed before it, which means the parser never outlives
    // the object its callbacks use.
    xml::Parser ctxt = xml::push_parser(sax, &h);
    if (!ctxt) return std::unexpected("parser XML non disponibile");
    h.parser = ctxt.get();
    // Must come before the first chunk. The text is already UTF-8, so the encoding named in the
    // XML declaration no longer holds, and obeying it would decode the text a second time.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOWARNING |
                                      XML_PARSE_NOERROR | XML_PARSE_IGNORE_ENC);
    // The repaired text goes to the parser in pieces as it is made: never whole in memory.
    bool stopped = false;
    prepare_xml(text, [&](std::string_view piece) {
        // prepare_xml may go on delivering pieces after the parser has halted; these are ignored.
        if (stopped) return;
        xmlParseChunk(ctxt.get(), piece.data(), static_cast<int>(piece.size()), 0);
        stopped = ctxt->instate == XML_PARSER_EOF;  // halted on a fatal error or too deep
    });
    // The final empty chunk marks the end of input. The push parser can hold back data while it
    // waits for more, so this must come before finish() closes the open elements.
    xmlParseChunk(ctxt.get(), nullptr, 0, 1);
    // libxml2 records entity declarations in a stand-in document even for a SAX-only parse
    // (never used here; with the DOCTYPE removed there should be none); it is ours to free.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    h.finish();
    h.finish_feed_fallbacks();

    if (!h.saw_root) return std::unexpected("nessun elemento XML riconoscibile");
    if (!h.recognised)
        return std::unexpected("formato non riconosciuto (elemento radice <" + h.root_name + ">)");
    // An empty success would hide that nothing was read at all.
    const bool nothing = text::trim(h.feed.title.value_or("")).empty() && h.feed.entry_count == 0;
    // An unknown namespace or a cut document is an error only if there is neither a title nor an
    // entry; with either of them the partial feed is returned. The count is used, so entries
    // dropped by the limit also prove that something was read.
    if (nothing && h.root_ns_unknown)
        return std::unexpected("formato non riconosciuto (elemento radice <" + h.root_name +
                               "> in uno spazio dei nomi sconosciuto)");
    if (nothing && h.truncated)
        return std::unexpected("documento XML interrotto prima del titolo e delle voci");
    // A member is not moved implicitly on return; without std::move the whole feed would be
    // copied.
    return std::move(h.feed);
}

}  // namespace tidemoor::fetch::detail
