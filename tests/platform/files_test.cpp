#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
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

// A temporary file is claimed while its writer lives: the next write of the same target (and
// only of that target) removes what a dead writer left, with SQLite's companions of it, and
// never a file that a live writer claims, nor anything that merely looks like one.
TEST(ClaimedTemp, TheNextWriteOfATargetRemovesOnlyWhatNoWriterClaims) {
    TempDir root;
    const fs::path target = root / "lib.db";
    auto created = platform::ClaimedTemp::create(target);
    ASSERT_TRUE(created) << created.error();
    std::optional<platform::ClaimedTemp> live(std::move(*created));
    const fs::path live_journal = live->path().string() + "-journal";
    write_file(live_journal, "journal");
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"lib.db.tmp-dead0000", true},
        {"lib.db.tmp-dead0000-journal", true},
        {"lib.db.tmp-gone0000-wal", true},  // its file is already gone
        {"lib.db.tmp-gone0000-shm", true},
        {"other.db.tmp-dead0000", false},  // another target's: removed when that one is written
        {"lib.db.tmp-dead", false},
        {"lib.db.tmp-dead0000.old", false},
    };
    for (const auto& c : cases) write_file(root / c.name, "left");
    fs::create_symlink(root / "elsewhere", root / "lib.db.tmp-link0000");
    write_file(root / "elsewhere", "not ours");

    auto next = platform::ClaimedTemp::create(target);
    ASSERT_TRUE(next) << next.error();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(root / "lib.db.tmp-link0000"));
    EXPECT_TRUE(fs::exists(root / "elsewhere"));
    EXPECT_TRUE(fs::exists(live->path()));
    EXPECT_TRUE(fs::exists(live_journal));
    EXPECT_EQ(platform::remove_stale_temps(root.path(), {"lib.db"}), 0);

    // Ended, a claimed file goes with its companions; renamed into place, it stays there.
    const fs::path live_path = live->path();
    *live = std::move(*next);
    EXPECT_FALSE(fs::exists(live_path));
    EXPECT_FALSE(fs::exists(live_journal));
    ASSERT_EQ(::write(live->fd(), "new", 3), 3);
    ASSERT_TRUE(live->rename_to(target));
    live.reset();
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(leftovers(root.path()), 4u);  // the four that are not lib.db's own

    // A rewrite through atomic_write clears its own target's leftovers too.
    write_file(root / "config.ini.tmp-dead0000", "left");
    ASSERT_TRUE(platform::atomic_write(root / "config.ini", "[paths]\n"));
    EXPECT_FALSE(fs::exists(root / "config.ini.tmp-dead0000"));
}
