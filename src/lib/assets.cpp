/*
 * Finds embedded files by path and unpacks them afresh on each call, and chooses the headers that
 * go with a path. The two header functions look at the path text alone, so they also answer for
 * paths that load would miss.
 */
#include "lib/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tidemoor::assets {

std::optional<std::string> load(std::string_view path) {
    for (const Asset& a : table()) {
        // An entry with a null path is skipped first, since comparing it would read through the
        // null pointer.
        if (!a.path || path != a.path) continue;
        std::string out;
        BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!st) return std::nullopt;
        size_t in_left = a.size;
        const uint8_t* in = a.data;
        BrotliDecoderResult r;
        std::array<uint8_t, 65536> buf;
        do {
            size_t out_left = buf.size();
            uint8_t* o = buf.data();
            r = BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &o, nullptr);
            // Only this round's bytes are new: with out_left at 65000, 536 are appended.
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - out_left);
        } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        BrotliDecoderDestroyInstance(st);
        // The whole stream was offered at the start, so a decoder asking for more input means
        // truncated data and fails like corrupt data.
        if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
    };
    // The size check keeps the unsigned subtraction from wrapping on short paths. Case counts:
    // "/a.PNG" gets the fallback type.
    for (auto [ext, type] : kTypes)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext)
            return std::string(type);
    return "application/octet-stream";
}

std::optional<std::string_view> content_security_policy(std::string_view path) {
    if (path == "/index.html") return "script-src 'self'; object-src 'none'; base-uri 'none'";
    return std::nullopt;
}

}  // namespace tidemoor::assets
