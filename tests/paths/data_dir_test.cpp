/*
 * Checks how the data folder is chosen, configured and migrated. Two tables first run the
 * config.ini reader and rewriter on plain strings, without touching the disk. The fixture tests
 * then go through Paths, fed by a fake environment whose LOCALAPPDATA lies in a temporary
 * directory, so that real files, links and permissions come into play. Portable mode is tried on
 * bare folder trees through detect_portable and then through Paths with the program's location
 * set. The migration tests fill an earlier folder, run the copy and compare what the target holds,
 * also when a step fails half way.
 */
#include "paths/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"

using namespace tidemoor;
using namespace tidemoor::paths;
using tidemoor::testing::read_text;
using tidemoor::testing::TempDir;
using tidemoor::testing::write_file;
namespace fs = std::filesystem;

// An empty `expected` covers both a missing key and a key with an empty value, since the reader
// answers "" to either.
struct ReadCase {
    const char* name;
    const char* text;
    const char* expected;
};

TEST(ConfigIni, ReadingRules) {
    // The reader takes the first data_dir inside a [paths] section and stops there: with an empty
    // one followed by /b the answer is "", not /b. The earlier of "=" and ":" splits the line, so
    // "data_dir: C=D" gives C=D. A header must stand alone on its line; after "[paths] # main" no
    // section is open and the key below it does not count.
    const ReadCase cases[] = {
        {"plain", "[paths]\ndata_dir = /x/y\n", "/x/y"},
        {"case and colon", "[PaThS]\nDATA_DIR: /c\n", "/c"},
        {"before any header", "data_dir = /a\n[paths]\n", ""},
        {"header with comment is no header", "[paths] # main\ndata_dir = /a\n", ""},
        {"first wins, even empty", "[paths]\ndata_dir =\ndata_dir = /b\n", ""},
        {"first of two", "[paths]\ndata_dir = /a\ndata_dir = /b\n", "/a"},
        {"quotes kept", "[paths]\ndata_dir = \"/q\"\n", "\"/q\""},
        {"bom blocks first header", "\xEF\xBB\xBF[paths]\ndata_dir = /a\n", ""},
        {"crlf", "[paths]\r\ndata_dir = /w\r\n", "/w"},
        {"comments skipped", "[paths]\n# data_dir = /no\n; data_dir = /no\ndata_dir=/yes\n",
         "/yes"},
        {"other section ends paths", "[paths]\n[other]\ndata_dir = /a\n", ""},
        {"key outside paths", "[other]\ndata_dir = /a\n", ""},
        {"spaces in header", "[ paths ]\ndata_dir = /s\n", "/s"},
        {"split at first of = or :", "[paths]\ndata_dir: C=D\n", "C=D"},
        {"inline comment kept", "[paths]\ndata_dir = /a ; x\n", "/a ; x"},
        {"invalid utf-8", "[paths]\ndata_dir = /\xff\n", ""},
        {"lines without separator ignored", "[paths]\njunk\ndata_dir = /j\n", "/j"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_data_dir_from_text(c.text), c.expected) << c.name;
}

// An empty `before` stands for a file that does not exist, and an empty `value` asks for the
// setting to be removed, not written empty.
struct WriteCase {
    const char* name;
    const char* before;
    const char* value;
    const char* after;
};

TEST(ConfigIni, RewriteRules) {
    // A new data_dir goes at the end of the existing [paths] section, because after the next
    // header it would belong to that section: "x = 1" is followed by data_dir and then by [other].
    // Without a [paths] section one is appended, set off by exactly one blank line. "[other]\nk =
    // v" therefore first gets its missing line end, then the blank line, then the header.
    const WriteCase cases[] = {
        {"no file", "", "/d", "[paths]\ndata_dir = /d\n"},
        {"no file, empty value", "", "", "\n"},
        {"appends after a non-blank line", "[other]\nk = v", "/d",
         "[other]\nk = v\n\n[paths]\ndata_dir = /d\n"},
        {"no extra blank after a blank line", "[other]\n\n", "/d",
         "[other]\n\n[paths]\ndata_dir = /d\n"},
        {"replaced in place", "[paths]\n  DATA_DIR : /old\nx = 1\n", "/new",
         "[paths]\ndata_dir = /new\nx = 1\n"},
        {"before the next section", "[paths]\nx = 1\n[other]\ny = 2\n", "/n",
         "[paths]\nx = 1\ndata_dir = /n\n[other]\ny = 2\n"},
        {"crlf becomes lf", "# c\r\n[paths]\r\ndata_dir = /o\r\n", "/n",
         "# c\n[paths]\ndata_dir = /n\n"},
        {"empty removes every data_dir of every paths",
         "[paths]\ndata_dir = /a\n[x]\ndata_dir = /keep\n[PATHS]\ndata_dir = /b\n", "",
         "[paths]\n[x]\ndata_dir = /keep\n[PATHS]\n"},
        {"second line dropped", "[paths]\ndata_dir = /a\ndata_dir = /b\n", "/n",
         "[paths]\ndata_dir = /n\n"},
        {"keeps own spacing of other lines", "  ; note  \n[paths]\n  k=v  \n", "/n",
         "  ; note  \n[paths]\n  k=v  \ndata_dir = /n\n"},
    };
    // The whole text is compared, so a change to the spacing of an unrelated line fails as well.
    for (const auto& c : cases)
        EXPECT_EQ(config_text_with_data_dir(c.before, c.value), c.after) << c.name;
}

class PathsTest : public ::testing::Test {
  protected:
    TempDir tmp;
    platform::FakeEnvironment env;
    // The "local" folder is only named here, not created, so a test starts with no base folder and
    // no config.ini.
    void SetUp() override { env.vars["LOCALAPPDATA"] = (tmp / "local").string(); }
};

TEST_F(PathsTest, FoldersFromTheEnvironment) {
    Paths p(env);
    EXPECT_EQ(p.default_base_dir(), tmp.path() / "local" / "Varnholt" / "Tidemoor");
    EXPECT_EQ(p.earlier_dir(), tmp.path() / "local" / "Varnholt" / "FeedNook");
    EXPECT_EQ(p.config_ini_path(), p.default_base_dir() / "config.ini");
    // With no config.ini there is no configured folder, and the data lie in the base folder
    // itself.
    EXPECT_EQ(p.resolve_data_dir(), p.default_base_dir());

    platform::FakeEnvironment xdg;
    // An empty LOCALAPPDATA counts as unset, so the search moves on to XDG_DATA_HOME.
    xdg.vars = {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}};
    EXPECT_EQ(Paths(xdg).local_app_data(), fs::path("/xdg"));
    // A relative XDG_DATA_HOME is passed over, since it would depend on the current directory;
    // HOME with .local/share comes next.
    xdg.vars["XDG_DATA_HOME"] = "relative/dir";
    EXPECT_EQ(Paths(xdg).local_app_data(), fs::path("/home/u/.local/share"));
}

