// save_media, open_url and system_language through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "update/install.hpp"

using namespace tidemoor;
using tidemoor::testing::Route;
using tidemoor::testing::TestApp;
using tidemoor::testing::TestServer;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The names in a folder, to see that no temporary file is left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    // The directory iterator yields entries in no fixed order, so the names are sorted before
    // tests compare them with a literal list.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A few bytes of a PNG picture, NULs and high bytes included.
const std::string kPng =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"s;

// Makes 300000 bytes with the values 0 to 250, NUL included. 251 is prime, so the pattern repeats
// after 251 bytes and does not line up with the 8 or 16 KiB chunk sizes used below: a lost,
// doubled or swapped chunk changes the content and not just its length.
std::string big_body() {
    std::string s;
    for (int i = 0; i < 300000; ++i) s.push_back(static_cast<char>(i * 7 % 251));
    return s;
}

}  // namespace

// Runs three forms of data: address through the same target file. In the percent-encoded case
// %C3%A9 becomes the two UTF-8 bytes c3 a9 and %20 becomes a space, while the last case has
// nothing after the comma and must still count as a success.
TEST(SaveMedia, DataAddressesAreDecodedAndWritten) {
    TestApp app;
    fs::path out_dir = app.dir() / "out";
    fs::create_directories(out_dir);
    struct Case {
        const char* name;
        std::string url;
        // A std::string, because kPng contains NULs and a C string would end at the first one.
        std::string expected;
    };
    const Case cases[] = {
        {"base64 picture", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ",
         kPng},
        {"percent-encoded text", "data:text/plain,caf%C3%A9%20au%20lait", "caf\xc3\xa9 au lait"},
        {"empty payload writes an empty file", "data:,", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = out_dir / "media.bin";
        // The old text has 43 bytes, more than any expected result here, so a write that did not
        // replace the whole file would leave a visible tail.
        tidemoor::testing::write_file(target, "old content that is longer than the new one");
        // Success without a value is answered as JSON null, which compares equal to nullptr.
        EXPECT_EQ(app.call_ok("save_media", {{"url", c.url}, {"path", target.string()}}), nullptr);
        EXPECT_EQ(tidemoor::testing::read_text(target), c.expected);
        // A second name in the folder would be a temporary file that was not renamed or removed.
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"media.bin"});
    }
}

