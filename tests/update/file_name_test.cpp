/*
 * Checks the pure helpers behind an update download, with no server or disk: the file name taken
 * from an address, the partial name derived from it, the extension that decides whether a package
 * may be opened, and the gate that decides when progress is reported.
 */
#include <gtest/gtest.h>

#include <vector>

#include "update/file_name.hpp"
#include "update/install.hpp"

using namespace tidemoor::update;

namespace {

TEST(UpdateFileName, FinalAndPartialNames) {
    struct Case {
        const char* url;
        const char* name;
        const char* partial;
    };
    // The name is the last path segment without query or fragment. Leading dots are dropped, and
    // each character outside the accepted set becomes one "_", so the three-byte euro sign gives a
    // single one. Percent codes are not decoded: "%20" becomes "_20". If nothing is left, a fixed
    // name is used.
    const Case cases[] = {
        {"https://h/dl/tidemoor_0.32.0_amd64.deb", "tidemoor_0.32.0_amd64.deb",
         "tidemoor_0.32.0_amd64.part"},
        {"https://h/dl/", "tidemoor-update", "tidemoor-update.part"},
        {"https://h", "tidemoor-update", "tidemoor-update.part"},
        {"https://h/x.part", "x.part", "x.part.part"},
        {"https://h/...", "tidemoor-update", "tidemoor-update.part"},
        {"https://h/..x..", "x..", "x..part"},
        {"https://h/my setup.rpm", "my_setup.rpm", "my_setup.part"},
        {"https://h/caf\xc3\xa9-\xe2\x82\xac.deb", "caf_-_.deb", "caf_-_.part"},
        {"https://h/a%20b.deb", "a_20b.deb", "a_20b.part"},
        {"https://h/t.tar.gz?x=1#y", "t.tar.gz", "t.tar.part"},
        {"https://h/noext", "noext", "noext.part"},
        {"https://h/SETUP.MSI", "SETUP.MSI", "SETUP.part"},
        {"not an address", "tidemoor-update", "tidemoor-update.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(download_file_name(c.url), c.name);
        // The last extension gives way to ".part", except that "x.part" gets a second one, which
        // keeps the partial name different from the final one.
        EXPECT_EQ(partial_file_name(c.name), c.partial);
    }
}

TEST(UpdateFileName, ExtensionDecidesTheHandOver) {
    EXPECT_EQ(lower_extension("SETUP.MSI"), "msi");
    EXPECT_EQ(lower_extension("x.tar.gz"), "gz");
    EXPECT_EQ(lower_extension("noext"), "");
    for (const char* ok : {"deb", "rpm", "flatpakref"}) EXPECT_TRUE(is_allowed_package(ok)) << ok;
    for (const char* no : {"msi", "exe", "sh", "appimage", "gz", ""})
        EXPECT_FALSE(is_allowed_package(no)) << no;
}

// 200000 bytes in pieces of 16384: at 65536, 131072, 196608 and at the announced size.
TEST(UpdateProgress, ReportsEvery64KiBAndAtTheAnnouncedSize) {
    ProgressGate gate(200000);
    std::vector<uint64_t> reported;
    // Four pieces make 65536. The thirteenth holds only 3392 bytes and is reported because it
    // reaches the announced 200000.
    for (uint64_t left = 200000; left > 0;) {
        uint64_t n = std::min<uint64_t>(16384, left);
        if (gate.add(n)) reported.push_back(gate.received());
        left -= n;
    }
    EXPECT_EQ(reported, (std::vector<uint64_t>{65536, 131072, 196608, 200000}));
    EXPECT_EQ(gate.final_total(), 200000u);

    // A size of 0 means not announced: total stays 0, and the final total is the count of bytes
    // received.
    ProgressGate unknown(0);
    for (int i = 0; i < 10; ++i) unknown.add(1000);
    EXPECT_EQ(unknown.total(), 0u);
    EXPECT_EQ(unknown.final_total(), 10000u);
}

}  // namespace