TEST_F(PathsTest, ConfiguredFolderAndItsFallbacks) {
    Paths p(env);
    fs::create_directories(p.default_base_dir());
    write_file(p.config_ini_path(), "[paths]\ndata_dir = " + (tmp / "lib").string() + "\n");
    // The test never creates "lib": a configured folder need not exist beforehand to be accepted.
    EXPECT_EQ(p.resolve_data_dir(), tmp / "lib");
    write_file(tmp / "afile", "x");
    write_file(p.config_ini_path(), "[paths]\ndata_dir = " + (tmp / "afile").string() + "\n");
    // The configured path names a regular file, which cannot serve as a folder, so the default is
    // used. The same Paths object gives a new answer here, so config.ini has to be read again on
    // each call rather than remembered.
    EXPECT_EQ(p.resolve_data_dir(), p.default_base_dir());
}

TEST_F(PathsTest, SetConfiguredDataDir) {
    Paths p(env);
    // The base folder does not exist yet, so this call has to create it along with the file. The
    // spaces around the value must not reach the file.
    ASSERT_TRUE(p.set_configured_data_dir("  " + (tmp / "new").string() + "  "));
    EXPECT_EQ(read_text(p.config_ini_path()),
              "[paths]\ndata_dir = " + (tmp / "new").string() + "\n");

    // Control characters would let a value add lines of its own.
    auto bad = p.set_configured_data_dir("/a\nb");
    ASSERT_FALSE(bad);
    // The length is given because a string built from the bare literal would end at the NUL and
    // hold just "/a", a valid path.
    EXPECT_FALSE(p.set_configured_data_dir(std::string("/a\0b", 4)));
    // Both refused values must leave the earlier setting as it was.
    EXPECT_EQ(p.configured_data_dir(), (tmp / "new").string());

    // A relative folder is written absolute.
    ASSERT_TRUE(p.set_configured_data_dir("rel/dir"));
    // A path stored relative would point to a different folder whenever the program starts from
    // another directory.
    EXPECT_EQ(fs::path(p.configured_data_dir()), fs::absolute("rel/dir"));

    ASSERT_TRUE(p.set_configured_data_dir(""));
    // Removing the setting takes out its line but keeps the section header.
    EXPECT_EQ(read_text(p.config_ini_path()), "[paths]\n");
    // No temporary files are left behind.
    size_t n = 0;
    // Each regular file adds 1, so after the three successful writes config.ini must be the one
    // file counted.
    for (auto& e : fs::directory_iterator(p.default_base_dir())) n += e.is_regular_file();
    EXPECT_EQ(n, 1u);
}

