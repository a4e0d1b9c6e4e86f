#include "fetch/feed_input.hpp"

#include <libxml/HTMLparser.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

#include "net/request.hpp"
#include "text/text.hpp"

namespace tidemoor::fetch {
namespace {

struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter open_converter(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name.c_str(), &err));
    if (U_FAILURE(err)) return nullptr;
    return c;
}

// Whole-buffer conversion; ICU substitutes what it cannot map, so the result is valid UTF-8.
std::string convert_with(UConverter* conv, std::string_view bytes) {
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString us(bytes.data(), static_cast<int32_t>(bytes.size()), conv, err);
    std::string out;
    if (U_FAILURE(err)) return out;
    us.toUTF8String(out);
    return out;
}

// Valid UTF-8 sequences are kept; each run of invalid bytes is read as windows-1252, so a
// document that mixes UTF-8 with Latin-1 keeps both.
std::string utf8_with_cp1252_fallback(std::string_view s) {
    if (text::is_valid_utf8(s)) return std::string(s);
    Converter cp1252 = open_converter("windows-1252");
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        // Grow the run of valid sequences.
        while (j < s.size()) {
            const auto c = static_cast<unsigned char>(s[j]);
            size_t len = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
            if (len == 0 || j + len > s.size() || !text::is_valid_utf8(s.substr(j, len))) break;
            j += len;
        }
        out.append(s.substr(i, j - i));
        i = j;
        size_t k = i;
        while (k < s.size()) {
            const auto c = static_cast<unsigned char>(s[k]);
            size_t len = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
            if (len != 0 && k + len <= s.size() && text::is_valid_utf8(s.substr(k, len))) break;
            ++k;
        }
        if (k > i) {
            if (cp1252)
                out += convert_with(cp1252.get(), s.substr(i, k - i));
            else
                out += text::repair_utf8(s.substr(i, k - i));
            i = k;
        }
    }
    return text::repair_utf8(out);
}

bool is_blank_byte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of encoding="..." in a leading XML declaration, lower-cased; empty when none.
std::string declared_encoding(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank_byte(s[i])) ++i;
    if (s.substr(i, 5) != "<?xml") return {};
    const size_t end = s.find("?>", i);
    const std::string_view decl = s.substr(i, end == std::string_view::npos ? 512 : end - i);
    const size_t k = decl.find("encoding");
    if (k == std::string_view::npos) return {};
    size_t p = k + 8;
    while (p < decl.size() && is_blank_byte(decl[p])) ++p;
    if (p >= decl.size() || decl[p] != '=') return {};
    ++p;
    while (p < decl.size() && is_blank_byte(decl[p])) ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return {};
    const char q = decl[p++];
    const size_t close = decl.find(q, p);
    if (close == std::string_view::npos) return {};
    return text::to_lower_ascii(text::trim(decl.substr(p, close - p)));
}

bool is_utf8_name(const std::string& e) {
    return e.empty() || e == "utf-8" || e == "utf8";
}

bool is_wide_name(const std::string& e) {
    return e.starts_with("utf-16") || e.starts_with("utf16") || e.starts_with("utf-32") ||
           e.starts_with("ucs-") || e == "unicode";
}

bool is_latin1_name(const std::string& e) {
    // Browsers read all of these as windows-1252, and so do feeds that were written on Windows.
    return e == "iso-8859-1" || e == "iso8859-1" || e == "iso_8859-1" || e == "latin1" ||
           e == "latin-1" || e == "l1" || e == "us-ascii" || e == "ascii" || e == "cp819" ||
           e == "iso-ir-100" || e == "cp1252" || e == "windows-1252" || e == "x-cp1252" ||
           e == "ansi_x3.4-1968" || e == "iso88591" || e == "iso_8859-1:1987";
}

