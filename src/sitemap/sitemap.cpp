#include "sitemap/sitemap.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "text/text.hpp"
#include "xml/push_parser.hpp"

namespace tidemoor::sitemap {
namespace {

// ---- parser ----------------------------------------------------------------------------

enum class Acc { None, Loc, Lastmod, NewsTitle, NewsDate };

class Handler {
  public:
    xmlParserCtxtPtr ctxt = nullptr;
    std::string root;
    bool has_root = false;
    bool saw_element = false;  // self-closing ones included
    std::vector<SitemapEntry> entries;
    std::vector<std::string> children;
    std::string first_error;
    int first_error_code = 0;
    bool dropped_char_ref = false;

    void start(const xmlChar* localname) {
        // libxml2 reports <x/> as a start and an end; its own reader tells the two forms
        // apart the same way, by the "/>" the input still points at.
        saw_element = true;
        const xmlChar* cur = ctxt && ctxt->input ? ctxt->input->cur : nullptr;
        if (cur && cur[0] == '/' && cur[1] == '>') {
            skip_end_ = true;
            return;
        }
        std::string name(reinterpret_cast<const char*>(localname));
        if (!has_root) {
            has_root = true;
            root = name;
        }
        if (stack_.size() == 1 && (name == "url" || name == "sitemap")) {
            loc_.clear();
            lastmod_.clear();
            news_title_.clear();
            news_date_.clear();
        }
        if (name == "news") ++news_depth_;
        stack_.push_back(std::move(name));
        field_ = field_for();
    }

    void end() {
        if (skip_end_) {
            skip_end_ = false;
            return;
        }
        if (stack_.empty()) return;
        const bool child_of_root = stack_.size() == 2;
        if (stack_.back() == "news") --news_depth_;
        const std::string name = std::move(stack_.back());
        stack_.pop_back();
        field_ = field_for();
        if (!child_of_root) return;
        // libxml2 can hand over bytes that are not UTF-8 once it has recovered from an
        // encoding error: every text is repaired before it leaves.
        if (name == "sitemap") {
            const std::string a = text::repair_utf8(text::trim(loc_));
            if (!a.empty()) children.push_back(a);
        } else if (name == "url") {
            const std::string loc = text::repair_utf8(text::trim(loc_));
            if (loc.empty()) return;
            std::string date = text::repair_utf8(text::trim(news_date_));
            if (date.empty()) date = text::repair_utf8(text::trim(lastmod_));
            const std::string title = text::repair_utf8(text::trim(news_title_));
            entries.push_back(SitemapEntry{loc, title.empty() ? slug_title(loc) : title,
                                           normalize_sitemap_date(date)});
        }
    }

    void characters(const xmlChar* ch, int len) {
        if (len <= 0) return;
        std::string* acc = nullptr;
        switch (field_) {
            case Acc::Loc:
                acc = &loc_;
                break;
            case Acc::Lastmod:
                acc = &lastmod_;
                break;
            case Acc::NewsTitle:
                acc = &news_title_;
                break;
            case Acc::NewsDate:
                acc = &news_date_;
                break;
            case Acc::None:
                return;
        }
        acc->append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    }

    // XML's five entities are resolved by libxml2 before it asks; every other name (declared
    // in a DTD or not) stands for nothing.
    xmlEntityPtr entity() {
        if (!empty_entity_) {
            empty_entity_ = std::make_unique<xmlEntity>();
            std::memset(empty_entity_.get(), 0, sizeof(xmlEntity));
            empty_entity_->type = XML_ENTITY_DECL;
            empty_entity_->etype = XML_INTERNAL_PREDEFINED_ENTITY;
            empty_entity_->name = reinterpret_cast<const xmlChar*>("");
            empty_entity_->content = reinterpret_cast<xmlChar*>(empty_content_);
        }
        return empty_entity_.get();
    }

    void error(const xmlError* e) {
        if (!e || e->level < XML_ERR_FATAL || first_error_code != 0) return;
        // A well-formed character reference to a code point XML cannot hold stands for
        // nothing: the parser recovers past it (it has consumed the whole reference).
        if (e->code == XML_ERR_INVALID_CHAR && e->message &&
            std::string_view(e->message).starts_with("xmlParseCharRef:")) {
            dropped_char_ref = true;
            return;
        }
        first_error_code = e->code ? e->code : -1;
        std::string msg = e->message ? std::string(text::trim(e->message)) : "errore sconosciuto";
        if (e->line > 0) msg = "riga " + std::to_string(e->line) + ": " + msg;
        // libxml2 quotes a piece of the input, cut anywhere: the text must still be UTF-8.
        first_error = text::repair_utf8(msg);
        // Stop at once: recovery past a real error can only mislead, and libxml2 leaks when
        // it recovers into entity declarations.
        if (ctxt) xmlStopParser(ctxt);
    }