TEST_F(PathsTest, UnreadableConfigIsAnErrorNotAnEmptyFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Paths p(env);
    write_file(p.config_ini_path(), "[other]\nkeep = 1\n");
    ::chmod(p.config_ini_path().c_str(), 0);
    // If a failed read passed for an empty file, the rewrite would store a lone [paths] section
    // and lose the [other] one.
    EXPECT_FALSE(p.set_configured_data_dir("/x"));
    ::chmod(p.config_ini_path().c_str(), 0600);
    EXPECT_EQ(read_text(p.config_ini_path()), "[other]\nkeep = 1\n");
}

TEST_F(PathsTest, ConfigThatIsNotUtf8IsLeftWhole) {
    Paths p(env);
    // In UTF-8 the byte E9 opens a three-byte sequence, but a line end follows it, so the text is
    // invalid although its [paths] section is plain ASCII.
    const std::string latin1 = "[other]\nname = Jos\xe9\n[paths]\ndata_dir = /old\n";
    write_file(p.config_ini_path(), latin1);
    auto r = p.set_configured_data_dir("/x");
    ASSERT_FALSE(r);
    // The message starts with the path of the file, and its wording is compared exactly.
    EXPECT_EQ(r.error(),
              p.config_ini_path().string() + ": il file non è testo UTF-8, non viene riscritto");
    EXPECT_EQ(read_text(p.config_ini_path()), latin1);
}

TEST_F(PathsTest, RewriteKeepsPermissionsAndALinkedConfig) {
    Paths p(env);
    write_file(tmp / "dotfiles" / "tidemoor.ini", "[other]\nkeep = 1\n");
    fs::permissions(tmp / "dotfiles" / "tidemoor.ini", fs::perms(0600));
    fs::create_directories(p.default_base_dir());
    fs::create_symlink(tmp / "dotfiles" / "tidemoor.ini", p.config_ini_path());
    ASSERT_TRUE(p.set_configured_data_dir("/x"));
    // Renaming a new file over this path would replace the link by a regular file and leave the
    // linked one with its old content; the write has to land on the link's target.
    EXPECT_TRUE(fs::is_symlink(p.config_ini_path()));
    EXPECT_EQ(read_text(tmp / "dotfiles" / "tidemoor.ini"),
              "[other]\nkeep = 1\n\n[paths]\ndata_dir = /x\n");
    EXPECT_EQ(fs::status(tmp / "dotfiles" / "tidemoor.ini").permissions(), fs::perms(0600));
    EXPECT_EQ(p.configured_data_dir(), "/x");
}