// Extra names of the HTML5 set that feeds use; libxml2's table covers HTML 4.
struct ExtraEntity {
    std::string_view name;
    char32_t cp;
};
constexpr std::array<ExtraEntity, 50> kExtraEntities{{
    {"apos", 0x27},      {"AMP", 0x26},      {"LT", 0x3C},       {"GT", 0x3E},
    {"QUOT", 0x22},      {"COPY", 0xA9},     {"REG", 0xAE},      {"TRADE", 0x2122},
    {"Tab", 0x09},       {"NewLine", 0x0A},  {"excl", 0x21},     {"num", 0x23},
    {"dollar", 0x24},    {"percnt", 0x25},   {"lpar", 0x28},     {"rpar", 0x29},
    {"ast", 0x2A},       {"plus", 0x2B},     {"comma", 0x2C},    {"period", 0x2E},
    {"sol", 0x2F},       {"colon", 0x3A},    {"semi", 0x3B},     {"equals", 0x3D},
    {"quest", 0x3F},     {"commat", 0x40},   {"lsqb", 0x5B},     {"lbrack", 0x5B},
    {"bsol", 0x5C},      {"rsqb", 0x5D},     {"rbrack", 0x5D},   {"lowbar", 0x5F},
    {"grave", 0x60},     {"lcub", 0x7B},     {"lbrace", 0x7B},   {"verbar", 0x7C},
    {"vert", 0x7C},      {"rcub", 0x7D},     {"rbrace", 0x7D},   {"half", 0xBD},
    {"centerdot", 0xB7}, {"hyphen", 0x2010}, {"dash", 0x2010},   {"horbar", 0x2015},
    {"mldr", 0x2026},    {"nldr", 0x2025},   {"bullet", 0x2022}, {"check", 0x2713},
    {"star", 0x2606},    {"starf", 0x2605},
}};

bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_xml_char(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// C1 code points written as numeric references mean windows-1252 characters in practice
// ("&#150;" for an en dash).
constexpr std::array<char32_t, 32> kCp1252High{
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

void append_char_ref(std::string& out, char32_t cp) {
    out += "&#";
    out += std::to_string(static_cast<uint32_t>(cp));
    out += ';';
}

// Handles the "&" at s[i]; answers the index after what it consumed.
size_t handle_ampersand(std::string_view s, size_t i, std::string& out) {
    size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        const size_t digits_start = j;
        uint64_t v = 0;
        while (j < s.size() && j - digits_start < 10) {
            const char c = s[j];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) break;
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
            ++j;
        }
        if (j > digits_start && j < s.size() && s[j] == ';') {
            char32_t cp = v > 0x10FFFF ? 0 : static_cast<char32_t>(v);
            if (cp >= 0x80 && cp <= 0x9F) cp = kCp1252High[cp - 0x80];
            if (is_xml_char(cp) && cp >= 0x20) {
                append_char_ref(out, cp);
            } else if (cp == 0x9 || cp == 0xA || cp == 0xD) {
                out.append(s.substr(i, j + 1 - i));
            }
            // References to characters XML forbids are dropped.
            return j + 1;
        }
        out += "&amp;";
        return i + 1;
    }
    while (j < s.size() && j - i <= 40 &&
           ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
            (s[j] >= '0' && s[j] <= '9' && j > i + 1)))
        ++j;
    if (j > i + 1 && j < s.size() && s[j] == ';') {
        const std::string_view name = s.substr(i + 1, j - i - 1);
        // Every named reference becomes a numeric one, XML's own five included: once a
        // document has had one well-formedness error, libxml2's recover mode drops every
        // named reference that follows (even "&amp;"), but never a numeric one. Unknown
        // names are dropped here.
        if (auto cp = html_entity_codepoint(name)) append_char_ref(out, *cp);
        return j + 1;
    }
    out += "&amp;";
    return i + 1;
}

// Copies s[i..] up to and including `terminator`, dropping forbidden characters on the way.
size_t copy_until(std::string_view s, size_t i, std::string_view terminator, std::string& out);

void append_clean_char(std::string& out, std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        ++i;
        return;
    }
    // U+FFFE and U+FFFF are not XML characters.
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) == 0xBE ||
         static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
        i += 3;
        return;
    }
    out += s[i++];
}

