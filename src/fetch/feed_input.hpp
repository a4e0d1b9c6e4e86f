#pragma once
// Repairs applied to a downloaded body before the XML parser sees it. Real feeds come with
// wrong or mixed encodings, undeclared HTML entities, bare ampersands and stray control bytes;
// a strict parser would lose the whole feed over any one of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tidemoor::fetch {

// The body as UTF-8: a byte-order mark decides first, then the charset of an XML media type
// (`content_type`, the response's Content-Type), then the XML declaration's encoding (ICU),
// and a missing or UTF-8 label reads every invalid byte as windows-1252. A Latin-1 label over
// valid UTF-8 with non-ASCII characters reads UTF-8. The result is always valid UTF-8.
// The answer views `body` itself when it needs no change, otherwise `storage`.
std::string_view decode_to_utf8(std::string_view body, std::string_view content_type,
                                std::string& storage);
std::string decode_to_utf8(std::string_view body, std::string_view content_type = {});

// Makes decoded text digestible for libxml2: leading blanks dropped, the declaration rewritten
// without its encoding, C0 controls (other than tab, LF, CR) and non-characters removed, bare
// "&" and "<" that start nothing escaped, named references (XML's and HTML's) turned into
// numeric ones and unknown names dropped, any DOCTYPE (and so every entity declaration)
// removed. CDATA sections, comments and processing instructions pass unchanged.
// The streaming form hands the result to `sink` in pieces of about `piece` bytes.
std::string prepare_xml(std::string_view utf8);
void prepare_xml(std::string_view utf8, const std::function<void(std::string_view)>& sink,
                 size_t piece = 1 << 16);

// Code point of an XML or HTML named character reference ("nbsp" -> U+00A0), or nothing.
std::optional<char32_t> html_entity_codepoint(std::string_view name);

}  // namespace tidemoor::fetch
