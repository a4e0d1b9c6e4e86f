/*
 * Runs one HTTP transfer per call on the calling thread and turns a body's bytes into UTF-8 text.
 * fetch collects the body in memory, fetch_stream hands it on in chunks, and both go through
 * perform, which waits for a download slot, configures a handle and sorts the outcome into a
 * Response or a FetchError. During the transfer libcurl calls on_write and on_progress; on_write
 * records in Transfer why it stopped, and perform reads those flags afterwards. decode_text is a
 * separate step for the caller: it takes a body and its Content-Type and picks the converter from
 * the charset.
 */
#include "net/request.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "text/text.hpp"

namespace tidemoor::net {

namespace {

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One transfer in flight: where the decoded body goes and what went wrong on the way.
struct Transfer {
    CURL* curl = nullptr;
    const RequestOptions* options = nullptr;
    std::string* memory = nullptr;    // in-memory mode
    const ChunkSink* sink = nullptr;  // streaming mode
    const HeadSink* on_head = nullptr;
    // Decoded bytes accepted so far. With a limit set it never passes max_body, so the subtraction
    // in on_write cannot wrap.
    size_t received = 0;
    // Set with or without a callback, so perform can also read it as proof that the final answer
    // had begun.
    bool head_sent = false;
    bool status_failed = false;
    bool too_large = false;
    bool sink_failed = false;
    std::string sink_error;
};

bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

long response_code(CURL* c) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::string effective_url(CURL* c, const std::string& fallback) {
    char* u = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &u);
    return u ? std::string(u) : fallback;
}

// The Content-Type header in ASCII lower case; empty when missing or not printable ASCII.
std::string content_type(CURL* c) {
    char* t = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &t);
    if (!t) return {};
    std::string out;
    for (const char* p = t; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch != '\t' && (ch < 32 || ch > 126)) return {};
        out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    }
    return out;
}

// One header of the final answer; empty when it is missing or repeated.
std::string header_value(CURL* c, const char* name) {
    curl_header* h = nullptr;
    // -1 selects the last request of a redirect chain. amount counts the headers of that name, so
    // two ETag lines give 2 and neither is used.
    if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || h->amount != 1)
        return {};
    if (!h->value || !is_sendable_header_value(h->value)) return {};
    return h->value;
}

Response head_of(CURL* c, const std::string& url) {
    Response r{response_code(c), effective_url(c, url), content_type(c), {}};
    r.etag = header_value(c, "ETag");
    r.last_modified = header_value(c, "Last-Modified");
    return r;
}

// Reached from on_write before the first chunk and again at the end of perform, for answers
// without a body; the flag keeps it to one report.
void send_head(Transfer& t, const std::string& url) {
    if (t.head_sent) return;
    t.head_sent = true;
    if (!t.on_head || !*t.on_head) return;
    // -1 means that the server gave no Content-Length. Otherwise it counts bytes as sent, which
    // for a compressed body differs from the decoded bytes the sink gets.
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*t.on_head)(head_of(t.curl, url), static_cast<int64_t>(length));
}

#ifdef CURL_WRITEFUNC_ERROR
// Returning a number other than the chunk's size makes libcurl stop with CURLE_WRITE_ERROR.
constexpr size_t kAbort = CURL_WRITEFUNC_ERROR;
#else
constexpr size_t kAbort = 0;
#endif

struct WriteContext {
    Transfer* transfer;
    const std::string* url;
};

// The order matters: an error status is refused before the head is reported, and a chunk over the
// limit is refused before any of it is stored.
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* ctx = static_cast<WriteContext*>(user);
    Transfer& t = *ctx->transfer;
    size_t n = size * count;
    if (!t.head_sent && t.options->fail_on_status && is_error_status(response_code(t.curl))) {
        // The error page is not needed: stop at once.
        t.status_failed = true;
        return kAbort;
    }
    send_head(t, *ctx->url);
    // Checked on decoded bytes as they arrive: a small compressed answer can expand without end.
    if (t.options->max_body != 0 && n > t.options->max_body - t.received) {
        // With max_body 100 and 90 bytes received, a chunk of 11 is more than the 10 left and is
        // refused whole. Subtracting avoids a sum that could overflow. A max_body of 0 means no
        // limit.
        t.too_large = true;
        return kAbort;
    }
    t.received += n;
    if (t.memory) {
        t.memory->append(data, n);
    } else if (t.sink && *t.sink) {
        auto r = (*t.sink)(std::string_view(data, n));
        if (!r) {
            t.sink_failed = true;
            t.sink_error = std::move(r.error());
            return kAbort;
        }
    }
    return n;
}

// Called by libcurl during the transfer, also while no data arrives; a non-zero answer ends it
// with CURLE_ABORTED_BY_CALLBACK. user is options.cancel, and perform installs the callback only
// when that is not null.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

std::string curl_text(CURLcode rc, const char* buffer) {
    return buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc));
}