size_t clean_run_end(std::string_view s, size_t i);

size_t copy_until(std::string_view s, size_t i, std::string_view terminator, std::string& out) {
    const size_t end = s.find(terminator, i);
    const size_t stop = end == std::string_view::npos ? s.size() : end + terminator.size();
    while (i < stop) {
        // Clean runs in one piece; "&" and "<" are plain text here.
        size_t run = i;
        while (run < stop) {
            run = clean_run_end(s.substr(0, stop), run);
            if (run < stop && (s[run] == '&' || s[run] == '<')) {
                ++run;
                continue;
            }
            break;
        }
        out.append(s.substr(i, run - i));
        i = run;
        if (i < stop) append_clean_char(out, s, i);
    }
    return stop;
}

}  // namespace

std::optional<char32_t> html_entity_codepoint(std::string_view name) {
    if (name.empty() || name.size() > 40) return std::nullopt;
    if (name == "amp") return U'&';
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "quot") return U'"';
    if (name == "apos") return U'\'';
    const std::string key(name);
    if (const htmlEntityDesc* d = htmlEntityLookup(reinterpret_cast<const xmlChar*>(key.c_str())))
        return static_cast<char32_t>(d->value);
    for (const auto& e : kExtraEntities)
        if (e.name == name) return e.cp;
    return std::nullopt;
}

namespace {

bool has_non_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Whether the media type (parameters aside) is one of XML's: text/xml, application/xml and
// every "+xml" type (RSS, Atom, RDF).
bool is_xml_media_type(std::string_view content_type) {
    const std::string type =
        text::to_lower_ascii(text::trim(content_type.substr(0, content_type.find(';'))));
    return type.ends_with("/xml") || type.ends_with("+xml");
}

// Reads `body` as the named encoding; answers false when the name is one ICU does not know.
bool decode_as(std::string_view body, const std::string& enc, std::string_view& out,
               std::string& storage) {
    // Valid UTF-8 with non-ASCII characters under a Latin-1 label is UTF-8: a server's or a
    // tool's default label is the usual cause, and real Latin-1 text is almost never valid
    // UTF-8.
    if (is_latin1_name(enc) && has_non_ascii(body) && text::is_valid_utf8(body)) {
        out = body;
        return true;
    }
    if (is_utf8_name(enc) || is_wide_name(enc)) {
        if (text::is_valid_utf8(body)) {
            out = body;
        } else {
            storage = utf8_with_cp1252_fallback(body);
            out = storage;
        }
        return true;
    }
    Converter conv = open_converter(is_latin1_name(enc) ? "windows-1252" : enc);
    if (!conv) return false;
    storage = text::repair_utf8(convert_with(conv.get(), body));
    out = storage;
    return true;
}

}  // namespace

std::string_view decode_to_utf8(std::string_view body, std::string_view content_type,
                                std::string& storage) {
    auto byte = [&](size_t i) -> unsigned {
        return i < body.size() ? static_cast<unsigned char>(body[i]) : 0x100;
    };
    std::string wide;
    size_t skip = 0;
    std::string_view out;
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        decode_as(body.substr(3), "utf-8", out, storage);
        return out;
    } else if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF) {
        wide = "UTF-32BE", skip = 4;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00) {
        wide = "UTF-32LE", skip = 4;
    } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
        wide = "UTF-16BE", skip = 2;
    } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
        wide = "UTF-16LE", skip = 2;
    } else if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0x00 && byte(3) != 0x00 &&
               byte(3) < 0x80) {
        wide = "UTF-32BE";
    } else if (byte(0) != 0x00 && byte(0) < 0x80 && byte(1) == 0x00 && byte(2) == 0x00 &&
               byte(3) == 0x00) {
        wide = "UTF-32LE";
    } else if (byte(0) == 0x00 && byte(1) != 0x00 && byte(1) < 0x80 && byte(2) == 0x00) {
        wide = "UTF-16BE";
    } else if (byte(0) != 0x00 && byte(0) < 0x80 && byte(1) == 0x00 && byte(2) != 0x00 &&
               byte(3) == 0x00) {
        wide = "UTF-16LE";
    }
    if (!wide.empty()) {
        Converter conv = open_converter(wide);
        if (conv) {
            storage = text::repair_utf8(convert_with(conv.get(), body.substr(skip)));
            return storage;
        }
    }
    // The response's charset outranks the document's own declaration, as for any XML
    // served over HTTP.
    if (is_xml_media_type(content_type)) {
        const std::string label = net::charset_label(content_type);
        if (!label.empty() && decode_as(body, label, out, storage)) return out;
    }
    const std::string enc = declared_encoding(body.substr(0, 1024));
    if (decode_as(body, enc, out, storage)) return out;
    decode_as(body, "utf-8", out, storage);
    return out;
}

