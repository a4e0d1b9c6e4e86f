#pragma once
// Repairs applied to a downloaded body before the XML parser sees it. Real feeds come with
// wrong or mixed encodings, undeclared HTML entities, bare ampersands and stray control bytes;
// a strict parser would lose the whole feed over any one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::fetch {

// The body as UTF-8: a byte-order mark decides first, then the XML declaration's encoding
// (ICU), and a missing or UTF-8 declaration reads every invalid byte as windows-1252.
// The result is always valid UTF-8.
std::string decode_to_utf8(std::string_view body);

// Makes decoded text digestible for libxml2: leading blanks dropped, the declaration rewritten
// without its encoding, C0 controls (other than tab, LF, CR) and non-characters removed, bare
// "&" and "<" that start nothing escaped, named references (XML's and HTML's) turned into
// numeric ones and unknown names dropped, any DOCTYPE (and so every entity declaration)
// removed. CDATA sections, comments and processing instructions pass unchanged.
std::string prepare_xml(std::string_view utf8);

// The index just past "<!DOCTYPE ...>" (internal subset included) that starts at `i`.
size_t skip_doctype(std::string_view s, size_t i);

// Code point of an XML or HTML named character reference ("nbsp" -> U+00A0), or nothing.
std::optional<char32_t> html_entity_codepoint(std::string_view name);

}  // namespace tidemoor::fetch