  private:
    Acc field_for() const {
        if (stack_.empty()) return Acc::None;
        const std::string& cur = stack_.back();
        if (stack_.size() == 3 && cur == "loc") return Acc::Loc;
        if (stack_.size() == 3 && cur == "lastmod") return Acc::Lastmod;
        if (news_depth_ > 0 && cur == "title") return Acc::NewsTitle;
        if (news_depth_ > 0 && cur == "publication_date") return Acc::NewsDate;
        return Acc::None;
    }

    std::vector<std::string> stack_;
    int news_depth_ = 0;  // how many open elements are named "news"
    bool skip_end_ = false;
    Acc field_ = Acc::None;
    std::string loc_, lastmod_, news_title_, news_date_;
    std::unique_ptr<xmlEntity> empty_entity_;
    xmlChar empty_content_[1] = {0};
};

Handler* self(void* ctx) {
    return static_cast<Handler*>(ctx);
}
void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int, int, const xmlChar**) {
    self(ctx)->start(localname);
}
void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    self(ctx)->end();
}
void on_characters(void* ctx, const xmlChar* ch, int len) {
    self(ctx)->characters(ch, len);
}
xmlEntityPtr on_get_entity(void* ctx, const xmlChar*) {
    return self(ctx)->entity();
}
void on_error(void* ctx, xmlErrorPtr e) {
    self(ctx)->error(e);
}

// ---- titles ----------------------------------------------------------------------------

// Unicode \w (alphabetic, marks, decimal digits, connector punctuation, joiners). RE2 has no
// Alphabetic property: letters and letter numbers plus the symbols Unicode also counts as
// alphabetic (circled and squared Latin letters).
#define TIDEMOOR_WORD_CLASS                                                                \
    R"([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149})" \
    R"(\x{1F150}-\x{1F169}\x{1F170}-\x{1F189}])"

struct SlugPatterns {
    RE2 extension{R"(\.)" TIDEMOOR_WORD_CLASS R"({2,5}$)"};
    RE2 date{R"(\p{Nd}{4}[-/]\p{Nd}{2}[-/]\p{Nd}{2})"};
    RE2 separator{R"([-_])"};
};

const SlugPatterns& slug_patterns() {
    static const SlugPatterns p;
    return p;
}

std::string map_case(UChar32 c, bool upper) {
    icu::UnicodeString s(c);
    if (upper)
        s.toUpper(icu::Locale::getRoot());
    else
        s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string title_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool after_letter = false;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && u_isUAlphabetic(c)) {
            out += map_case(c, !after_letter);
            after_letter = true;
        } else {
            out.append(s.substr(start, i - start));
            after_letter = false;
        }
    }
    return out;
}

// The longest prefix of at most `n` code points.
std::string_view first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// The longest prefix of at most `n` bytes that ends on a code-point boundary.
std::string_view first_bytes(std::string_view s, size_t n) {
    if (n >= s.size()) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// The body without the DOCTYPEs of its prolog. libxml2 leaks on some entity declarations, and
// a sitemap gains nothing from a DTD, so it never sees one. Nothing when there is none.
std::optional<std::string> without_prolog_doctypes(std::string_view s) {
    std::string out;
    size_t copied = 0, i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
        std::string_view rest = s.substr(i);
        size_t next;
        if (rest.starts_with("<?")) {
            next = s.find("?>", i);
            if (next == std::string_view::npos) break;
            i = next + 2;
        } else if (rest.starts_with("<!--")) {
            next = s.find("-->", i + 4);
            if (next == std::string_view::npos) break;
            i = next + 3;
        } else if (rest.starts_with("<!DOCTYPE")) {
            out.append(s.substr(copied, i - copied));
            i = copied = text::skip_doctype(s, i);
        } else {
            break;
        }
    }
    if (copied == 0) return std::nullopt;
    out.append(s.substr(copied));
    return out;
}

}  // namespace