// The first address has a '*', which is outside the base64 alphabet; the second ends before the
// comma that should start the payload. Both give the same message, and the decoding has to fail
// before the target is touched.
TEST(SaveMedia, MalformedDataAddressWritesNothing) {
    TestApp app;
    fs::path fresh = app.dir() / "fresh.png";
    fs::path existing = app.dir() / "existing.png";
    tidemoor::testing::write_file(existing, "keep me");
    for (const char* url : {"data:image/png;base64,iVBOR*w0KGgo", "data:image/png;base64"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(app.call_err("save_media", {{"url", url}, {"path", fresh.string()}}),
                  "indirizzo data: non valido");
        EXPECT_FALSE(fs::exists(fresh));
        // Repeated on a path that exists: a target opened too early would come out truncated even
        // though the command reports an error.
        EXPECT_EQ(app.call_err("save_media", {{"url", url}, {"path", existing.string()}}),
                  "indirizzo data: non valido");
        EXPECT_EQ(tidemoor::testing::read_text(existing), "keep me");
    }
}

// The "data:" prefix is compared with its case, so "DATA:" is handed to the HTTP client like a
// foreign scheme and fails there. The client also refuses ftp and file, which keeps save_media
// from copying local files through a file: address.
TEST(SaveMedia, OnlyLowerCaseDataIsDecodedOtherSchemesGoToTheClient) {
    TestApp app;
    fs::path target = app.dir() / "m.bin";
    struct Case {
        const char* url;
        const char* client_text;  // part of the client's own error
    };
    const Case cases[] = {
        {"DATA:text/plain,hello", "URL using bad/illegal format"},
        {"ftp://127.0.0.1/x", "Protocol \"ftp\" not supported"},
        {"file:///etc/hostname", "Protocol \"file\" not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        json err = app.call_err("save_media", {{"url", c.url}, {"path", target.string()}});
        // Stops here if the error is not a string, since get<std::string>() on another JSON type
        // would throw.
        ASSERT_TRUE(err.is_string());
        EXPECT_NE(err.get<std::string>().find(c.client_text), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(target));
    }
}

// Covers a plain body, a body sent in pieces, a redirect and an empty body, each of them replacing
// an existing file.
TEST(SaveMedia, DownloadsOverHttpIntoTheFile) {
    TestServer server;
    const std::string big = big_body();
    server.route("/pic.png", kPng, "image/png");
    Route trickle;
    trickle.body = big;
    // 300000 is not a multiple of 16 KiB, so the pieces end with a shorter one.
    trickle.chunk_size = 16 * 1024;
    server.route("/big.bin", trickle);
    Route moved;
    moved.status = 302;
    // The location is a bare path, so the client has to resolve it against the address it asked
    // first.
    moved.location = "/pic.png";
    server.route("/old", moved);
    server.route("/empty", "", "image/gif");

    TestApp app;
    fs::path out_dir = app.dir() / "out";
    fs::create_directories(out_dir);
    struct Case {
        const char* path;
        // A reference saves a copy of the large body. It binds to kPng, big or none, which all
        // outlive the array.
        const std::string& expected;
    };
    const std::string none;
    const Case cases[] = {
        {"/pic.png", kPng},
        {"/big.bin", big},
        {"/old", kPng},  // redirects are followed
        {"/empty", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::path target = out_dir / "saved";
        // For /empty this matters most: a download without a single byte must still empty the file
        // and not leave "previous" in it.
        tidemoor::testing::write_file(target, "previous");
        EXPECT_EQ(
            app.call_ok("save_media", {{"url", server.url(c.path)}, {"path", target.string()}}),
            nullptr);
        EXPECT_EQ(tidemoor::testing::read_text(target), c.expected);
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"saved"});
    }
    // The client's user agent goes with the request.
    auto log = server.log();
    // front() on an empty log would be undefined, so this check has to stop the test. The first
    // entry belongs to /pic.png, the first case of the loop.
    ASSERT_FALSE(log.empty());
    auto ua = log.front().headers.find("User-Agent");
    ASSERT_NE(ua, log.front().headers.end());
    // The whole string is compared, version number included.
    EXPECT_EQ(ua->second, "Tidemoor/0.31.0");
}

// Failures at three stages: a status error with a body, a status error without one, and a
// connection that breaks in the middle of the body. Each is tried on a path that does not exist
// and on one that does.
TEST(SaveMedia, FailedDownloadLeavesNoFileAndKeepsTheOldOne) {
    TestServer server;
    Route gone;
    gone.status = 404;
    // An error page is a complete body too; saving it would leave HTML under a picture's name.
    gone.body = "<html>not here</html>";
    server.route("/gone.png", gone);
    Route error;
    error.status = 503;
    server.route("/busy.png", error);
    Route cut;
    cut.body = big_body();
    cut.chunk_size = 8 * 1024;
    // The connection ends after 65536 of 300000 bytes, so the failure comes when part of the
    // medium has already been received.
    cut.cut_after = 64 * 1024;
    server.route("/cut.bin", cut);

    TestApp app;
    fs::path out_dir = app.dir() / "out";
    fs::create_directories(out_dir);
    struct Case {
        const char* path;
        // Built at run time because two of the texts contain the server's address.
        std::string error_has;
    };
    const Case cases[] = {
        {"/gone.png", "HTTP status 404 for url (" + server.url("/gone.png") + ")"},
        {"/busy.png", "HTTP status 503 for url (" + server.url("/busy.png") + ")"},
        {"/cut.bin", "transfer closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fs::path fresh = out_dir / "fresh";
        json err =
            app.call_err("save_media", {{"url", server.url(c.path)}, {"path", fresh.string()}});
        ASSERT_TRUE(err.is_string());
        EXPECT_NE(err.get<std::string>().find(c.error_has), std::string::npos) << err;
        // Checked before "existing" is created, so the folder listing further down can expect just
        // that one name.
        EXPECT_FALSE(fs::exists(fresh));

        fs::path existing = out_dir / "existing";
        tidemoor::testing::write_file(existing, "the user's file");
        app.call_err("save_media", {{"url", server.url(c.path)}, {"path", existing.string()}});
        EXPECT_EQ(tidemoor::testing::read_text(existing), "the user's file");
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"existing"});
        fs::remove(existing);
    }

    // Nobody listening: the client's connection error, and the old file stays.
    std::string url = server.url("/pic.png");
    // The address was taken while the server was up. That /pic.png has no route here does not
    // matter, as the connection itself fails.
    server.stop();
    fs::path existing = out_dir / "existing";
    tidemoor::testing::write_file(existing, "the user's file");
    json err = app.call_err("save_media", {{"url", url}, {"path", existing.string()}});
    // Any non-empty text will do, so the test does not depend on the wording of a connection
    // error.
    EXPECT_TRUE(err.is_string() && !err.get<std::string>().empty()) << err;
    EXPECT_EQ(tidemoor::testing::read_text(existing), "the user's file");
    EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"existing"});
}

