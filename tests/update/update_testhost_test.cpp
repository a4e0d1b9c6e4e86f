// The update commands driven from outside, through tidemoor-testhost pointed at a loopback
// TLS server that the host trusts through --ca-file.
#include <gtest/gtest.h>

#include <thread>

#include "support/test_server.hpp"
#include "support/test_signing.hpp"
#include "support/testhost_process.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
using namespace std::chrono_literals;

// The steps follow one update in order: the check, a cancel, the install, then what the host
// opened, the events it sent and its request to quit. Each later step reads state that the install
// left in the host.
TEST(UpdateThroughTestHost, ChecksDownloadsHandsOverAndQuits) {
    TestServer server{TestServer::Scheme::Https};
    TestSigner signer;
    const std::string package(100000, 'p');
    server.route("/aggiornamenti/updates.xml",
                 R"(<tidemoor major="0" minor="32" bug="0" build="0" linux-installer=")" +
                     server.url("/dl/tidemoor.deb") + R"(">)");
    server.route("/dl/tidemoor.deb", package, "application/vnd.debian.binary-package");
    // Signed as this release: the file name and the version the description announces.
    server.route("/dl/tidemoor.deb.minisig",
                 signer.sign(package, "file:tidemoor.deb version:0.32.0"), "text/plain");

    TestHostProcess host({"--update-base", server.url(""), "--ca-file",
                          test_certificate().cert_file, "--update-key", signer.public_line()});
    ASSERT_GT(host.port(), 0);

    // The description has four numbers and the answer three: major 0, minor 32 and bug 0 give
    // "0.32.0", without the build.
    EXPECT_EQ(host.invoke("check_update", json::object()),
              json({{"ok",
                     {{"version", "0.32.0"},
                      {"url", server.url("/dl/tidemoor.deb")},
                      {"kind", "installer"}}}}));
    // Cancelling with no download running answers null and does not stop the install that follows.
    EXPECT_EQ(host.invoke("cancel_update_download", json::object()), json({{"ok", nullptr}}));
    EXPECT_EQ(host.invoke("install_update", {{"url", server.url("/dl/tidemoor.deb")}}),
              json({{"ok", true}}));

    const auto pkg = host.data_dir() / "home" / ".cache" / "tidemoor-update" / "tidemoor.deb";
    EXPECT_EQ(host.get("/test/opened"), json({pkg.string()}));
    EXPECT_EQ(read_text(pkg), package);
    json last;
    // Progress comes in several events or one, depending on how the body arrives, so only the last
    // is kept: all 100000 bytes received.
    for (const auto& e : host.get("/test/events"))
        if (e["event"] == "update-progress") last = e["payload"];
    EXPECT_EQ(last, json({{"received", 100000}, {"total", 100000}}));

    // The quit request may come after the reply to install_update, so it is polled every 50 ms.
    // The deadline bounds the wait, and the check after the loop fails if the request never came.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (host.get("/test/quit")["requested"] != true &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host.get("/test/quit"), json({{"requested", true}, {"code", 0}}));
}