SitemapDocument parse_sitemap(std::string_view original) {
    const std::optional<std::string> without_doctype = without_prolog_doctypes(original);
    const std::string_view body = without_doctype ? std::string_view(*without_doctype) : original;
    if (body.size() > static_cast<size_t>(INT_MAX))
        return SitemapError{"Sitemap XML non valido: documento troppo grande"};

    xmlSAXHandler sax = xml::sax2_handler();
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = on_characters;
    sax.getEntity = on_get_entity;
    sax.serror = on_error;
    // No entityDecl, resolveEntity, internalSubset or externalSubset: a DTD is read over and
    // dropped, so nothing is ever loaded or expanded.

    Handler h;
    xml::Parser ctxt = xml::push_parser(sax, &h);
    if (!ctxt) return SitemapError{"Sitemap XML non valido: parser XML non disponibile"};
    h.ctxt = ctxt.get();
    // Recovery only so that a dropped character reference does not silence the parser; any
    // other fatal error still makes the document malformed and stops the reading.
    xmlCtxtUseOptions(
        ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_RECOVER);

    constexpr size_t kChunk = 1 << 16;
    for (size_t pos = 0; pos < body.size(); pos += kChunk) {
        const size_t n = std::min(kChunk, body.size() - pos);
        xmlParseChunk(ctxt.get(), body.data() + pos, static_cast<int>(n), 0);
        if (ctxt->instate == XML_PARSER_EOF || h.first_error_code != 0) break;
    }
    if (ctxt->instate != XML_PARSER_EOF && h.first_error_code == 0)
        xmlParseChunk(ctxt.get(), nullptr, 0, 1);

    if (h.first_error_code != 0 || (!ctxt->wellFormed && !h.dropped_char_ref)) {
        // A body without any element (blanks, comments, a declaration) is empty, not broken;
        // libxml2 calls that a missing or a misplaced root.
        if (!h.saw_element && (h.first_error_code == XML_ERR_DOCUMENT_EMPTY ||
                               h.first_error_code == XML_ERR_DOCUMENT_END))
            return SitemapError{"Sitemap vuota"};
        return SitemapError{"Sitemap XML non valido: " + (h.first_error.empty()
                                                              ? std::string("documento malformato")
                                                              : h.first_error)};
    }
    if (!h.has_root) return SitemapError{"Sitemap vuota"};
    if (h.root == "urlset") return SitemapUrlset{std::move(h.entries)};
    if (h.root == "sitemapindex") return SitemapIndex{std::move(h.children)};
    return SitemapError{"Formato sitemap sconosciuto: root tag '" + text::repair_utf8(h.root) +
                        "'"};
}

const std::string& choose_index_child(const std::vector<std::string>& children) {
    for (const std::string& child : children) {
        std::string lower;
        icu::UnicodeString::fromUTF8(child).toLower(icu::Locale::getRoot()).toUTF8String(lower);
        for (std::string_view word : kPreferredChildWords)
            if (lower.find(word) != std::string::npos) return child;
    }
    return children.front();
}

std::string normalize_sitemap_date(std::string_view d) {
    if (d.size() >= 10 && d[4] == '-' && d[7] == '-' && text::is_digit(d[0]) &&
        text::is_digit(d[1]) && text::is_digit(d[2]) && text::is_digit(d[3])) {
        if (d.size() == 10) return std::string(d) + " 00:00";
        if (d.size() >= 16 && d[10] == 'T') {
            // Byte 10 is ASCII, so the date part ends on a character boundary; the time part
            // may not when it holds other characters.
            std::string out(d.substr(0, 10));
            out += ' ';
            out += first_bytes(d.substr(11), 5);
            return out;
        }
    }
    return std::string(first_chars(d, 16));
}

std::string slug_title(std::string_view loc) {
    std::string_view seg = loc;
    while (!seg.empty() && seg.back() == '/') seg.remove_suffix(1);
    if (const size_t slash = seg.rfind('/'); slash != std::string_view::npos)
        seg.remove_prefix(slash + 1);

    const SlugPatterns& p = slug_patterns();
    std::string s(seg);
    RE2::Replace(&s, p.extension, "");
    RE2::GlobalReplace(&s, p.date, "");
    RE2::GlobalReplace(&s, p.separator, " ");
    const std::string_view trimmed = text::trim(s);
    if (trimmed.empty()) return std::string(loc);
    return title_case(trimmed);
}

std::vector<repo::ParsedItem> sitemap_items(std::vector<SitemapEntry> entries, uint64_t limit) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SitemapEntry& a, const SitemapEntry& b) { return a.date > b.date; });
    if (limit != 0 && entries.size() > limit) entries.resize(static_cast<size_t>(limit));
    std::vector<repo::ParsedItem> items;
    items.reserve(entries.size());
    for (SitemapEntry& e : entries) {
        repo::ParsedItem it;
        it.guid = e.loc;
        it.url = std::move(e.loc);
        it.title = std::move(e.title);
        it.published = std::move(e.date);
        items.push_back(std::move(it));
    }
    return items;
}

}  // namespace tidemoor::sitemap