std::string decode_to_utf8(std::string_view body, std::string_view content_type) {
    std::string storage;
    const std::string_view text = decode_to_utf8(body, content_type, storage);
    if (text.data() != storage.data()) return std::string(text);
    return storage;
}

namespace {

// Whether the byte needs a look of its own in the repair pass; everything else is copied in
// runs.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
    t['&'] = t['<'] = true;
    t[0xEF] = true;  // may start U+FFFE or U+FFFF
    return t;
}();

size_t clean_run_end(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    while (i < n && !kSpecial[p[i]]) ++i;
    return i;
}

}  // namespace

void prepare_xml(std::string_view s, const std::function<void(std::string_view)>& sink,
                 size_t piece) {
    std::string out;
    out.reserve(piece + 4096);
    auto flush = [&](bool last) {
        if (out.size() >= piece || (last && !out.empty())) {
            sink(out);
            out.clear();
        }
    };
    size_t i = 0;
    // Blanks (and a stray U+FEFF) before the declaration make it illegal.
    while (i < s.size()) {
        if (is_blank_byte(s[i])) {
            ++i;
        } else if (s.substr(i, 3) == "\xEF\xBB\xBF") {
            i += 3;
        } else {
            break;
        }
    }
    if (s.substr(i, 5) == "<?xml" && i + 5 < s.size() &&
        (is_blank_byte(s[i + 5]) || s[i + 5] == '?')) {
        const size_t end = s.find("?>", i);
        if (end != std::string_view::npos) {
            // The text is UTF-8 now, whatever the declaration claimed.
            out += "<?xml version=\"1.0\"?>";
            i = end + 2;
        }
    }
    while (i < s.size()) {
        const size_t run_end = clean_run_end(s, i);
        if (run_end > i) {
            // At most one piece at a time, so the output never holds much more than that.
            const size_t stop = std::min(run_end, i + piece);
            out.append(s.substr(i, stop - i));
            i = stop;
            flush(false);
            continue;
        }
        const char c = s[i];
        if (c == '&') {
            i = handle_ampersand(s, i, out);
        } else if (c == '<') {
            const std::string_view rest = s.substr(i);
            if (rest.starts_with("<![CDATA[")) {
                i = copy_until(s, i, "]]>", out);
            } else if (rest.starts_with("<!--")) {
                i = copy_until(s, i, "-->", out);
            } else if (rest.starts_with("<?")) {
                i = copy_until(s, i, "?>", out);
            } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
                i = text::skip_doctype(s, i);
            } else if (rest.size() > 1 && (is_name_start(static_cast<unsigned char>(rest[1])) ||
                                           rest[1] == '/' || rest[1] == '!')) {
                // A tag: copied up to its end so that ampersands in attribute values get the
                // same treatment as in text.
                out += '<';
                ++i;
            } else {
                out += "&lt;";
                ++i;
            }
        } else {
            append_clean_char(out, s, i);
        }
        flush(false);
    }
    flush(true);
}

std::string prepare_xml(std::string_view s) {
    std::string all;
    all.reserve(s.size() + 64);
    prepare_xml(s, [&](std::string_view piece) { all.append(piece); });
    return all;
}

}  // namespace tidemoor::fetch
