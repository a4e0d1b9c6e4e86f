/*
 * Compresses a string with a single deflate call into a buffer sized for the worst case, then
 * trims the buffer to the bytes written.
 */
#pragma once
// A gzip body for the benchmarks' loopback servers.
#include <zlib.h>

#include <string>

namespace bench {

inline std::string gzip(const std::string& in, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    // A window of 15 bits, plus 16 to make zlib write a gzip header and trailer.
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace bench