TEST_F(PathsTest, ConfigAsFolderIsAnError) {
    Paths p(env);
    fs::create_directories(p.config_ini_path());  // exists, cannot be read as a file
    EXPECT_FALSE(p.set_configured_data_dir("/x"));
    // Reading takes an unreadable config.ini as no setting, while writing reports an error,
    // because a write could destroy what is there.
    EXPECT_EQ(p.configured_data_dir(), "");
}

TEST_F(PathsTest, PortableDetection) {
    // The paths are relative to a root made afresh for each case.
    struct Case {
        const char* name;
        std::vector<std::string> dirs;   // folders to create
        std::vector<std::string> files;  // files to create
        const char* exe;
        const char* expected;  // "" = not portable
    };
    // The folder beside the program is tried first, then the one beside the nearest ancestor
    // ending in ".app". For Outer.app/Inner.app/bin/prog that ancestor is Inner.app, so the folder
    // found is Outer.app/portable. The ending is matched with its case, and a folder named just
    // ".app" has no extension in std::filesystem terms.
    const Case cases[] = {
        {"folder beside exe", {"a/portable"}, {}, "a/prog", "a/portable"},
        {"file named portable", {"a"}, {"a/portable"}, "a/prog", ""},
        {"beside the .app ancestor",
         {"X.app/Contents/MacOS", "portable"},
         {},
         "X.app/Contents/MacOS/prog",
         "portable"},
        {"own folder wins over .app",
         {"X.app/bin/portable", "portable"},
         {},
         "X.app/bin/prog",
         "X.app/bin/portable"},
        {"capital APP does not count", {"X.APP/bin", "portable"}, {}, "X.APP/bin/prog", ""},
        {"nearest .app only",
         {"Outer.app/Inner.app/bin", "Outer.app/portable"},
         {},
         "Outer.app/Inner.app/bin/prog",
         "Outer.app/portable"},
        {"dot-file is no extension", {".app/bin", "portable"}, {}, ".app/bin/prog", ""},
        {"none", {"a"}, {}, "a/prog", ""},
    };
    for (const auto& c : cases) {
        TempDir root;
        for (auto& d : c.dirs) {
            fs::create_directories(root / d);
            // A umask of 002 would make these folders 0775, and detect_portable refuses a base
            // that its group may write to.
            fs::permissions(root / d, fs::perms(0755));  // whatever the umask
        }
        for (auto& f : c.files) write_file(root / f, "");
        write_file(root / c.exe, "");
        auto got = detect_portable(root / c.exe);
        if (*c.expected == 0) {
            EXPECT_FALSE(got) << c.name;
        } else {
            // The next line dereferences the result, so a missing one must end the test here.
            ASSERT_TRUE(got) << c.name;
            // Both sides are resolved first, so that a link on the way to the temporary directory
            // makes no difference.
            EXPECT_EQ(fs::canonical(*got), fs::canonical(root / c.expected)) << c.name;
        }
    }
}

