// OPML reading on arbitrary bytes: no crash, no hang, a tree whose links stay inside it, and
// texts that are valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "opml/opml.hpp"
#include "require_utf8.hpp"
#include "text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tidemoor::opml;
    OpmlDocument doc;
    auto error = read_opml(std::string_view(reinterpret_cast<const char*>(data), size), doc);
    if (error) {
        if (error->kind != "parse" && error->kind != "no_body") std::abort();
        require_utf8(error->message, "error");
        return 0;
    }
    if (!doc.body_seen || doc.nodes.empty()) std::abort();
    size_t linked = 0;
    for (const OpmlOutline& o : doc.nodes) {
        require_utf8(o.text, "text");
        require_utf8(o.xml_url, "xmlUrl");
        require_utf8(o.html_url, "htmlUrl");
        require_utf8(o.description, "description");
        for (size_t c : o.children)
            if (c == 0 || c >= doc.nodes.size()) std::abort();
        linked += o.children.size();
    }
    if (linked >= doc.nodes.size()) std::abort();  // every node has at most one parent
    for (size_t top : doc.nodes[0].children)
        for (size_t f : feeds_below(doc, top))
            if (!doc.nodes[f].is_feed()) std::abort();
    return 0;
}