std::expected<Response, FetchError> perform(const HttpClient& client, const std::string& url,
                                            const RequestOptions& options, Transfer& t) {
    // Given back by its destructor on every return path. Waiting comes before the transfer starts,
    // so time spent in the queue does not count against options.timeout.
    DownloadSlots::Lease slot;
    if (options.slots) {
        slot = options.slots->acquire(options.rank, options.cancel);
        if (!slot.held())
            return std::unexpected(
                FetchError{FetchErrorKind::Cancelled, "download annullato (" + url + ")"});
    }
    // Declared before the handle so that it outlives it: libcurl may write here until the handle
    // is cleaned up.
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto handle = client.make_request(url);
    if (!handle)
        return std::unexpected(
            FetchError{FetchErrorKind::Send, "error sending request for url (" + url +
                                                 "): " + curl_easy_strerror(CURLE_FAILED_INIT)});
    CURL* c = handle.get();
    t.curl = c;
    t.options = &options;
    WriteContext ctx{&t, &url};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& h : options.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (!next) break;
        // next heads the same list, so the old owner lets go first; otherwise reset would free
        // nodes still in use.
        headers.release();
        headers.reset(next);
    }
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (options.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.stall.count() > 0) {
        // Less than 1 byte per second for the given number of seconds ends the transfer, so a
        // count of 30 allows a silence of about 30 seconds however long the download takes.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall.count()));
    }
    if (options.https_only) {
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    // Null undoes the client's setting: no encoding is asked for and none is decoded, so the bytes
    // arrive as the server sent them.
    if (options.identity) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
    if (options.cancel) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    // The checks below run from the specific to the general: a stop asked for by on_write reaches
    // rc as a plain write error, so its flags must be read before rc is.
    CURLcode rc = curl_easy_perform(c);
    long status = response_code(c);
    std::string final_url = effective_url(c, url);

    if (rc == CURLE_ABORTED_BY_CALLBACK && options.cancel && options.cancel->load())
        return std::unexpected(FetchError{FetchErrorKind::Cancelled,
                                          "download annullato (" + final_url + ")", status});
    if (t.too_large)
        return std::unexpected(FetchError{FetchErrorKind::TooLarge,
                                          std::string(kTooLargeText) + " (oltre " +
                                              std::to_string(options.max_body) +
                                              " byte) per url (" + final_url + ")",
                                          status});
    if (t.sink_failed)
        return std::unexpected(FetchError{FetchErrorKind::Body, std::move(t.sink_error), status});
    // Tested on the status and not on status_failed, because a 404 without a body never reaches
    // on_write.
    if (options.fail_on_status && is_error_status(status))
        return std::unexpected(FetchError{
            FetchErrorKind::Status,
            "HTTP status " + std::to_string(status) + " for url (" + final_url + ")", status});
    if (rc != CURLE_OK) {
        // A final answer had begun (its status is not a redirect still being followed): the
        // failure is in its body. Otherwise no answer was had at all.
        bool answered = t.head_sent || (status >= 200 && status <= 299) ||
                        (!options.fail_on_status && is_error_status(status));
        // A 200 cut off half-way is a Body error; a 302 whose next host refuses the connection, or
        // status 0, is a Send error.
        if (answered)
            return std::unexpected(FetchError{FetchErrorKind::Body,
                                              "error reading response body for url (" + final_url +
                                                  "): " + curl_text(rc, error_buffer),
                                              status, rc});
        return std::unexpected(FetchError{
            FetchErrorKind::Send,
            "error sending request for url (" + url + "): " + curl_text(rc, error_buffer), status,
            rc});
    }
    // Does nothing if a chunk already triggered the report; an empty body, as with a 304, never
    // did.
    send_head(t, url);
    return head_of(c, url);
}

}  // namespace

