// The desktop opener end to end: GIO finds the default handler of a package's type in a
// temporary XDG data folder and starts it with the file; the handler only records what it got.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/opener.hpp"
#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

TEST(DesktopOpener, HandsAPackageToTheDefaultHandlerOfItsType) {
    TempDir dir;
    const fs::path record = dir / "record.txt";
    const fs::path handler = dir / "bin" / "record-installer";
    write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".tmp'\nmv '" +
                            record.string() + ".tmp' '" + record.string() + "'\n");
    ::chmod(handler.c_str(), 0755);
    write_file(dir / "data" / "applications" / "tidemoor-test-installer.desktop",
               "[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + handler.string() +
                   " %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n");
    write_file(dir / "config" / "mimeapps.list",
               "[Default Applications]\napplication/vnd.debian.binary-package="
               "tidemoor-test-installer.desktop\n");
    // Before GIO reads anything in this process.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    const fs::path package = dir / "cache" / "tidemoor update_0.32.0.deb";
    write_file(package, "!<arch>\ndebian-binary   ");
    ::chmod(package.c_str(), 0600);

    EXPECT_EQ(host::open_with_default_handler(package.string(), nullptr), std::nullopt);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(record));
    // One argument, the path itself (blank included), and the package was not made runnable.
    EXPECT_EQ(read_text(record), package.string() + "\n");
    EXPECT_EQ(fs::status(package).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}
