#pragma once
// The one request function of the program's network code: a GET over the shared client with
// a total time-out, the final address after redirects, and the body streamed with a cap on
// its decoded size. Failures are kept apart by kind, each with a text naming the address.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/download_slots.hpp"
#include "net/http_client.hpp"
#include "net/timeouts.hpp"

namespace tidemoor::net {

struct RequestOptions {
    std::chrono::milliseconds timeout{0};   // the whole request; 0 = none beyond the connect one
    size_t max_body = 32u << 20;            // decoded bytes; 0 = no cap
    std::vector<std::string> headers;       // "Name: value"
    std::optional<std::string> user_agent;  // replaces the client's own
    // false: a status of 400..599 is answered as a response (an error page read as text).
    bool fail_on_status = true;
    // Gives up after this long without a single received byte; 0 = never.
    std::chrono::seconds stall{0};
    // Only https, for the address and every redirect.
    bool https_only = false;
    // Asks for no content encoding and hands the body on as sent (Content-Length then counts
    // exactly the bytes received).
    bool identity = false;
    // Checked while waiting for the answer and between pieces: when set the transfer stops
    // with a Cancelled error.
    const std::atomic<bool>* cancel = nullptr;
    // When set, the request waits for a slot of these at `rank` before it goes out and holds
    // it until its answer is read (a cancel while waiting is a Cancelled error).
    DownloadSlots* slots = nullptr;
    DownloadSlots::Rank rank = DownloadSlots::Rank::Low;
};

struct Response {
    long status = 0;
    std::string final_url;     // after redirects
    std::string content_type;  // ASCII lower case; empty when missing or not printable ASCII
    std::string body;          // decoded (gzip, deflate, brotli, zstd); empty when streamed
    // The final answer's ETag and Last-Modified as sent; empty when absent, sent twice, or
    // not fit to be sent back (see is_sendable_header_value).
    std::string etag;
    std::string last_modified;
};

enum class FetchErrorKind {
    Send,       // no response: connection, time-out before the answer, redirects, protocol
    Status,     // the answer's status was 400..599
    Body,       // the answer started but its body failed (cut, time-out, bad encoding, sink)
    TooLarge,   // the decoded body went past max_body
    Cancelled,  // the cancel flag of the options was set
};

struct FetchError {
    FetchErrorKind kind;
    std::string message;
    long status = 0;
    int curl_code = 0;  // libcurl's CURLcode for Send and Body failures of the transfer
};

// The start of the too-large text.
inline constexpr std::string_view kTooLargeText = "file troppo grande";

std::expected<Response, FetchError> fetch(const HttpClient& client, const std::string& url,
                                          const RequestOptions& options);

// Streaming form: each decoded piece of the body goes to `on_chunk` instead of memory (the
// answered Response has an empty body). An error from the sink stops the transfer and comes
// back as a Body error with the sink's text unchanged. `on_head`, when given, is called once
// before the first piece (or at the end for an empty body) with the final response's head
// and its announced length (-1 when unknown; the encoded length for a compressed body).
using ChunkSink = std::function<std::expected<void, std::string>(std::string_view piece)>;
using HeadSink = std::function<void(const Response& head, int64_t content_length)>;
std::expected<Response, FetchError> fetch_stream(const HttpClient& client, const std::string& url,
                                                 const RequestOptions& options,
                                                 const ChunkSink& on_chunk,
                                                 const HeadSink& on_head = {});

// A value that may go back to a server in a header as it came: 1 to 1024 bytes of printable
// ASCII, so nothing from an answer can end a header line or add one.
bool is_sendable_header_value(std::string_view value);
// If-None-Match and If-Modified-Since for what a server sent as ETag and Last-Modified; a
// value that is empty or not sendable is left out.
std::vector<std::string> conditional_headers(std::string_view etag, std::string_view last_modified);

// Decodes a text body by the charset its content type declares (WHATWG label names, compared
// without case); no charset or an unknown label reads as UTF-8. Invalid sequences become
// U+FFFD. Answers UTF-8.
std::string decode_text(std::string_view body, std::string_view content_type);

// The charset parameter of a content type, lower case and unquoted; empty when absent.
std::string charset_label(std::string_view content_type);

}  // namespace tidemoor::net
