#pragma once
// OPML subscription lists: the file this program writes, and the outline tree it reads.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/tree.hpp"

namespace tidemoor::opml {

// Escapes a text for an attribute or element of the written file. Line feeds become "&#10;";
// carriage returns, other controls but the tab, U+FFFE and U+FFFF are dropped, and invalid
// UTF-8 is repaired, so the file is always well-formed XML.
std::string xml_escape(std::string_view s);

// "Tue, 01 Dec 2026 08:05:09 +0000" with English names, whatever the process locale.
std::string rfc822_date(std::time_t t);

struct ExportText {
    std::string text;
    int64_t count = 0;  // feed lines written
};

// The whole file for the given lists (in their order): every category with feeds, or only
// `category` (which must be in the list) even when it has none.
ExportText build_opml(const std::vector<repo::Category>& categories,
                      const std::vector<repo::Feed>& feeds, std::optional<int64_t> category,
                      std::time_t now);

// One outline element. Nodes live in one flat list, so that a tree of any depth is built,
// walked and freed without recursion.
struct OpmlOutline {
    std::string text;
    std::string xml_url;
    std::string html_url;
    std::string description;
    std::vector<size_t> children;  // indexes into OpmlDocument::nodes
    bool is_feed() const { return !xml_url.empty(); }
};

struct OpmlDocument {
    std::vector<OpmlOutline> nodes;  // nodes[0] is the root: the outlines directly in the body
    bool body_seen = false;
};

struct ReadError {
    std::string kind;  // "parse" or "no_body"
    std::string message;
};

// Reads an OPML document with libxml2: no DTD is loaded or used, nothing is fetched, no entity
// is expanded. Element and attribute names count by their local part, without regard to ASCII
// case. Any well-formedness error is "parse" (an empty document is "no_body").
std::optional<ReadError> read_opml(std::string_view bytes, OpmlDocument& out);

// The feeds below `node`, depth first in document order (a feed's own descendants included).
std::vector<size_t> feeds_below(const OpmlDocument& doc, size_t node);

}  // namespace tidemoor::opml