// A portable base hands the library to whoever controls the folder: only the user's own
// folder, closed to group and others, counts; any other starts the program installed.
TEST_F(PathsTest, PortableBaseMustBeTheUsersOwnPrivateFolder) {
    const bool root_user = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path& base)> spoil;  // applied to the found folder
        bool needs_root;
        bool portable;
    };
    // Moves the folder away and leaves a link to it in its place; answers the moved folder.
    auto link_in_place = [](const fs::path& b) {
        fs::path elsewhere = b.parent_path() / "elsewhere";
        fs::rename(b, elsewhere);
        fs::create_symlink(elsewhere, b);
        return elsewhere;
    };
    // lchown acts on a link itself and not on the folder behind it; the cases that tell a link's
    // owner from its target's owner depend on this.
    auto give_away = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0); };
    // Ownership is checked on both the link and the folder it leads to: either one in another
    // user's hands is enough for a refusal. The sticky bit in 01777 does not make up for write
    // permission given to others.
    const Case cases[] = {
        {"own folder", [](const fs::path&) {}, false, true},
        {"group may write", [](const fs::path& b) { fs::permissions(b, fs::perms(0775)); }, false,
         false},
        {"others may write", [](const fs::path& b) { fs::permissions(b, fs::perms(01777)); }, false,
         false},
        {"another user's folder", [&](const fs::path& b) { give_away(b); }, true, false},
        {"link to another user's folder", [&](const fs::path& b) { give_away(link_in_place(b)); },
         true, false},
        {"link of another user to an own folder",
         [&](const fs::path& b) {
             // The moved folder keeps its owner; `base` now names the link, and that alone is
             // given away.
             link_in_place(b);
             give_away(b);
         },
         true, false},
        {"own link to an own folder", [&](const fs::path& b) { link_in_place(b); }, false, true},
    };
    // Both places where a base can be found must pass the same checks, so every case runs once for
    // each.
    for (bool beside_app : {false, true}) {
        const char* layout = beside_app ? "beside the .app folder" : "beside the program";
        for (const auto& c : cases) {
            if (c.needs_root && !root_user) continue;  // only root can give a folder away
            TempDir root;
            fs::path exe = beside_app ? root / "X.app/Contents/MacOS/prog" : root / "bin/prog";
            fs::path base = beside_app ? root / "portable" : root / "bin/portable";
            write_file(exe, "");
            fs::create_directories(base);
            // The folder starts out acceptable, which leaves the change made by `spoil` as the one
            // reason for a refusal.
            fs::permissions(base, fs::perms(0755));
            c.spoil(base);
            EXPECT_EQ(detect_portable(exe).has_value(), c.portable) << layout << ": " << c.name;
        }
    }
}

