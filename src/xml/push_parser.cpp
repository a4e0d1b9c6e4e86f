/*
 * Creates and destroys libxml2 push parsers for the XML readers, one-time library set-up included.
 */
#include "xml/push_parser.hpp"

#include <mutex>

namespace tidemoor::xml {

void ParserDeleter::operator()(xmlParserCtxtPtr c) const {
    // xmlFreeParserCtxt leaves the document alone, so it is freed first.
    if (c->myDoc) {
        xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
    }
    xmlFreeParserCtxt(c);
}

xmlSAXHandler sax2_handler() {
    xmlSAXHandler sax{};
    // Without this marker libxml2 ignores the namespace-aware SAX2 callbacks.
    sax.initialized = XML_SAX2_MAGIC;
    return sax;
}

Parser push_parser(xmlSAXHandler& sax, void* user) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    return Parser(xmlCreatePushParserCtxt(&sax, user, nullptr, 0, nullptr));
}

}  // namespace tidemoor::xml
