/*
 * The tests run net::fetch and net::fetch_stream against a local server whose routes set status,
 * headers, pacing and early cuts. fetch returns the whole body in its answer, while fetch_stream
 * reports the head once, passes the pieces to a sink and leaves the body empty. A failure comes
 * back as a value with a kind, the status seen so far and a message. decode_text, which turns a
 * body into UTF-8 by the charset in its content type, is tested without a server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "net/request.hpp"
#include "net/url.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace std::chrono_literals;
using tidemoor::testing::Route;
using tidemoor::testing::TestServer;

namespace {

// Sets the time-out and leaves the other options at their defaults, so the size cap and the
// failure on error statuses hold unless a test changes them.
net::RequestOptions with_timeout(std::chrono::milliseconds t) {
    net::RequestOptions o;
    o.timeout = t;
    return o;
}

std::string read_fixture(const std::string& name) {
    // Binary mode keeps compressed bytes as they are. A file that cannot be opened gives an empty
    // string, so callers check the size.
    std::ifstream in(std::string(TIDEMOOR_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process's peak resident size in KiB.
long peak_rss_kib() {
    // VmHWM is the kernel's high-water mark, so it still counts memory that has since been freed.
    // substr(6) drops the label and stol skips the blanks and stops at the unit: "VmHWM:  1234 kB"
    // gives 1234.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A server and a client of its own; the client goes first, so the connections it keeps alive
// close before the server stops.
class Fetch : public ::testing::Test {
  protected:
    TestServer server;
    net::HttpClient http = *net::HttpClient::build();
    const net::HttpClient& client() const { return http; }
};
// Adds nothing to Fetch except a suite name of its own for the streaming tests.
class FetchStream : public Fetch {};

}  // namespace

TEST_F(Fetch, AnswersStatusFinalAddressTypeAndBody) {
    Route feed;
    feed.body = "<rss/>";
    feed.headers.emplace("Content-Type", "Application/RSS+XML; Charset=UTF-8");
    server.route("/feed", feed);
    Route moved;
    moved.status = 301;
    // The location is a bare path. It is resolved against the address asked for, so final_url is a
    // full address again.
    moved.location = "/feed";
    server.route("/old", moved);

    auto r = net::fetch(client(), server.url("/old"), with_timeout(5s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->final_url, server.url("/feed"));
    // The whole value is lower-cased, the charset's name included, so callers can compare it
    // without regard to case.
    EXPECT_EQ(r->content_type, "application/rss+xml; charset=utf-8");
    EXPECT_EQ(r->body, "<rss/>");
}

TEST_F(Fetch, BlanksInTheAddressAreSentEncoded) {
    server.route("/dl/Tidemoor 0.32.0.deb", "package", "application/octet-stream");
    // Both spellings must reach the same route: a blank is encoded, and an existing %20 is not
    // encoded again into %2520.
    for (const std::string& path : {"/dl/Tidemoor 0.32.0.deb", "/dl/Tidemoor%200.32.0.deb"}) {
        auto r = net::fetch(client(), server.url(path), with_timeout(5s));
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(r->body, "package");
    }
    EXPECT_EQ(server.hits("/dl/Tidemoor 0.32.0.deb"), 2u);
    // Blanks in the query become %20 as well, not "+".
    EXPECT_EQ(net::request_address("https://h/a b?q=c d"), "https://h/a%20b?q=c%20d");
}

TEST_F(Fetch, SendsHeadersAndItsOwnUserAgent) {
    server.route("/h", "ok", "text/plain");
    net::RequestOptions o = with_timeout(5s);
    o.headers = {"Accept-Language: it", "X-Probe: 1"};
    o.user_agent = "Probe/2";
    ASSERT_TRUE(net::fetch(client(), server.url("/h"), o));
    auto logged = server.log().back();
    EXPECT_EQ(logged.headers.find("Accept-Language")->second, "it");
    EXPECT_EQ(logged.headers.find("X-Probe")->second, "1");
    EXPECT_EQ(logged.headers.find("User-Agent")->second, "Probe/2");

    // The same client is used again without a user agent of its own: "Probe/2" belonged to one
    // request and must not stay with the client.
    ASSERT_TRUE(net::fetch(client(), server.url("/h"), with_timeout(5s)));
    EXPECT_EQ(server.log().back().headers.find("User-Agent")->second, net::kUserAgent);
}

TEST_F(Fetch, ContentTypeThatIsNotPrintableAsciiReadsAsEmpty) {
    Route r;
    r.body = "x";
    // The two bytes of "é" are outside ASCII. They cost the whole value, "text/html" included, but
    // the fetch still succeeds.
    r.headers.emplace("Content-Type", "text/html; x=\xC3\xA9");
    server.route("/t", r);
    auto got = net::fetch(client(), server.url("/t"), with_timeout(5s));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->content_type, "");
}

// Each failure keeps its kind and names the address.
TEST_F(Fetch, FailuresKeepTheirKindAndNameTheAddress) {
    Route missing;
    missing.status = 404;
    missing.body = "gone";
    server.route("/missing", missing);
    Route broken;
    broken.status = 503;
    server.route("/broken", broken);
    Route silent;  // headers never sent within the time-out
    silent.delay = 1s;
    silent.body = "late";
    server.route("/silent", silent);
    Route trickle;  // sends a byte every 100 ms: only the total time-out stops it
    trickle.body = std::string(100, 'x');
    trickle.chunk_size = 1;
    trickle.chunk_delay = 100ms;
    server.route("/trickle", trickle);
    Route reset;  // announces 10000 bytes, closes after 1000
    reset.body = std::string(10000, 'y');
    reset.cut_after = 1000;
    server.route("/reset", reset);
    Route loop;
    loop.status = 302;
    loop.location = "/loop";
    server.route("/loop", loop);
    // A redirect may not lead from HTTP to a local file. The client refuses to follow it, and the
    // 302 remains as the status.
    Route to_file;
    to_file.status = 302;
    to_file.location = "file:///etc/passwd";
    server.route("/to-file", to_file);

    struct Case {
        const char* path;
        net::FetchErrorKind kind;
        // The last status received before the failure: 0 when no headers came, 200 when the body
        // broke off after a good head, 302 when a redirect was not followed.
        long status;
        const char* words;  // part of the message
    };
    const Case cases[] = {
        {"/missing", net::FetchErrorKind::Status, 404, "HTTP status 404"},
        {"/broken", net::FetchErrorKind::Status, 503, "HTTP status 503"},
        {"/silent", net::FetchErrorKind::Send, 0, "error sending request"},
        {"/trickle", net::FetchErrorKind::Body, 200, "error reading response body"},
        {"/reset", net::FetchErrorKind::Body, 200, "error reading response body"},
        {"/loop", net::FetchErrorKind::Send, 302, "redirect"},
        {"/to-file", net::FetchErrorKind::Send, 302, "error sending request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        // 500 ms is shorter than the 1 s that /silent waits and far shorter than /trickle, which
        // would need about 100 x 100 ms = 10 s. /trickle is never idle for long, so a limit on
        // idle time alone would let it run.
        auto r = net::fetch(client(), server.url(c.path), with_timeout(500ms));
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_NE(r.error().message.find(c.words), std::string::npos) << r.error().message;
        // The address named is the one the caller asked for, not the target of a redirect.
        EXPECT_NE(r.error().message.find(server.url(c.path)), std::string::npos)
            << r.error().message;
        // Leaves a second of slack over the time-out for a slow machine, yet is still far below
        // the 10 s of /trickle.
        EXPECT_LT(took, 1500ms);
    }
    // The redirect loop stopped at the client's limit of 10 redirects.
    EXPECT_EQ(server.hits("/loop"), 11u);
}

TEST_F(Fetch, AnErrorStatusCanBeReadAsAnAnswer) {
    Route page;
    page.status = 404;
    page.body = "<link rel=alternate>";
    page.headers.emplace("Content-Type", "text/html");
    server.route("/p", page);
    net::RequestOptions o = with_timeout(5s);
    // With this off, a 404 arrives as an answer with its body. With the default it would be a
    // Status error, as for /missing above.
    o.fail_on_status = false;
    auto r = net::fetch(client(), server.url("/p"), o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "<link rel=alternate>");
}

TEST_F(Fetch, SizeCapCountsDecodedBytes) {
    server.route("/exact", std::string(1000, 'a'), "text/plain");
    server.route("/over", std::string(1001, 'a'), "text/plain");
    net::RequestOptions o = with_timeout(5s);
    // The cap is inclusive: 1000 bytes pass and 1001 fail with TooLarge.
    o.max_body = 1000;
    EXPECT_TRUE(net::fetch(client(), server.url("/exact"), o));
    auto r = net::fetch(client(), server.url("/over"), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::FetchErrorKind::TooLarge);
    EXPECT_TRUE(r.error().message.starts_with(net::kTooLargeText)) << r.error().message;
    EXPECT_NE(r.error().message.find(server.url("/over")), std::string::npos);
}

// 256 KiB of gzip that expands to 256 MiB: stopped at the cap while it streams.
TEST_F(Fetch, GzipBombIsCutAtTheCapQuicklyAndInBoundedMemory) {
    Route bomb;
    bomb.body = read_fixture("net/bomb_256m.gz");
    // A missing fixture reads as an empty string, so the test stops here and not at a confusing
    // check further down.
    ASSERT_GT(bomb.body.size(), 100000u);
    bomb.headers.emplace("Content-Type", "application/rss+xml");
    bomb.headers.emplace("Content-Encoding", "gzip");
    server.route("/bomb", bomb);

    // Measured after the fixture is loaded and handed to the server, so that its own size is not
    // taken for growth.
    long before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    net::RequestOptions o = with_timeout(10s);  // the default cap: 32 MiB
    auto r = net::fetch(client(), server.url("/bomb"), o);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::FetchErrorKind::TooLarge);
    EXPECT_LT(took, 5s);
    // Growth of the peak stays near the cap (a string of 32 MiB and its doubling), far below
    // the 256 MiB the body expands to.
    EXPECT_LT(peak_rss_kib() - before, 100 * 1024);

    // The streaming form delivers no more than the cap either.
    size_t delivered = 0;
    o.max_body = 1u << 20;
    auto s = net::fetch_stream(client(), server.url("/bomb"), o,
                               [&](std::string_view piece) -> std::expected<void, std::string> {
                                   delivered += piece.size();
                                   return {};
                               });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, net::FetchErrorKind::TooLarge);
    // The sink may already have received pieces when TooLarge is returned, so whoever stores them
    // has to discard a partial result.
    EXPECT_LE(delivered, size_t{1} << 20);
}

TEST_F(FetchStream, DeliversThePiecesAndTheHeadOnce) {
    Route r;
    r.body = std::string(50000, 'z');
    // 50000 bytes leave the server as seven chunks of 7000 and one of 1000. The sink need not see
    // the same pieces, so only the joined text is compared.
    r.chunk_size = 7000;
    r.headers.emplace("Content-Type", "Video/MP4");
    server.route("/media", r);
    std::string got;
    int heads = 0;
    int64_t announced = 0;
    auto s = net::fetch_stream(
        client(), server.url("/media"), with_timeout(5s),
        [&](std::string_view piece) -> std::expected<void, std::string> {
            // Checked inside the sink: the head callback must have run before the first piece
            // arrives.
            EXPECT_EQ(heads, 1);
            got.append(piece);
            return {};
        },
        [&](const net::Response& head, int64_t length) {
            ++heads;
            announced = length;
            EXPECT_EQ(head.status, 200);
            EXPECT_EQ(head.content_type, "video/mp4");
        });
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(got, r.body);
    EXPECT_TRUE(s->body.empty());
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(announced, 50000);
}

TEST_F(FetchStream, ASinkErrorStopsTheTransferWithItsText) {
    Route r;
    r.body = std::string(200000, 'z');
    r.chunk_size = 10000;
    server.route("/media", r);
    int calls = 0;
    auto s = net::fetch_stream(client(), server.url("/media"), with_timeout(5s),
                               [&](std::string_view) -> std::expected<void, std::string> {
                                   // The sink refuses the first piece. The count of 1 below shows
                                   // that it is not called again after an error, although most of
                                   // the 200000 bytes were still to come.
                                   ++calls;
                                   return std::unexpected(std::string("disco pieno"));
                               });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, net::FetchErrorKind::Body);
    // The sink's words come through alone, without the address that the client's own errors carry.
    EXPECT_EQ(s.error().message, "disco pieno");
    EXPECT_EQ(calls, 1);
}

TEST(DecodeText, FollowsTheDeclaredCharset) {
    struct Case {
        const char* content_type;
        // A std::string, because the UTF-16 rows contain zero bytes: they pass the length 4, where
        // a plain literal would end at the first zero.
        std::string body;
        std::string text;
    };
    // Labels are read as the web's Encoding Standard reads them. That is why iso-2022-kr turns a
    // whole body into a single U+FFFD and x-user-defined maps 0x80 to U+F780. Some literals are
    // split in two because a hex escape takes every hex digit that follows: "\xFFb" would be one
    // escape, not a byte and a "b".
    const Case cases[] = {
        {"", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/html", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/html; charset=UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"text/html;charset=\"utf8\"", "caf\xC3\xA9", "caf\xC3\xA9"},
        // Invalid UTF-8 becomes U+FFFD.
        {"text/html; charset=utf-8",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // An unknown label reads as UTF-8.
        {"text/html; charset=x-nonsense", "caf\xC3\xA9\xFF", "caf\xC3\xA9\xEF\xBF\xBD"},
        {"text/html; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        // The web's latin1 is windows-1252: 0x80 is the euro sign.
        {"text/html; charset=latin1", "\x80", "\xE2\x82\xAC"},
        {"text/html; charset=us-ascii", "\x80", "\xE2\x82\xAC"},
        {"text/plain; format=flowed; charset='windows-1251'", "\xCF\xF0\xE8",
         "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"text/html; CHARSET = KOI8-R ", "\xF0", "\xD0\x9F"},
        {"text/html; charset=shift_jis", "\x93\xFA", "\xE6\x97\xA5"},
        {"text/html; charset=gb2312", "\xD6\xD0", "\xE4\xB8\xAD"},
        {"text/html; charset=euc-kr", "\xC7\xD1", "\xED\x95\x9C"},
        {"text/html; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        {"text/html; charset=utf-16be", std::string("\0h\0i", 4), "hi"},
        {"text/html; charset=iso-2022-kr", "anything", "\xEF\xBF\xBD"},
        {"text/html; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"},
        // Bytes the table does not define become U+FFFD, never ICU's U+001A.
        {"text/html; charset=windows-1253", "\xD2", "\xEF\xBF\xBD"},
        {"text/html; charset=shift_jis",
         "\x80"
         "a",
         "\xEF\xBF\xBD"
         "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(net::decode_text(c.body, c.content_type), c.text);
    }
}

TEST(DecodeText, LongBodiesDecodeWhole) {
    // Each 0xE9 becomes the two bytes C3 A9, so 100000 bytes give 200000. The exact size shows
    // that nothing is lost or doubled along the way, and the last two bytes show that the end is
    // whole.
    std::string body(100000, '\xE9');
    std::string text = net::decode_text(body, "text/html; charset=iso-8859-1");
    EXPECT_EQ(text.size(), 200000u);
    EXPECT_EQ(text.substr(199998), "\xC3\xA9");
}
