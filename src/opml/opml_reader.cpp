#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <memory>
#include <mutex>

#include "opml/opml.hpp"
#include "text/text.hpp"
#include "xml/push_parser.hpp"

namespace tidemoor::opml {

namespace {

bool name_is(const xmlChar* local, std::string_view want) {
    return text::iequals_ascii(reinterpret_cast<const char*>(local), want);
}

// Stands for every entity that is neither predefined nor a character reference: those that a
// DTD declares (never read) and those declared nowhere. Of a predefined entity libxml2 puts
// the first byte of its content into the value, and U+0001 can reach a parsed value in no
// other way (not even as "&#1;"), so it marks a value that could not be resolved.
constexpr char kUnresolved = '\x01';
xmlEntity unresolved_entity = [] {
    static xmlChar content[] = {static_cast<xmlChar>(kUnresolved), 0};
    xmlEntity e{};
    e.type = XML_ENTITY_DECL;
    e.etype = XML_INTERNAL_PREDEFINED_ENTITY;
    e.content = content;
    e.length = 1;
    return e;
}();

// Without entity substitution libxml2 hands every "&" of an attribute value over as "&#38;";
// undo exactly that (no other "&" can be left in a parsed value). A value with an unresolved
// entity is the empty text.
std::string attribute_value(const xmlChar* begin, const xmlChar* end) {
    std::string_view v(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
    if (v.find(kUnresolved) != std::string_view::npos) return {};
    std::string out;
    out.reserve(v.size());
    for (size_t p = 0; p < v.size();) {
        if (v.substr(p, 5) == "&#38;") {
            out += '&';
            p += 5;
        } else {
            out += v[p++];
        }
    }
    return out;
}

struct Reader {
    OpmlDocument* doc = nullptr;
    std::vector<size_t> stack{0};
    bool in_body = false;
    bool saw_element = false;
    int first_error = 0;
    std::string first_message;
    bool repeated_attribute = false;

    // Only the attributes written in the element: defaults declared in a DTD come last.
    void start(const xmlChar* local, int nb_attributes, int nb_defaulted,
               const xmlChar** attributes) {
        nb_attributes -= nb_defaulted;
        saw_element = true;
        if (name_is(local, "body")) {
            in_body = doc->body_seen = true;
            return;
        }
        if (!in_body || !name_is(local, "outline")) return;
        OpmlOutline o;
        std::string title;
        for (int i = 0; i < nb_attributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            if (a[1]) continue;  // a prefixed attribute is another vocabulary's
            const auto* name = a[0];
            // libxml2 reports a repeated name and hands every occurrence over: the first counts.
            bool repeated = false;
            for (int j = 0; j < i && !repeated; ++j)
                repeated = !attributes[5 * j + 1] && xmlStrEqual(attributes[5 * j], name);
            if (repeated) continue;
            if (name_is(name, "text"))
                o.text = attribute_value(a[3], a[4]);
            else if (name_is(name, "title"))
                title = attribute_value(a[3], a[4]);
            else if (name_is(name, "xmlurl"))
                o.xml_url = text::trim(attribute_value(a[3], a[4]));
            else if (name_is(name, "htmlurl"))
                o.html_url = text::trim(attribute_value(a[3], a[4]));
            else if (name_is(name, "description"))
                o.description = attribute_value(a[3], a[4]);
        }
        if (text::trim(o.text).empty()) o.text = std::move(title);
        doc->nodes.push_back(std::move(o));
        stack.push_back(doc->nodes.size() - 1);
    }

    void end(const xmlChar* local) {
        if (name_is(local, "body")) {
            in_body = false;
            return;
        }
        if (!in_body || !name_is(local, "outline") || stack.size() < 2) return;
        size_t node = stack.back();
        stack.pop_back();
        doc->nodes[stack.back()].children.push_back(node);
    }
};

Reader* self(void* ctx) {
    return static_cast<Reader*>(ctx);
}

void on_start(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*, int, const xmlChar**,
              int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    self(ctx)->start(local, nb_attributes, nb_defaulted, attributes);
}
void on_end(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) {
    self(ctx)->end(local);
}
// Only the predefined entities exist (libxml2 resolves those before asking); a declared one is
// never looked up, let alone expanded, and no entity is an error.
xmlEntityPtr on_get_entity(void*, const xmlChar*) {
    return &unresolved_entity;
}
void on_error(void* ctx, xmlErrorPtr e) {
    Reader* r = self(ctx);
    if (!e || e->level != XML_ERR_FATAL) return;
    // The reader keeps the first occurrence and goes on.
    if (e->code == XML_ERR_ATTRIBUTE_REDEFINED) {
        r->repeated_attribute = true;
        return;
    }
    if (r->first_error) return;
    r->first_error = e->code ? e->code : -1;
    // libxml2 may quote a piece of the input cut inside a character: the text stays UTF-8.
    r->first_message = e->message ? text::repair_utf8(text::trim(e->message))
                                  : std::string("documento malformato");
}

}  // namespace

std::optional<ReadError> read_opml(std::string_view bytes, OpmlDocument& out) {
    out = OpmlDocument{};
    out.nodes.emplace_back();
    if (bytes.size() > static_cast<size_t>(INT_MAX))
        return ReadError{"parse", "documento troppo grande"};

    xmlSAXHandler sax = xml::sax2_handler();
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.getEntity = on_get_entity;
    sax.serror = on_error;
    // No internalSubset, entityDecl, resolveEntity or externalSubset: a DTD is read over and
    // dropped, so nothing is ever loaded or expanded.

    Reader reader;
    reader.doc = &out;
    xml::Parser ctxt = xml::push_parser(sax, &reader);
    if (!ctxt) return ReadError{"parse", "parser XML non disponibile"};
    // HUGE lifts the depth and value-length limits (a deep or long file is read, not refused);
    // with no DTD in use it enables nothing else. RECOVER only lets the parse go on past a
    // repeated attribute: every other error still fails the document below.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR |
                                      XML_PARSE_HUGE | XML_PARSE_RECOVER);
    // One chunk, marked as the last: fed in pieces, libxml2 rescans the buffered start tag for
    // its end at every piece, which makes a long attribute quadratic.
    xmlParseChunk(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), 1);

    if (reader.first_error || (!ctxt->wellFormed && !reader.repeated_attribute)) {
        // A document without any element is empty, not broken.
        if (!reader.saw_element && (reader.first_error == XML_ERR_DOCUMENT_EMPTY ||
                                    reader.first_error == XML_ERR_DOCUMENT_END))
            return ReadError{"no_body", ""};
        return ReadError{
            "parse", reader.first_message.empty() ? "documento malformato" : reader.first_message};
    }
    if (!out.body_seen) return ReadError{"no_body", ""};
    return std::nullopt;
}

std::vector<size_t> feeds_below(const OpmlDocument& doc, size_t node) {
    std::vector<size_t> out;
    std::vector<size_t> todo(doc.nodes[node].children.rbegin(), doc.nodes[node].children.rend());
    while (!todo.empty()) {
        size_t n = todo.back();
        todo.pop_back();
        if (doc.nodes[n].is_feed()) out.push_back(n);
        const auto& kids = doc.nodes[n].children;
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
}

}  // namespace tidemoor::opml
