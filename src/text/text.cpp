/*
 * Handles text as raw bytes: trims and shortens it, checks and mends UTF-8, folds ASCII case,
 * splits lines and formats sizes and the local time. The functions share no state, and repair_utf8
 * is the only one that leans on another's verdict, that of is_valid_utf8. trim, split_lines and
 * utf8_prefix return views into the caller's bytes, so that buffer must outlive their results.
 */
#include "text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace tidemoor::text {

// Decodes inward from each end and moves the bound only past white space. A malformed byte decodes
// to a negative value and ends the walk, so it is kept. Bytes C2 A0 78 20 (no-break space, "x",
// space) move start to 2 and end to 3, leaving "x".
std::string_view trim(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < len) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    // Bounded by start, so a text of white space alone ends as an empty view.
    int32_t end = len;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// The lead byte picks the sequence length, and the second byte is then narrowed for the leads that
// could encode an overlong form, a surrogate or too large a value.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    auto cont = [&](size_t k) { return (p[k] & 0xC0) == 0x80; };
    for (size_t i = 0; i < n;) {
        // Runs of ASCII, the bulk of most texts, are checked a word at a time.
        while (n - i >= 8) {
            // Copied out because p + i may be unaligned. The mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The word loop can stop exactly at the end, where p[i] would lie outside the text.
        if (i >= n) break;
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
        } else if (c < 0xC2) {  // a continuation byte, or an overlong lead
            return false;
        } else if (c < 0xE0) {
            // The length test comes first, so cont never reads beyond a truncated sequence.
            if (n - i < 2 || !cont(i + 1)) return false;
            i += 2;
        } else if (c < 0xF0) {
            if (n - i < 3 || !cont(i + 1) || !cont(i + 2)) return false;
            if (c == 0xE0 && p[i + 1] < 0xA0) return false;   // overlong
            if (c == 0xED && p[i + 1] >= 0xA0) return false;  // a surrogate
            i += 3;
        } else if (c < 0xF5) {
            if (n - i < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
            if (c == 0xF0 && p[i + 1] < 0x90) return false;   // overlong
            if (c == 0xF4 && p[i + 1] >= 0x90) return false;  // past U+10FFFF
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// U8_NEXT moves i forward even over bad bytes, so the loop ends. "a", FF, "b" becomes five bytes,
// FF turning into three.
std::string repair_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

// s[end] is the first byte to go, and it exists because the size exceeds max. "aé" (61 C3 A9) cut
// to 2 finds A9 there, steps back to C3 and keeps "a".
void cut_utf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t end = max;
    // A continuation byte at the cut belongs to the character that starts before it.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower_ascii(c);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(cp));
    out.append(buf, static_cast<size_t>(n));
}

// "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        std::string_view line = s.substr(pos, nl == std::string_view::npos ? s.npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

// An empty `from` would match at the same place forever. Resuming after the inserted text turns
// "&amp;amp;" into "&amp;" and not "&" when "&amp;" becomes "&".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

// Skips "<!DOCTYPE ...>" including an internal subset in brackets. Feeds gain nothing from a
// DTD, and without one libxml2 never sees an entity declaration: no entity bomb, no external
// entity, no DTD code path at all.
size_t skip_doctype(std::string_view s, size_t i) {
    // A ">" inside quotes or brackets does not end the declaration, and brackets inside quotes are
    // not counted. Without a closing ">" the result is the end of the text.
    int depth = 0;
    char quote = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return i + 1;
        }
        ++i;
    }
    return i;
}

std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return std::string(buf, n);
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    // Back over the continuation bytes of the character that would be cut (at most three).
    size_t end = max_bytes;
    // For two "€" (six bytes) and a limit of 4, end steps from 4 to the lead byte at 3, keeping
    // one whole character.
    for (size_t back = 0; back < 3 && end > 0 && continuation(end); ++back) --end;
    // Only a lead byte starts a character; anything else (invalid UTF-8) is cut where asked.
    if (continuation(end) || static_cast<unsigned char>(s[end]) < 0xC0) end = max_bytes;
    return s.substr(0, end);
}

// GiB goes first because its multiples are also whole MiB: 1.5 GiB reads "1536 MiB". Zero divides
// evenly by both, so it is excluded and reads "0 byte".
std::string size_text(uint64_t bytes) {
    constexpr uint64_t kMiB = uint64_t{1} << 20, kGiB = uint64_t{1} << 30;
    if (bytes != 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " byte";
}

}  // namespace tidemoor::text