TEST_F(PathsTest, PortableModeFolders) {
    write_file(tmp / "app" / "prog", "");
    fs::create_directories(tmp / "app" / "portable");
    // The program's location comes from the environment, so it is set before Paths looks for the
    // folder beside it.
    env.exe = tmp / "app" / "prog";
    Paths p(env);
    auto base = fs::canonical(tmp / "app" / "portable");
    ASSERT_TRUE(p.portable_dir());
    EXPECT_EQ(*p.portable_dir(), base);
    // Portable data go into a "db" subfolder, unlike the installed default, where they lie
    // directly in the base.
    EXPECT_EQ(p.resolve_data_dir(), base / "db");
    EXPECT_EQ(p.config_ini_path(), base / "config.ini");
    write_file(p.config_ini_path(), "[paths]\ndata_dir = /elsewhere\n");
    // In portable mode a data_dir written in config.ini is ignored, so the library cannot end up
    // outside the portable folder.
    EXPECT_EQ(p.configured_data_dir(), "");
    auto refused = p.set_configured_data_dir("/x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "modalità portable: la cartella dei dati non si può cambiare");
    // Decided once per object: removing the marker changes nothing.
    fs::remove_all(tmp / "app" / "portable");
    EXPECT_TRUE(p.is_portable());
    // A new object looks again and no longer finds the folder.
    EXPECT_FALSE(Paths(env).is_portable());
}

TEST_F(PathsTest, NoLocalAppDataFallsBackToHome) {
    platform::FakeEnvironment bare;
    bare.vars["HOME"] = tmp.path().string();
    EXPECT_EQ(Paths(bare).default_base_dir(),
              tmp.path() / ".local" / "share" / "Varnholt" / "Tidemoor");
}

// Adds the two folders a migration runs between. They are spelled out here instead of being asked
// from Paths, so a changed folder name there makes these tests fail.
class MigrationTest : public PathsTest {
  protected:
    fs::path earlier() { return tmp / "local" / "Varnholt" / "FeedNook"; }
    fs::path target() { return tmp / "local" / "Varnholt" / "Tidemoor"; }
};

TEST_F(MigrationTest, CopiesConfigAndDatabaseWithCompanions) {
    write_file(earlier() / "config.ini", "[other]\nx=1\n");
    write_file(earlier() / "feed_nook.db", "DB");
    // SQLite's write-ahead log can hold committed data that the main file lacks, so a copy without
    // it could lose changes.
    write_file(earlier() / "feed_nook.db-wal", "WAL");
    Paths(env).migrate_legacy_folder();
    EXPECT_EQ(read_text(target() / "config.ini"), "[other]\nx=1\n");
    EXPECT_EQ(read_text(target() / "feed_nook.db"), "DB");
    EXPECT_EQ(read_text(target() / "feed_nook.db-wal"), "WAL");
    // The source has no -shm file; a missing companion is skipped and does not stop the copy.
    EXPECT_FALSE(fs::exists(target() / "feed_nook.db-shm"));
    EXPECT_TRUE(fs::exists(earlier() / "feed_nook.db"));  // copied, not moved
    size_t n = 0;
    for (auto& e : fs::directory_iterator(target())) n += e.is_regular_file();
    EXPECT_EQ(n, 3u);  // no temporary names left
}

TEST_F(MigrationTest, ConfiguredFolderMeansNoDatabaseCopy) {
    write_file(earlier() / "config.ini", "[paths]\ndata_dir = /somewhere\n");
    write_file(earlier() / "feed_nook.db", "DB");
    Paths(env).migrate_legacy_folder();
    EXPECT_TRUE(fs::exists(target() / "config.ini"));
    // The copied config.ini already names another data folder, so the database stays where it is.
    EXPECT_FALSE(fs::exists(target() / "feed_nook.db"));
}

TEST_F(MigrationTest, NothingWhenTargetHoldsTheDatabase) {
    write_file(earlier() / "config.ini", "[other]\n");
    write_file(earlier() / "feed_nook.db", "OLD");
    write_file(target() / "feed_nook.db", "NEW");
    Paths(env).migrate_legacy_folder();
    // A database in the target stops the whole migration, so not even the missing config.ini is
    // copied.
    EXPECT_FALSE(fs::exists(target() / "config.ini"));
    EXPECT_EQ(read_text(target() / "feed_nook.db"), "NEW");
}

TEST_F(MigrationTest, FailureHalfWayLeavesNothing) {
    write_file(earlier() / "config.ini", "[other]\n");
    write_file(earlier() / "feed_nook.db", "DB");
    write_file(earlier() / "feed_nook.db-wal", "WAL");
    // The companion cannot take its place: a folder holds its name in the target.
    fs::create_directories(target() / "feed_nook.db-wal");
    // A file cannot be renamed over a folder, so placing the -wal file fails. Whatever was already
    // put in place has to be taken back, or the next start would find a database without its log.
    Paths(env).migrate_legacy_folder();
    EXPECT_FALSE(fs::exists(target() / "config.ini"));
    EXPECT_FALSE(fs::exists(target() / "feed_nook.db"));
    for (auto& e : fs::directory_iterator(target()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(CopyDb, CopiesCompanionsThatExist) {
    TempDir tmp;
    write_file(tmp / "src.db", "D");
    write_file(tmp / "src.db-shm", "S");
    // The "deep" folder is created by the copy. Companion names are formed by adding the suffix to
    // the full file name, so src.db-shm becomes dst.db-shm.
    ASSERT_TRUE(copy_db(tmp / "src.db", tmp / "deep" / "dst.db"));
    EXPECT_EQ(read_text(tmp / "deep" / "dst.db"), "D");
    EXPECT_EQ(read_text(tmp / "deep" / "dst.db-shm"), "S");
    EXPECT_FALSE(fs::exists(tmp / "deep" / "dst.db-wal"));
    // Unlike a missing companion, a missing database is a failure.
    EXPECT_FALSE(copy_db(tmp / "missing.db", tmp / "x.db"));
}