// The limit is tested on three kinds of oversized answer, then at exactly its own size, then on a
// data: address. Refusals must leave both a new path and an existing file as they were.
TEST(SaveMedia, AMediumPastTheCapIsRefusedAndLeavesNothing) {
    TestServer server;
    // 3 MiB, three times the limit set below.
    const std::string body(3u << 20, 'm');
    Route announced;
    announced.body = body;
    server.route("/announced.bin", announced);
    Route endless;
    endless.body = body;
    // A chunked answer carries no Content-Length, so its size is known only by counting the bytes
    // as they arrive.
    endless.chunked = true;
    endless.chunk_size = 65536;
    server.route("/endless.bin", endless);
    // 1 MB of gzip that decodes to 256 MiB.
    Route bomb;
    bomb.body = tidemoor::testing::read_text(fs::path(TIDEMOOR_FIXTURES) / "net/bomb_256m.gz");
    // With this header the client decodes the body, and the limit has to hold for the decoded
    // size.
    bomb.headers.emplace("Content-Encoding", "gzip");
    server.route("/bomb.bin", bomb);
    Route fits;
    fits.body = std::string(1u << 20, 'f');
    server.route("/fits.bin", fits);

    TestApp app;
    // Lowered to 1 MiB to keep the bodies small. The refusal text is derived from this value,
    // hence "1 MiB" here and "4 byte" further down.
    app.state().max_media = 1u << 20;
    fs::path out_dir = app.dir() / "out";
    fs::create_directories(out_dir);
    fs::path existing = out_dir / "existing";
    tidemoor::testing::write_file(existing, "the user's file");
    for (const char* path : {"/announced.bin", "/endless.bin", "/bomb.bin"}) {
        SCOPED_TRACE(path);
        for (const fs::path& target : {out_dir / "fresh", existing}) {
            EXPECT_EQ(
                app.call_err("save_media", {{"url", server.url(path)}, {"path", target.string()}}),
                "file multimediale troppo grande: oltre 1 MiB (" + server.url(path) + ")");
        }
        EXPECT_EQ(tidemoor::testing::read_text(existing), "the user's file");
        EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"existing"});
    }
    // Exactly the cap is written.
    EXPECT_EQ(app.call_ok("save_media", {{"url", server.url("/fits.bin")},
                                         {"path", (out_dir / "fits").string()}}),
              nullptr);
    // Done after the loop, because "fits" adds a second name to the folder whose listing is
    // compared there.
    EXPECT_EQ(fs::file_size(out_dir / "fits"), 1u << 20);

    // A data: address too.
    app.state().max_media = 4;
    // "hello" has 5 bytes against a limit of 4 and is refused; "four" has exactly 4 and is
    // written, so the limit is inclusive here as well. This message leaves out the address that
    // the HTTP one shows in brackets.
    EXPECT_EQ(app.call_err("save_media", {{"url", "data:,hello"}, {"path", existing.string()}}),
              "file multimediale troppo grande: oltre 4 byte");
    EXPECT_EQ(tidemoor::testing::read_text(existing), "the user's file");
    EXPECT_EQ(app.call_ok("save_media", {{"url", "data:,four"}, {"path", existing.string()}}),
              nullptr);
    EXPECT_EQ(tidemoor::testing::read_text(existing), "four");
}

// A missing parent folder is an error and is not created on the way. The download and the data:
// address end in the same system text.
TEST(SaveMedia, WriteFailureAnswersTheFileSystemText) {
    TestServer server;
    server.route("/pic.png", kPng, "image/png");
    TestApp app;
    fs::path missing_folder = app.dir() / "no" / "such" / "pic.png";
    EXPECT_EQ(app.call_err("save_media",
                           {{"url", server.url("/pic.png")}, {"path", missing_folder.string()}}),
              "No such file or directory");
    EXPECT_EQ(app.call_err("save_media", {{"url", "data:,x"}, {"path", missing_folder.string()}}),
              "No such file or directory");
    EXPECT_FALSE(fs::exists(app.dir() / "no"));
}

