#pragma once
// The one way the readers of outside XML (feeds, sitemaps, OPML) open libxml2: a SAX2 push
// parser. Readers set only element, text, entity and error callbacks, never the DTD ones, so a
// DTD is read over and dropped and nothing is loaded or expanded; each adds its own options.
#include <libxml/parser.h>

#include <memory>

namespace tidemoor::xml {

struct ParserDeleter {
    void operator()(xmlParserCtxtPtr c) const;
};
using Parser = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

// A handler with only the SAX2 marker set.
xmlSAXHandler sax2_handler();

// A push parser over `sax` and `user` (libxml2 initialised once); null when none can be made.
Parser push_parser(xmlSAXHandler& sax, void* user);

}  // namespace tidemoor::xml
