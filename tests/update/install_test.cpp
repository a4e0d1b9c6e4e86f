/*
 * Runs the install_update command end to end against a local HTTPS server, with packages signed by
 * a key made for the test. A test publishes a package, its signature and the description
 * announcing it, calls the command, then looks at the answer, the download folder, the progress
 * events and what the host was asked to open. The command has to find the description, the
 * address, the version, the size and the signature in order before it opens anything. Tests that
 * cancel or overlap downloads run the command on a second thread and slow the server down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "lib/cmd_update.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "support/test_signing.hpp"
#include "update/file_name.hpp"
#include "update/install.hpp"
#include "update/signature.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Declared ahead because trickle uses it before its definition.
std::string bytes(size_t n);

// A body sent in 16 KiB pieces with a pause before each.
Route trickle(size_t size, std::chrono::milliseconds pause) {
    Route r;
    r.body = bytes(size);
    r.chunk_size = 16384;
    r.chunk_delay = pause;
    return r;
}

// An answer whose headers come only after `delay`.
Route held(std::chrono::milliseconds delay) {
    Route r;
    r.body = "late";
    r.delay = delay;
    return r;
}

std::string bytes(size_t n) {
    std::string s(n, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 16384-byte piece, so a lost,
    // doubled or swapped piece changes the content. The first values are 7 and 138.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// The version every description of these tests announces, later than the running one.
constexpr const char* kAnnounced = "0.32.0";

// GoogleTest builds a new fixture for each test, so app, server, keys and settings changed by one
// test do not reach the next.
struct UpdateInstall : ::testing::Test {
    TestApp app;
    TestServer server{TestServer::Scheme::Https};
    TestSigner signer;
    fs::path folder;

    // Sets up the conditions under which an install succeeds: the client accepts the server's
    // certificate, the signer's key is the only one configured, and the running version is older
    // than kAnnounced. The folder path is only worked out here; creating the folder is left to the
    // command.
    void SetUp() override {
        net::ClientSettings s;
        s.extra_ca_file = test_certificate().cert_file;
        app.state().http_client = *net::HttpClient::build(s);
        app.state().update.public_keys = {signer.public_line()};
        app.state().update.base = server.url("");
        app.state().update.running_version = "0.31.0";
        folder = app.dir() / "home" / ".cache" / "tidemoor-update";
    }
    // The update description, offering `path` (a path of this server, or a whole address).
    void describe(const std::string& path, const std::string& version = kAnnounced) {
        const std::string url = path.starts_with("https://") ? path : server.url(path);
        std::string major = "0", minor = "0", bug = "0";
        std::string_view rest = version;
        // Takes three parts and ignores a fourth. "0.32.0" gives major "0" and leaves "32.0", then
        // minor "32" and leaves "0", then bug "0".
        for (std::string* part : {&major, &minor, &bug}) {
            // After the last dot find returns npos; the minimum turns that into the length of the
            // rest, so the last part runs to the end.
            size_t dot = std::min(rest.find('.'), rest.size());
            *part = std::string(rest.substr(0, dot));
            // The dot is skipped with the part. The bound matters for the last part, as removing
            // more than the view holds is undefined.
            rest.remove_prefix(std::min(dot + 1, rest.size()));
        }
        server.route("/aggiornamenti/updates.xml", "<tidemoor major=\"" + major + "\" minor=\"" +
                                                       minor + "\" bug=\"" + bug +
                                                       "\" linux-installer=\"" + url + "\">");
    }
    // The trusted comment a release of `path` carries.
    static std::string comment_for(const std::string& path,
                                   const std::string& version = kAnnounced) {
        // The file name goes through the function that names the download, so blanks and other
        // replaced characters appear in the comment as they will on disk. The host is a filler
        // that only makes the path a whole address.
        return "file:" + update::download_file_name("https://h" + path) + " version:" + version;
    }
    // The package, its signature and the description that announces it.
    void serve(const std::string& path, Route r, bool signed_ = true) {
        // Signing has to come before the route is set, because the move below takes the body away.
        if (signed_)
            server.route(path + ".minisig", signer.sign(r.body, comment_for(path)), "text/plain");
        server.route(path, std::move(r));
        describe(path);
    }
    void serve(const std::string& path, const std::string& body) {
        Route r;
        r.body = body;
        serve(path, std::move(r));
    }
    // Hands back the raw result, because a cancelled install is a success holding false and a
    // refused one is an error, and tests need to tell them apart.
    CmdResult install(const std::string& path) {
        return app.call("install_update", {{"url", server.url(path)}});
    }
    std::string error_of(const CmdResult& r) {
        // A fixed text for success lets an error comparison fail with a readable message instead
        // of reading an error that is not there.
        return r ? std::string("(no error)") : r.error().value.get<std::string>();
    }
    std::vector<json> progress() {
        std::vector<json> out;
        for (auto& e : app.host().events())
            if (e.name == "update-progress") out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // With an error code a missing folder gives an empty listing instead of an exception.
        // "Nothing kept" therefore holds whether the folder was emptied or never created.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder, ec))
            out.push_back(e.path().filename().string());
        // Directory order is unspecified, so the names are sorted before a test compares them.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(UpdateInstall, ASignedPackageIsHandedToTheOpenerAndTheProgramEnds) {
    const std::string body = bytes(150000);
    serve("/dl/tidemoor_0.32.0_amd64.deb", body);
    auto r = install("/dl/tidemoor_0.32.0_amd64.deb");
    // Taken right after the command returns, as the starting point for measuring the delay before
    // exit.
    auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(std::get<json>(*r), true);

    const fs::path pkg = folder / "tidemoor_0.32.0_amd64.deb";
    // Comparing the whole list shows that one file was opened, once, under its final name.
    EXPECT_EQ(app.host().opened_now(), std::vector<std::string>{pkg.string()});
    EXPECT_EQ(read_text(pkg), body);
    // Neither the partial file nor the signature stays beside the package.
    EXPECT_EQ(files(), std::vector<std::string>{"tidemoor_0.32.0_amd64.deb"});
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    auto events = progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().dump(), R"({"received":150000,"total":150000})");
    // The request asked for the bytes as they are.
    for (auto& logged : server.log()) {
        if (logged.path == "/dl/tidemoor_0.32.0_amd64.deb") {
            // A compressed transfer would put other bytes on disk than those the signature was
            // made over.
            EXPECT_EQ(logged.headers.count("Accept-Encoding"), 0u);
        }
    }

    // Not at once, but about 1200 ms after the answer, with code 0.
    EXPECT_FALSE(app.host().requested_exit().has_value());
    // Polls with a limit of ten seconds, so an exit that never comes fails the test instead of
    // hanging it.
    while (!app.host().requested_exit() && std::chrono::steady_clock::now() - answered < 10s)
        std::this_thread::sleep_for(10ms);
    auto waited = std::chrono::steady_clock::now() - answered;
    EXPECT_EQ(app.host().requested_exit(), 0);
    // The bound is a little under 1200 ms because the delay may have begun shortly before the
    // answer was timed.
    EXPECT_GE(waited, 1100ms);
    // Whatever still runs is told to stop.
    EXPECT_TRUE(app.state().refresh_cancel->load());
}

TEST_F(UpdateInstall, AnAddressWithABlankIsDownloaded) {
    // As a description may write it: the blank is sent encoded and becomes "_" in the name.
    serve("/dl/Tidemoor 0.32.0.deb", "package");
    // Checks the test's own premise: the signed name already has the underscore. Otherwise a
    // failed install below could come from the comment and not from the blank.
    ASSERT_EQ(comment_for("/dl/Tidemoor 0.32.0.deb"), "file:Tidemoor_0.32.0.deb version:0.32.0");
    auto info = app.call_ok("check_update");
    EXPECT_EQ(info["url"], server.url("/dl/Tidemoor 0.32.0.deb"));
    // The address goes back exactly as the check answered it, blank included, because it has to
    // match the announced one.
    auto r = app.call("install_update", {{"url", info["url"]}});
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(read_text(folder / "Tidemoor_0.32.0.deb"), "package");
}

TEST_F(UpdateInstall, OnlyHttpsAddressesAndRedirects) {
    TestServer plain;
    plain.route("/t.deb", "x");
    // The capital scheme is refused as well, so the prefix is compared with regard to case.
    for (const std::string& url : {plain.url("/t.deb"), std::string("HTTPS://127.0.0.1/t.deb"),
                                   std::string("ftp://h/t.deb"), std::string("")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(app.call_err("install_update", {{"url", url}}), "indirizzo non valido");
    }
    // No hits means the plain address was refused before any request went out, not after an
    // answer.
    EXPECT_EQ(plain.hits("/t.deb"), 0u);

    Route redirect;
    redirect.status = 302;
    // The first address is https and announced, so it passes the checks on the address. What has
    // to stop the download is the step from there to a plain server.
    redirect.location = plain.url("/t.deb");
    server.route("/t.deb", redirect);
    describe("/t.deb");
    auto r = install("/t.deb");
    // Only the failure is checked, not its wording. The hit count below shows that the redirect
    // was not followed.
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(plain.hits("/t.deb"), 0u);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(app.host().opened_now().empty());
}

TEST_F(UpdateInstall, BodyLengthRules) {
    // Announced 100, 90 delivered.
    Route short_body;
    short_body.body = bytes(100);
    // The server still announces 100 bytes but stops after 90. The signature covers the full 100,
    // yet the answer has to name the missing bytes and not the signature.
    short_body.cut_after = 90;
    serve("/short.deb", short_body);
    EXPECT_EQ(error_of(install("/short.deb")), "download incompleto");
    EXPECT_TRUE(files().empty());

    // A compressed answer is stored as sent: its length is what was announced.
    Route gz;
    gz.body = "\x1f\x8b\x08\x00" + bytes(5000);
    gz.headers.emplace("Content-Encoding", "gzip");
    serve("/gz.deb", gz);
    auto r = install("/gz.deb");
    ASSERT_TRUE(r.has_value()) << error_of(r);
    // The signature was made over the body as sent, so a client that decoded it would fail
    // verification as well as this comparison.
    EXPECT_EQ(read_text(folder / "gz.deb"), gz.body);
}

TEST_F(UpdateInstall, WithoutContentLengthOnlyTheLastEventHasATotal) {
    Route chunked;
    chunked.body = bytes(300000);
    // Chunked transfer sends no Content-Length, so the size is unknown until the body ends and
    // running events carry a total of 0.
    chunked.chunked = true;
    chunked.chunk_size = 20000;
    serve("/c.rpm", chunked);
    auto r = install("/c.rpm");
    ASSERT_TRUE(r.has_value()) << error_of(r);
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // Leaves out the last event, the only one expected to have a total. Writing i + 1 < size()
    // also avoids the wrap of size() - 1 on an empty list.
    for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["total"], 0) << events[i];
    EXPECT_EQ(events.back().dump(), R"({"received":300000,"total":300000})");
}

TEST_F(UpdateInstall, ProgressFollowsTheRule) {
    Route r;
    r.body = bytes(200000);
    r.chunk_size = 16384;
    serve("/p.deb", r);
    ASSERT_TRUE(install("/p.deb").has_value());
    auto events = progress();
    // A minimum and not an exact count, because the network may join or split the pieces the
    // server sends.
    ASSERT_GE(events.size(), 3u);
    // The last two: at the announced size, then the final one.
    EXPECT_EQ(events[events.size() - 2].dump(), R"({"received":200000,"total":200000})");
    EXPECT_EQ(events.back().dump(), R"({"received":200000,"total":200000})");
    uint64_t previous = 0;
    // Stops before the final event, which repeats 200000 and so adds no bytes to the one before
    // it.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        uint64_t received = events[i]["received"];
        EXPECT_EQ(events[i]["total"], 200000);
        // An event once 64 KiB have come since the last one (or at the end), not before.
        EXPECT_TRUE(received - previous >= 65536 || received == 200000) << events[i];
        // The event comes with the piece that crosses 65536, so it can overshoot by less than one
        // piece: the step stays under 81920.
        EXPECT_LT(received - previous, 65536u + 16384u) << events[i];
        previous = received;
    }
}

TEST_F(UpdateInstall, CancelDuringTheBodyOrWhileTheServerHoldsItsHeaders) {
    // 2 MiB make 128 pieces, about 2.5 s with the pauses. Being ready within the 2 s allowed below
    // therefore means the cancel ended it, not the end of the body.
    serve("/slow.deb", trickle(2u << 20, 20ms));
    // The command blocks until it is done, so it runs on its own thread. The future of std::async
    // waits in its destructor, which keeps the captured fixture alive even if an ASSERT leaves the
    // test early.
    auto during = std::async(std::launch::async, [&] { return install("/slow.deb"); });
    // The first event proves that bytes are arriving, so the cancel falls in the middle of the
    // body.
    ASSERT_TRUE(app.host().wait_for("update-progress", 10s));
    EXPECT_EQ(app.call_ok("cancel_update_download"), nullptr);
    ASSERT_EQ(during.wait_for(2s), std::future_status::ready);
    auto r = during.get();
    ASSERT_TRUE(r.has_value()) << error_of(r);
    // Cancelling is an answer and not an error: the command succeeds with false.
    EXPECT_EQ(std::get<json>(*r), false);
    EXPECT_TRUE(files().empty());

    serve("/held.deb", held(4s));
    auto waiting = std::async(std::launch::async, [&] { return install("/held.deb"); });
    // No bytes arrive while the headers are held, so there is no event to wait for. The pause
    // gives the request time to reach the server, and the 2.5 s limit below ends before the 4 s
    // hold does.
    std::this_thread::sleep_for(300ms);
    app.call_ok("cancel_update_download");
    ASSERT_EQ(waiting.wait_for(2500ms), std::future_status::ready);
    auto h = waiting.get();
    ASSERT_TRUE(h.has_value()) << error_of(h);
    EXPECT_EQ(std::get<json>(*h), false);
    EXPECT_TRUE(files().empty());

    // While the signature is on its way: the package, not verified, is not kept either.
    server.route("/late-sig.deb", "package");
    Route sig = held(4s);
    // The late signature is a valid one, so without the cancel this install would succeed. The
    // routes are set by hand because serve would publish the signature without a delay.
    sig.body = signer.sign("package", comment_for("/late-sig.deb"));
    server.route("/late-sig.deb.minisig", sig);
    describe("/late-sig.deb");
    auto verifying = std::async(std::launch::async, [&] { return install("/late-sig.deb"); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // A request for the signature shows that the download has moved past the package, which is the
    // moment this part wants to interrupt.
    while (server.hits("/late-sig.deb.minisig") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    app.call_ok("cancel_update_download");
    ASSERT_EQ(verifying.wait_for(2500ms), std::future_status::ready);
    auto v = verifying.get();
    ASSERT_TRUE(v.has_value()) << error_of(v);
    EXPECT_EQ(std::get<json>(*v), false);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(app.host().opened_now().empty());
}

TEST_F(UpdateInstall, AStalledServerFailsWithAClearText) {
    // The server is silent for 4 s, before any header, so the limit has to cover the wait for the
    // answer as well as gaps in the body.
    app.state().timeouts.update_stall = std::chrono::seconds(1);
    serve("/stall.deb", held(4s));
    EXPECT_TRUE(
        error_of(install("/stall.deb")).starts_with("download fermo: nessun dato da 1 secondi"));
}

TEST_F(UpdateInstall, ASecondDownloadWhileOneRunsIsRefused) {
    // 64 pieces with 10 ms pauses take about 0.6 s, which leaves the first download running when
    // the second call comes.
    serve("/one.deb", trickle(1u << 20, 10ms));
    auto first = std::async(std::launch::async, [&] { return install("/one.deb"); });
    ASSERT_TRUE(app.host().wait_for("update-progress", 10s));
    // The same announced address is used, so the running download is the only ground for refusing
    // it.
    EXPECT_EQ(error_of(app.call("install_update", {{"url", server.url("/one.deb")}})),
              "download dell'aggiornamento già in corso");
    // A count of one shows that the second call was refused before it asked the server for the
    // package.
    EXPECT_EQ(server.hits("/one.deb"), 1u);
    // The refused call left the first one alone.
    auto r = first.get();
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(std::get<json>(*r), true);
}

// Each row breaks one thing about the signature, its key or its comment, while the announcement
// stays correct, so the refusal has to come from verification.
TEST_F(UpdateInstall, PackagesThatDoNotVerifyAreNotOpenedNorKept) {
    const std::string body = bytes(4000);
    const std::string comment = comment_for("/pkg.deb");
    // Makes signatures that are well formed but belong to a key outside the configured list.
    TestSigner stranger;
    struct Case {
        const char* name;
        std::optional<std::string> signature;  // nothing: no signature file
        std::vector<std::string> keys;
        std::string error_start;
    };
    // The whole text is compared here, including the file and version that the comment should have
    // named, so a wrong expectation inside the installer would show.
    const std::string bad_comment =
        std::string(update::kBadSignature) +
        ": il commento fidato non nomina \"file:pkg.deb version:" + kAnnounced + "\"";
    const std::vector<Case> cases = {
        {"missing",
         std::nullopt,
         {signer.public_line()},
         "firma dell'aggiornamento non disponibile"},
        {"of other content",
         signer.sign("other", comment),
         {signer.public_line()},
         "firma dell'aggiornamento non valida"},
        {"by an unknown key",
         stranger.sign(body, comment),
         {signer.public_line()},
         "firma dell'aggiornamento non valida: chiave sconosciuta"},
        {"garbage",
         std::string("untrusted comment: x\nnope\n"),
         {signer.public_line()},
         "firma dell'aggiornamento non valida: formato sconosciuto"},
        {"trusted comment changed",
         [&] {
             // Swaps the 14 characters of the version for as many others. The signature over the
             // package still fits; what breaks is minisign's second signature, which covers the
             // trusted comment.
             std::string s = signer.sign(body, comment);
             s.replace(s.find("version:0.32.0"), 14, "version:0.33.0");
             return s;
         }(),
         {signer.public_line()},
         "firma dell'aggiornamento non valida: commento fidato alterato"},
        {"no key configured", signer.sign(body, comment), {}, std::string(update::kNoKeys)},
        // Signed by the trusted key, but not as this release.
        {"a comment of minisign's own",
         signer.sign(body, "timestamp:0\tfile:pkg.deb\thashed"),
         {signer.public_line()},
         bad_comment},
        {"another file's",
         signer.sign(body, "file:other.deb version:0.32.0"),
         {signer.public_line()},
         bad_comment},
        {"an older release's",
         signer.sign(body, "file:pkg.deb version:0.30.0"),
         {signer.public_line()},
         bad_comment},
        {"the file named twice",
         signer.sign(body, "file:pkg.deb file:x version:0.32.0"),
         {signer.public_line()},
         bad_comment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row, because one of them leaves the list empty.
        app.state().update.public_keys = c.keys;
        Route r;
        r.body = body;
        server.route("/pkg.deb", r);
        // serve is not used, as it would publish a correct signature. A missing one is an explicit
        // 404, so the row does not depend on its place in the table.
        if (c.signature)
            server.route("/pkg.deb.minisig", *c.signature, "text/plain");
        else
            server.route("/pkg.deb.minisig", Route{404, {}, "no", {}, 0, {}, 0, false, {}});
        describe("/pkg.deb");
        auto result = install("/pkg.deb");
        EXPECT_TRUE(error_of(result).starts_with(c.error_start)) << error_of(result);
        // Not opened, and nothing kept: neither under its own name nor as a partial file.
        EXPECT_TRUE(app.host().opened_now().empty());
        EXPECT_TRUE(files().empty()) << ::testing::PrintToString(files());
    }
    // The same file with a release's comment, in any order and beside other fields, installs.
    app.state().update.public_keys = {signer.public_line()};
    // Here the version comes before the file and the fields are parted by a tab and a blank, so
    // neither order nor the kind of separator may matter.
    server.route("/pkg.deb.minisig",
                 signer.sign(body, "timestamp:1700000000\tversion:0.32.0 file:pkg.deb"),
                 "text/plain");
    auto r = install("/pkg.deb");
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(files(), std::vector<std::string>{"pkg.deb"});
}

TEST_F(UpdateInstall, OnlyTheAnnouncedAddressOfALaterVersionIsDownloaded) {
    // Package and signature are correct throughout, so only the description decides the outcome of
    // each row.
    serve("/dl/tidemoor_0.32.0_amd64.deb", "package");
    const std::string url = server.url("/dl/tidemoor_0.32.0_amd64.deb");
    struct Case {
        const char* name;
        std::string announced_url;
        std::string announced_version;
        std::string error;
    };
    // The common end of the messages; each row puts the announced version in front of it.
    const std::string not_newer = "non è più recente di quella in uso (0.31.0)";
    const Case cases[] = {
        {"another address announced", server.url("/dl/other.deb"), "0.32.0",
         std::string(update::kNotAnnounced)},
        {"the same version", url, "0.31.0", "la versione annunciata (0.31.0) " + not_newer},
        {"an older version", url, "0.30.9", "la versione annunciata (0.30.9) " + not_newer},
        // A fourth number does not make the same three newer.
        {"a build of the same version", url, "0.31.0.5",
         "la versione annunciata (0.31.0.5) " + not_newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // describe writes three numbers and drops a fourth, so this row has to write its own tag
        // with a build.
        if (c.announced_version == "0.31.0.5") {
            server.route("/aggiornamenti/updates.xml",
                         "<tidemoor major=\"0\" minor=\"31\" bug=\"0\" build=\"5\" "
                         "linux-installer=\"" +
                             url + "\">");
        } else {
            describe(c.announced_url, c.announced_version);
        }
        EXPECT_EQ(error_of(app.call("install_update", {{"url", url}})), c.error);
    }
    // Counted after all rows: the announcement is checked before the package is requested, and no
    // row reached the download.
    EXPECT_EQ(server.hits("/dl/tidemoor_0.32.0_amd64.deb"), 0u);
    EXPECT_TRUE(files().empty());

    // No description to be had: nothing is downloaded either.
    server.route("/aggiornamenti/updates.xml", Route{500, {}, "down", {}, 0, {}, 0, false, {}});
    // Only the start is fixed; what follows is the reason the description could not be had.
    EXPECT_TRUE(error_of(app.call("install_update", {{"url", url}}))
                    .starts_with("descrizione dell'aggiornamento non disponibile: "));
    EXPECT_EQ(server.hits("/dl/tidemoor_0.32.0_amd64.deb"), 0u);

    describe("/dl/tidemoor_0.32.0_amd64.deb", "0.32.0");
    // The same address with a proper description installs, so the refusals above came from the
    // announcement and not from the address or the routes.
    auto r = app.call("install_update", {{"url", url}});
    ASSERT_TRUE(r.has_value()) << error_of(r);
}

TEST_F(UpdateInstall, APackageLargerThanTheCapIsRefusedAndRemoved) {
    // Lowers the limit to 1048576 bytes, which lets small bodies test it.
    app.state().update.max_package = 1u << 20;
    // Announced larger: refused before a byte is written.
    Route big;
    // One byte over the limit, and announced as such in the Content-Length.
    big.body = bytes((1u << 20) + 1);
    serve("/big.deb", big);
    EXPECT_EQ(error_of(install("/big.deb")), "aggiornamento troppo grande: oltre 1 MiB");
    EXPECT_TRUE(files().empty());

    // Not announced, and without end as far as the cap goes: stopped at the cap.
    Route endless;
    endless.body = bytes(8u << 20);
    // Without a Content-Length there is nothing to refuse up front, so the installer has to count
    // the bytes as they come.
    endless.chunked = true;
    endless.chunk_size = 65536;
    serve("/endless.deb", endless);
    EXPECT_EQ(error_of(install("/endless.deb")), "aggiornamento troppo grande: oltre 1 MiB");
    EXPECT_TRUE(files().empty());
    // Even the event nearest to the stop must not claim more bytes than the limit.
    for (const auto& e : progress()) EXPECT_LE(e["received"].get<uint64_t>(), 1u << 20) << e;

    // Exactly at the cap, either way, is taken.
    for (bool chunked : {false, true}) {
        // The first round meets the limit through the announced size, the second through counting.
        // The second also finds the first round's file in place and must still succeed.
        Route fits;
        fits.body = bytes(1u << 20);
        fits.chunked = chunked;
        serve("/fits.deb", fits);
        auto r = install("/fits.deb");
        ASSERT_TRUE(r.has_value()) << error_of(r);
        EXPECT_EQ(fs::file_size(folder / "fits.deb"), 1u << 20);
    }
}

TEST_F(UpdateInstall, OnlyAllowedPackageTypesAreOpened) {
    struct Case {
        const char* path;
        bool opened;
    };
    // "/b.RPM" passes because the extension is compared in lower case. "/f.tar.gz" counts as "gz",
    // and "/g" has no extension at all, which is refused too.
    const Case cases[] = {
        {"/a.deb", true},  {"/b.RPM", true},     {"/c.flatpakref", true}, {"/d.msi", false},
        {"/e.exe", false}, {"/f.tar.gz", false}, {"/g", false},           {"/h.sh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every package here is correctly signed, so a refusal rests on its type alone.
        serve(c.path, "package");
        // The host's list grows from row to row, so each row compares with the count before its
        // own call.
        auto before = app.host().opened_now().size();
        auto r = install(c.path);
        EXPECT_EQ(r.has_value(), c.opened) << error_of(r);
        EXPECT_EQ(app.host().opened_now().size(), before + (c.opened ? 1 : 0));
        fs::path file = folder / fs::path(c.path).filename();
        // A verified package stays on disk even when its type may not be opened, unlike one that
        // fails verification.
        EXPECT_TRUE(fs::exists(file));
        // Never made executable.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST_F(UpdateInstall, AnOpenerFailureIsTheAnswerAndTheFileStays) {
    app.host().open_error = "nessuna applicazione per questo tipo";
    serve("/a.deb", "package");
    EXPECT_EQ(error_of(install("/a.deb")), "nessuna applicazione per questo tipo");
    EXPECT_TRUE(fs::exists(folder / "a.deb"));
    // No exit is asked for, because nothing has taken the package over and the user still needs
    // the program to read the error.
    EXPECT_FALSE(app.host().requested_exit().has_value());
}

TEST_F(UpdateInstall, TheDownloadFolderMustBeTheUsersOwn) {
    serve("/a.deb", "package");
    // Creates only the parent, so that the next step can put a link where the folder itself
    // belongs.
    fs::create_directories(folder.parent_path());

    // A link in its place is refused, whatever it points to.
    fs::path elsewhere = app.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_TRUE(error_of(install("/a.deb")).find("collegamento simbolico") != std::string::npos);
    // Nothing was written through the link before it was refused.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link itself; the directory it points to stays.
    fs::remove(folder);

    // A folder of another user.
    fs::create_directory(folder);
    // Giving a folder to another user takes root rights, so this part runs only for root. The
    // owner is set back afterwards, or the install below would be refused as well.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(error_of(install("/a.deb")).find("non appartiene") != std::string::npos);
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }

    // An old partial file that is a link: removed, its target untouched.
    fs::permissions(folder, fs::perms::all);
    write_file(app.dir() / "victim", "keep");
    // "a.part" is the partial name for "a.deb". Opening it for writing without removing it first
    // would follow the link and overwrite the target.
    fs::create_symlink(app.dir() / "victim", folder / "a.part");
    auto r = install("/a.deb");
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(read_text(app.dir() / "victim"), "keep");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