// Whitespace around the address is removed and the scheme is matched without regard to case, but
// the host receives the address with its own spelling. The last case holds a no-break space (c2
// a0), which is not a control character and passes.
TEST(OpenUrl, OpensWebAndMailAddressesThroughTheHost) {
    TestApp app;
    struct Case {
        const char* url;
        const char* opened;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
        {"http://example.org", "http://example.org"},
        {"  HTTPS://Example.ORG/Path \n", "HTTPS://Example.ORG/Path"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"\tMailTo:A@B.example", "MailTo:A@B.example"},
        {"https://example.org/caf\xc3\xa9\xc2\xa0x", "https://example.org/caf\xc3\xa9\xc2\xa0x"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the comparison also shows that the host was called exactly
        // once.
        app.host().opened.clear();
        EXPECT_EQ(app.call_ok("open_url", {{"url", c.url}}), nullptr) << c.url;
        EXPECT_EQ(app.host().opened, std::vector<std::string>{c.opened}) << c.url;
    }
}

// The message shows the address after trimming: "   " leaves nothing after the colon and space.
// Near misses are refused too, such as "http:/" with one slash or "mailto" without its colon. The
// bytes c2 85 are U+0085, a control character outside ASCII.
TEST(OpenUrl, RefusesOtherSchemesWithoutOpening) {
    TestApp app;
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"ftp://example.org/file", "ftp://example.org/file"},
        {"  file:///etc/passwd ", "file:///etc/passwd"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"http:/example.org", "http:/example.org"},
        {"mailto", "mailto"},
        {"example.org", "example.org"},
        {"/usr/bin/xterm", "/usr/bin/xterm"},
        {" https ://x", "https ://x"},
        {"", ""},
        {"   ", ""},
        // Control characters inside an address could end it early or add an argument.
        {"https://example.org/a\nb", "https://example.org/a\nb"},
        {"https://example.org/\r\nX-Header: y", "https://example.org/\r\nX-Header: y"},
        {"mailto:a@b.example\tcc", "mailto:a@b.example\tcc"},
        {"https://example.org/\x7f", "https://example.org/\x7f"},
        {"https://example.org/\xc2\x85next", "https://example.org/\xc2\x85next"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.call_err("open_url", {{"url", c.url}}),
                  std::string("indirizzo non supportato: ") + c.shown)
            << c.url;
    // A NUL inside the text as well (the JSON text carries it as \u0000).
    const std::string with_nul("https://example.org/\0x", 22);
    // The string was built with its length, 20 characters plus the NUL and the x. Without the 22
    // it would end at the NUL and be a valid address.
    EXPECT_EQ(app.call_err("open_url", {{"url", with_nul}}),
              "indirizzo non supportato: " + with_nul);
    // Nothing clears the list in this test, so one check covers all the refusals above.
    EXPECT_TRUE(app.host().opened.empty());
}

TEST(OpenUrl, OpenerFailureIsTheAnswer) {
    TestApp app;
    // The address is valid, so the error can come only from the host, and its text must arrive
    // unchanged.
    app.host().open_error = "no handler for this address";
    EXPECT_EQ(app.call_err("open_url", {{"url", "https://example.org"}}),
              "no handler for this address");
}

TEST(SystemLanguage, AnswersTheHostsLanguage) {
    TestApp app;
    // The empty string is passed on as well; no default language takes its place.
    for (const char* lang : {"es-ES", "pt-BR", ""}) {
        app.host().language = lang;
        EXPECT_EQ(app.call_ok("system_language"), lang);
    }
}

TEST(WindowAndExit, TitleIsSetUnchangedAndQuitEndsWithCodeZero) {
    TestApp app;
    // Outer spaces, brackets and a non-ASCII letter would show any trimming or re-encoding.
    const std::string title = "  Tidemoor 0.31.0 [Portatile] \u00e8 ";
    EXPECT_EQ(app.call_ok("set_window_title", {{"title", title}}), nullptr);
    EXPECT_EQ(app.host().title, title);
    // No exit code may be set yet, so the 0 found after quit is one that quit stored.
    EXPECT_FALSE(app.host().exit_code);
    EXPECT_EQ(app.call_ok("quit"), nullptr);
    EXPECT_EQ(app.host().exit_code, 0);
    // Work still running is told to stop.
    EXPECT_TRUE(app.state().refresh_cancel->load());
    EXPECT_TRUE(update::update_cancel().load());
    // This flag is reached through a free function and does not go away with app; left set, it
    // would tell a later test in the same process to stop its update.
    update::update_cancel() = false;
}

// A server that sends the headers and then nothing more gives up after the stall time, and
// the user's file stays.
TEST(SaveMedia, AStalledServerEndsTheDownload) {
    TestServer server;
    Route stall;
    stall.body = big_body();
    stall.chunk_size = 1024;
    // The 3 second pause is longer than the 1 second stall limit below, so the limit runs out
    // first. Without it, 293 chunks at this pace would take more than 14 minutes.
    stall.chunk_delay = std::chrono::milliseconds(3000);
    server.route("/stall.bin", stall);
    TestApp app;
    app.state().timeouts.media_stall = std::chrono::seconds(1);
    fs::path existing = app.dir() / "existing";
    tidemoor::testing::write_file(existing, "the user's file");
    json err = app.call_err("save_media",
                            {{"url", server.url("/stall.bin")}, {"path", existing.string()}});
    EXPECT_TRUE(err.is_string() && !err.get<std::string>().empty()) << err;
    EXPECT_EQ(tidemoor::testing::read_text(existing), "the user's file");
}
