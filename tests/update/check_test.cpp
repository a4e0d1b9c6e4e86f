/*
 * Serves an update description from a local HTTPS server and compares what the update check makes
 * of it: version, address, kind or error text. The fixture points the app's update base at the
 * server and gives it a client that accepts the test certificate, so a test only has to set the
 * route before it asks. Parsing tests call check_update directly; those on the app command are
 * skipped in builds without self-update. The remaining tests cover the charset, the size limit and
 * network failures.
 */
#include <gtest/gtest.h>

#include "lib/cmd_update.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "update/check.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;

namespace {

// The tests never pass this path to the check. The base is the server's root, so the check has to
// append the same path itself or it meets a 404.
constexpr const char* kPath = "/aggiornamenti/updates.xml";

// Adds the test certificate as an extra authority. A client built with default settings refuses
// this server, as the last test of the fixture shows.
net::HttpClient tls_client() {
    net::ClientSettings s;
    s.extra_ca_file = test_certificate().cert_file;
    return *net::HttpClient::build(s);
}

struct UpdateCheck : ::testing::Test {
    TestApp app;
    TestServer server{TestServer::Scheme::Https};
    void SetUp() override {
        app.state().http_client = tls_client();
        app.state().update.base = server.url("");
    }
    // Goes past the command layer, so it works in builds without self-update and gives the error
    // as plain text.
    std::expected<update::UpdateInfo, std::string> check(bool portable) {
        return update::check_update(app.state().http_client, app.state().update,
                                    std::chrono::seconds(8), portable);
    }
};

// The error stands last with an empty default, so rows that succeed can leave it out. When it is
// set, version, url and kind are not compared.
struct Case {
    const char* name;
    std::string body;
    bool portable;
    std::string version, url, kind;
    std::string error = {};
};

TEST_F(UpdateCheck, ReadsTheFirstUpdateTagOfTheDescription) {
    // One tag offers a Linux installer, a Linux portable archive and a Windows package, so the
    // rows using it show which address the portable flag selects.
    const std::string both =
        R"(<tidemoor major="1" minor="2" bug="3" build="0" linux-installer="https://h/i.deb" )"
        R"(linux-portable="https://h/p.tar.gz" win-installer="https://h/i.msi">)";
    // Numbers are carried over as text: build "0" or no build gives three parts, while "00" is
    // appended as it stands. A value that is not all digits once trimmed reads as 0, so "1a"
    // becomes 0 and " 4 " becomes 4. An address that is not lower-case https leaves the url empty,
    // but the version is still answered.
    const Case cases[] = {
        {"opening tag only; closing tag and later elements ignored",
         "<?xml version=\"1.0\"?><updates>" + both +
             "<tidemoor major=\"9\"/></tidemoor><tidemoor major=\"8\"></tidemoor></updates>",
         false, "1.2.3", "https://h/i.deb", "installer"},
        {"portable edition takes its own address", both, true, "1.2.3", "https://h/p.tar.gz",
         "portable"},
        {"build 7 gives four parts", R"(<tidemoor major="1" minor="2" bug="3" build="7">)", false,
         "1.2.3.7", "", "installer"},
        {"build 00 gives four parts", R"(<tidemoor major="1" minor="2" bug="3" build="00">)", false,
         "1.2.3.00", "", "installer"},
        {"leading zeros stay; missing build is 0", R"(<tidemoor major="01" minor="002" bug="3">)",
         false, "01.002.3", "", "installer"},
        {"1a and empty read as 0", R"(<tidemoor major="1a" minor="" bug=" 4 ">)", false, "0.0.4",
         "", "installer"},
        {"http address gives an empty url",
         R"(<tidemoor major="1" linux-installer="http://h/i.deb">)", false, "1.0.0", "",
         "installer"},
        {"capital scheme gives an empty url",
         R"(<tidemoor major="1" linux-installer="HTTPS://h/i.deb">)", false, "1.0.0", "",
         "installer"},
        {"a Windows package is no update here",
         R"(<tidemoor major="1" win-installer="https://h/i.msi">)", false, "1.0.0", "",
         "installer"},
        {"&amp; in the query becomes &",
         R"(<tidemoor linux-installer=" https://h/get?a=1&amp;b=2 ">)", false, "0.0.0",
         "https://h/get?a=1&b=2", "installer"},
        {"single and mixed quotes",
         "<tidemoor major='4' minor=\"5' bug='6\"\n\tlinux-installer = 'https://h/x.rpm'>", false,
         "4.5.6", "https://h/x.rpm", "installer"},
        {"an attribute glued to the previous quote is not found",
         R"(<tidemoor major="1"minor="2" bug="3">)", false, "1.0.3", "", "installer"},
        {"the tag spans lines", "<tidemoor\nmajor=\"2\"\nminor=\"0\"\nbug=\"1\">", false, "2.0.1",
         "", "installer"},
        {"a longer element name is another element", R"(<tidemoorx major="5"><tidemoor major="6">)",
         false, "6.0.0", "", "installer"},
        {"element name in capitals", R"(<Tidemoor major="1">)", false, "", "", "",
         "Node not found"},
        {"no element at all", "<updates/>", false, "", "", "", "Node not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(kPath, c.body, "application/xml");
        auto info = check(c.portable);
        // An error row ends here, because info holds no value to read below. A failed ASSERT
        // leaves the whole test, so later rows do not run.
        if (!c.error.empty()) {
            ASSERT_FALSE(info.has_value());
            EXPECT_EQ(info.error(), c.error);
            continue;
        }
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->version, c.version);
        EXPECT_EQ(info->url, c.url);
        EXPECT_EQ(info->kind, c.kind);
    }
}

TEST_F(UpdateCheck, CommandAnswersTheRecordInItsKeyOrder) {
    if (!cmd::kSelfUpdate) GTEST_SKIP() << "built without self-update";
    server.route(kPath,
                 R"(<tidemoor major="0" minor="32" bug="1" linux-installer="https://h/t.deb">)");
    json info = app.call_ok("check_update");
    // Comparing the serialised text pins the order of the keys as well as their values.
    EXPECT_EQ(info.dump(), R"({"version":"0.32.1","url":"https://h/t.deb","kind":"installer"})");
}

TEST_F(UpdateCheck, TheBodyIsDecodedInItsDeclaredCharset) {
    std::string text = R"(<tidemoor major="3" minor="1" bug="4">)";
    std::string utf16;
    // Puts a zero byte after each character, so '<' becomes 3C 00. That is UTF-16LE only because
    // the text is plain ASCII.
    for (char c : text) utf16 += std::string{c, '\0'};
    Route r;
    r.body = utf16;
    // The body has no byte order mark, so this header is what names the encoding.
    r.headers.emplace("Content-Type", "text/xml; charset=utf-16le");
    server.route(kPath, r);
    auto info = check(false);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->version, "3.1.4");
}

TEST_F(UpdateCheck, AHugeBodyWithoutTheTagIsNodeNotFound) {
    // Only the first MiB is read; a tag after it is not looked for.
    std::string body(5u << 20, 'x');
    // The tag starts at byte 5242880, well past the first 1048576 that are read.
    body += R"(<tidemoor major="1">)";
    server.route(kPath, body, "text/plain");
    auto info = check(false);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), "Node not found");
}

TEST_F(UpdateCheck, NetworkFailuresAnswerTheClientText) {
    if (!cmd::kSelfUpdate) GTEST_SKIP() << "built without self-update";
    // No route: 404.
    auto missing = app.call_err("check_update");
    // Only the status number is looked for, so the client may word the rest of the message freely.
    EXPECT_NE(missing.get<std::string>().find("404"), std::string::npos) << missing;

    // A certificate the client does not trust.
    app.state().http_client = *net::HttpClient::build();
    // The route exists now, so a 404 can no longer be the cause and the error has to come from the
    // certificate.
    server.route(kPath, R"(<tidemoor major="1">)");
    auto untrusted = app.call_err("check_update");
    EXPECT_NE(untrusted.get<std::string>().find("certificate"), std::string::npos) << untrusted;
}

}  // namespace
