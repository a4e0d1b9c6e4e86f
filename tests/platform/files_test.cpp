#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
    const mode_t umask_now = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    struct Case {
        const char* name;
        const char* target;  // the file that must receive the content
        int mode;            // its permissions before the write; -1: it does not exist yet
        // Links made in order: where, and the text they hold ("/x" stands for the root's x).
        std::vector<std::pair<const char*, const char*>> links;
        const char* written;  // the path handed to the writer
    };
    const Case cases[] = {
        {"private file stays private", "a/config.ini", 0600, {}, "a/config.ini"},
        {"executable bits kept", "a/f", 0750, {}, "a/f"},
        {"read-only file is still replaced and stays read-only", "a/f", 0444, {}, "a/f"},
        {"relative link into another folder",
         "real/config.ini",
         0600,
         {{"a/config.ini", "../real/config.ini"}},
         "a/config.ini"},
        {"chain of links", "real/f", 0640, {{"real/second", "f"}, {"a/f", "/real/second"}}, "a/f"},
        {"link to a file not made yet creates it", "real/new", -1, {{"a/f", "/real/new"}}, "a/f"},
    };
    for (const auto& c : cases) {
        TempDir root;
        const fs::path target = root / c.target, written = root / c.written;
        fs::create_directories(target.parent_path());
        if (c.mode >= 0) {
            write_file(target, "old");
            fs::permissions(target, fs::perms(c.mode));
        }
        for (const auto& [where, text] : c.links) {
            fs::create_directories((root / where).parent_path());
            fs::path to = text[0] == '/' ? root / (text + 1) : fs::path(text);
            fs::create_symlink(to, root / where);
        }
        const bool was_link = fs::is_symlink(written);
        ASSERT_TRUE(platform::atomic_write(written, "new")) << c.name;
        EXPECT_EQ(read_text(target), "new") << c.name;
        EXPECT_EQ(mode_of(target), c.mode >= 0 ? mode_t(c.mode) : (0644 & ~umask_now)) << c.name;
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
