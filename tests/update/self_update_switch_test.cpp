// The packagers' switch: built without self-update, the commands offer nothing and fetch
// nothing; built with it, the same description is offered as usual.
#include <gtest/gtest.h>

#include "lib/cmd_update.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;

TEST(SelfUpdateSwitch, TheCheckTheDownloadAndTheStartupReportFollowTheBuild) {
    TestServer server{TestServer::Scheme::Https};
    net::ClientSettings settings;
    // The client trusts the test server's certificate through this file; it must be in the
    // settings before the client is built from them below.
    settings.extra_ca_file = test_certificate().cert_file;
    TestApp app;
    app.state().http_client = *net::HttpClient::build(settings);
    app.state().update.base = server.url("");
    // Version 99 is meant to outrank the running one, so a build with the switch on has something
    // to offer: 99, 0 and 0 become "99.0.0".
    server.route("/aggiornamenti/updates.xml",
                 R"(<tidemoor major="99" minor="0" bug="0" linux-installer=")" +
                     server.url("/dl/tidemoor.deb") + R"(">)");
    server.route("/dl/tidemoor.deb", std::string(1000, 'p'), "application/octet-stream");

    EXPECT_EQ(app.call_ok("startup_info")["selfUpdate"], cmd::kSelfUpdate);
    json info = app.call_ok("check_update");
    // One build runs one half of this test. With the switch on it ends here, before install_update
    // is called.
    if (cmd::kSelfUpdate) {
        EXPECT_EQ(info["version"], "99.0.0");
        EXPECT_EQ(info["url"], server.url("/dl/tidemoor.deb"));
        return;
    }
    EXPECT_EQ(info.dump(), std::string(R"({"version":")") + TIDEMOOR_VERSION +
                               R"(","url":"","kind":"installer"})");
    EXPECT_EQ(app.call_err("install_update", {{"url", server.url("/dl/tidemoor.deb")}}),
              cmd::kSelfUpdateOff);
    // Checked after both commands, so it covers the description as well as the package.
    EXPECT_TRUE(server.log().empty()) << server.log().size() << " requests reached the server";
    EXPECT_FALSE(std::filesystem::exists(app.dir() / "home" / ".cache" / "tidemoor-update"));
}
