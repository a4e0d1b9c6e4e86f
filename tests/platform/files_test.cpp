#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using tidemoor::testing::read_text;
using tidemoor::testing::TempDir;
using tidemoor::testing::write_file;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every entry of `dir` whose name holds ".tmp-": what a write left behind.
size_t leftovers(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
}

}  // namespace

// The rewrite of a file keeps what the file was: its permissions, and a symbolic link stays a
// link whose target gets the new content, the temporary file lying beside the target.
TEST(AtomicWrite, KeepsPermissionsAndWritesThroughSymbolicLinks) {
    struct Case {
        const char* name;
        // Arranges the folder and answers the path to write and the file that must receive it.
        std::function<std::pair<fs::path, fs::path>(const fs::path& root)> arrange;
        mode_t mode;  // expected permissions of the written file
    };
    const Case cases[] = {
        {"private file stays private",
         [](const fs::path& root) {
             write_file(root / "a" / "config.ini", "old");
             fs::permissions(root / "a" / "config.ini", fs::perms(0600));
             return std::pair{root / "a" / "config.ini", root / "a" / "config.ini"};
         },
         0600},
        {"executable bits kept",
         [](const fs::path& root) {
             write_file(root / "a" / "f", "old");
             fs::permissions(root / "a" / "f", fs::perms(0750));
             return std::pair{root / "a" / "f", root / "a" / "f"};
         },
         0750},
        {"read-only file is still replaced and stays read-only",
         [](const fs::path& root) {
             write_file(root / "a" / "f", "old");
             fs::permissions(root / "a" / "f", fs::perms(0444));
             return std::pair{root / "a" / "f", root / "a" / "f"};
         },
         0444},
        {"relative link into another folder",
         [](const fs::path& root) {
             write_file(root / "real" / "config.ini", "old");
             fs::permissions(root / "real" / "config.ini", fs::perms(0600));
             fs::create_directories(root / "a");
             fs::create_symlink("../real/config.ini", root / "a" / "config.ini");
             return std::pair{root / "a" / "config.ini", root / "real" / "config.ini"};
         },
         0600},
        {"chain of links",
         [](const fs::path& root) {
             write_file(root / "real" / "f", "old");
             fs::permissions(root / "real" / "f", fs::perms(0640));
             fs::create_directories(root / "a");
             fs::create_symlink(root / "real" / "f", root / "real" / "second");
             fs::create_symlink(root / "real" / "second", root / "a" / "f");
             return std::pair{root / "a" / "f", root / "real" / "f"};
         },
         0640},
        {"link to a file not made yet creates it",
         [](const fs::path& root) {
             fs::create_directories(root / "a");
             fs::create_directories(root / "real");
             fs::create_symlink(root / "real" / "new", root / "a" / "f");
             return std::pair{root / "a" / "f", root / "real" / "new"};
         },
         0644 & ~[] {
             mode_t m = ::umask(0);
             ::umask(m);
             return m;
         }()},
    };
    for (const auto& c : cases) {
        TempDir root;
        auto [written, target] = c.arrange(root.path());
        const bool was_link = fs::is_symlink(written);
        ASSERT_TRUE(platform::atomic_write(written, "new")) << c.name;
        EXPECT_EQ(read_text(target), "new") << c.name;
        EXPECT_EQ(mode_of(target), c.mode) << c.name;
        EXPECT_EQ(fs::is_symlink(written), was_link) << c.name;
        EXPECT_EQ(leftovers(written.parent_path()), 0u) << c.name;
        EXPECT_EQ(leftovers(target.parent_path()), 0u) << c.name;
    }
}

TEST(AtomicWrite, LinkLoopIsAnErrorAndWritesNothing) {
    TempDir root;
    fs::create_symlink(root / "b", root / "a");
    fs::create_symlink(root / "a", root / "b");
    auto r = platform::atomic_write(root / "a", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::strerror(ELOOP));
    EXPECT_TRUE(fs::is_symlink(root / "a"));
    EXPECT_EQ(leftovers(root.path()), 0u);
}
