/*
 * Translates between icon bytes and the text forms they travel in. Both base64 directions rest on
 * one alphabet: the encoder indexes it, and the decoder uses a table computed from it at compile
 * time. Going out, icon_data_url settles the type through normalize_icon_mime and then appends the
 * encoded bytes. Coming in, decode_data_url splits at the comma and hands the payload to one of
 * two private decoders.
 */
#include "favicon/codecs.hpp"

#include <array>
#include <cstdint>

#include "text/text.hpp"

namespace tidemoor::favicon {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte in base64: both "+"/"-" are 62 and both "/"/"_" are 63; -1 elsewhere.
constexpr std::array<int8_t, 256> make_decode_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    t['-'] = 62;
    t['_'] = 63;
    return t;
}
constexpr auto kDecode = make_decode_table();

bool ignored_in_base64(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=';
}

// Shifts six bits per character into acc and emits three bytes whenever four characters are held.
// Blanks and "=" do not count, so padding is neither required nor checked: "TQ", "TQ==" and "T Q"
// all give "M".
std::optional<std::string> decode_base64_lenient(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int held = 0;  // characters in the current group of four
    for (char c : payload) {
        if (ignored_in_base64(c)) continue;
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        int8_t v = kDecode[static_cast<uint8_t>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++held == 4) {
            out.push_back(static_cast<char>((acc >> 16) & 0xFF));
            out.push_back(static_cast<char>((acc >> 8) & 0xFF));
            out.push_back(static_cast<char>(acc & 0xFF));
            acc = 0;
            held = 0;
        }
    }
    // A short last group: three characters hold two bytes, two hold one, one holds none.
    if (held == 3) {
        // Three characters hold 18 bits, of which the lowest two are dropped: "TWE" gives acc
        // 79236, whose shifts yield 77 and 97, "Ma".
        out.push_back(static_cast<char>((acc >> 10) & 0xFF));
        out.push_back(static_cast<char>((acc >> 2) & 0xFF));
    } else if (held == 2) {
        // Twelve bits, the lowest four dropped: "TQ" is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77,
        // "M".
        out.push_back(static_cast<char>((acc >> 4) & 0xFF));
    }
    return out;
}

std::string percent_decode(std::string_view payload) {
    std::string out;
    out.reserve(payload.size());
    for (size_t i = 0; i < payload.size(); ++i) {
        char c = payload[i];
        // "%41" becomes 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it, such as a
        // final "%4", is copied as it stands, so malformed escapes are no error.
        if (c == '%' && i + 2 < payload.size()) {
            int hi = text::hex_digit(payload[i + 1]);
            int lo = text::hex_digit(payload[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::string_view> normalize_icon_mime(std::string_view declared) {
    std::string_view type = declared.substr(0, declared.find(';'));
    std::string lowered = text::to_lower_ascii(text::trim(type));
    if (lowered == "image/jpg") lowered = "image/jpeg";
    // The result is a view, so it must point at the constant list: lowered is gone once this
    // returns.
    for (std::string_view accepted : kIconMimeTypes)
        if (lowered == accepted) return accepted;
    return std::nullopt;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
        uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t n = byte(i) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string icon_data_url(std::string_view declared, std::string_view bytes) {
    std::string_view type = normalize_icon_mime(declared).value_or("image/png");
    std::string out = "data:";
    out.append(type);
    out.append(";base64,");
    out.append(base64_encode(bytes));
    return out;
}

std::optional<std::string> decode_data_url(std::string_view after_scheme) {
    // Only the first comma splits; later ones belong to the payload.
    size_t comma = after_scheme.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = after_scheme.substr(0, comma);
    std::string_view payload = after_scheme.substr(comma + 1);
    if (header.ends_with(";base64")) return decode_base64_lenient(payload);
    return percent_decode(payload);
}

}  // namespace tidemoor::favicon