// Accepts 1 to 1024 bytes from blank to tilde. Line breaks are refused, so a value taken from one
// answer cannot add header lines to the next request.
bool is_sendable_header_value(std::string_view value) {
    if (value.empty() || value.size() > 1024) return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Each header is left out on its own when its value is unusable; with neither, the request is a
// plain one. A 304 in reply is no error status, so perform returns it as a Response with an empty
// body.
std::vector<std::string> conditional_headers(std::string_view etag,
                                             std::string_view last_modified) {
    std::vector<std::string> out;
    if (is_sendable_header_value(etag)) out.push_back("If-None-Match: " + std::string(etag));
    if (is_sendable_header_value(last_modified))
        out.push_back("If-Modified-Since: " + std::string(last_modified));
    return out;
}

std::expected<Response, FetchError> fetch(const HttpClient& client, const std::string& url,
                                          const RequestOptions& options) {
    std::string body;
    Transfer t;
    t.memory = &body;
    auto r = perform(client, url, options, t);
    if (!r) return r;
    r->body = std::move(body);
    return r;
}

// Both callbacks run on the calling thread during the call. Chunks already given to on_chunk are
// not taken back when the transfer fails later, so the caller must discard them on an error. The
// returned body is empty.
std::expected<Response, FetchError> fetch_stream(const HttpClient& client, const std::string& url,
                                                 const RequestOptions& options,
                                                 const ChunkSink& on_chunk,
                                                 const HeadSink& on_head) {
    Transfer t;
    t.sink = &on_chunk;
    t.on_head = &on_head;
    return perform(client, url, options, t);
}

// ---- text decoding ----

namespace {

// The encodings of the web and their labels; the first name is ICU's converter.
struct Encoding {
    std::string_view icu;
    std::string_view labels;  // separated by single blanks
};

constexpr std::string_view kUtf8 = "UTF-8";
constexpr std::string_view kReplacement = "replacement";
constexpr std::string_view kUserDefined = "x-user-defined";

// Labels map as on the web, to the wider encoding where one extends another: iso-8859-1 and ascii
// give windows-1252, gb2312 gives GBK.
constexpr Encoding kEncodings[] = {
    {kUtf8, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm-866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    // Same characters as ISO-8859-8; only the display order differs.
    {"ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"GB18030", "gb18030"},
    {"Big5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {kReplacement, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {kUserDefined, "x-user-defined"},
};

std::string_view encoding_for_label(std::string_view label) {
    if (label.empty()) return kUtf8;
    for (const auto& e : kEncodings) {
        std::string_view rest = e.labels;
        while (!rest.empty()) {
            size_t sp = rest.find(' ');
            // On the last label sp is npos, and substr then takes the rest. Whole labels are
            // compared, so "utf" does not match "utf-8".
            std::string_view one = rest.substr(0, sp);
            if (one == label) return e.icu;
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
    }
    return kUtf8;
}

// Every byte sequence the converter cannot read becomes one U+FFFD (ICU would write U+001A
// for some single-byte tables).
void to_u_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                  UConverterCallbackReason reason, UErrorCode* err) {
    // Larger reasons are reset, close and clone notices, not bad input, and must write nothing.
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar sub = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Gives nullopt when ICU cannot open the converter or fails later; decode_text then treats the
// body as UTF-8.
std::optional<std::string> icu_decode(std::string_view body, std::string_view name) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(std::string(name).c_str(), &err));
    if (U_FAILURE(err) || !cnv) return std::nullopt;
    ucnv_setToUCallBack(cnv.get(), to_u_replace, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;
    std::string out;
    out.reserve(body.size());
    UChar buffer[8192];
    const char* src = body.data();
    const char* end = body.data() + body.size();
    // Each round fills at most 8192 units and ICU moves src on, so 20000 bytes of a single-byte
    // encoding take three rounds: 8192, 8192 and 3616.
    for (;;) {
        UChar* target = buffer;
        err = U_ZERO_ERROR;
        // true marks the end of input, so a character cut off at the end is replaced too and not
        // held back.
        ucnv_toUnicode(cnv.get(), &target, buffer + std::size(buffer), &src, end, nullptr, true,
                       &err);
        icu::UnicodeString(false, buffer, static_cast<int32_t>(target - buffer)).toUTF8String(out);
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(err)) return std::nullopt;
        break;
    }
    return out;
}

}  // namespace

// For text/html; charset="UTF-8" the first ';' is at 9, the parameter after it splits at '=' and
// the result is utf-8. The first charset wins; without one the result is empty.
std::string charset_label(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            std::string name = text::to_lower_ascii(text::trim(param.substr(0, eq)));
            if (name == "charset") {
                std::string_view value = text::trim(param.substr(eq + 1));
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front())
                    value = text::trim(value.substr(1, value.size() - 2));
                return text::to_lower_ascii(value);
            }
        }
        // next counts from rest, which starts at pos + 1: in "a;b;charset=x" pos 1 and next 1 give
        // 3, the second ';'.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

std::string decode_text(std::string_view body, std::string_view content_type) {
    std::string_view encoding = encoding_for_label(charset_label(content_type));
    // These encodings are not decoded at all: a non-empty body of whatever length becomes one
    // U+FFFD.
    if (encoding == kReplacement) return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == kUserDefined) {
        std::string out;
        for (unsigned char b : body) {
            if (b < 0x80) {
                out += static_cast<char>(b);
            } else {
                // 0x80 to 0xFF map to U+F780 to U+F7FF, in the private use area, so each byte can
                // still be told apart.
                icu::UnicodeString(static_cast<UChar>(0xF780 + b - 0x80)).toUTF8String(out);
            }
        }
        return out;
    }
    if (encoding != kUtf8) {
        // A label the bundled ICU has no table for (ISO-8859-16) falls back to UTF-8.
        if (auto decoded = icu_decode(body, encoding)) return std::move(*decoded);
    }
    return text::repair_utf8(body);
}

}  // namespace tidemoor::net
