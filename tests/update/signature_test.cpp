// Signatures made by the minisign tool itself verify, and ours verify with the tool: the
// format is the tool's, not only our own reading of it. Skipped when minisign is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "support/test_signing.hpp"
#include "update/signature.hpp"

using namespace tidemoor;
using namespace tidemoor::testing;
namespace fs = std::filesystem;

namespace {

bool have_minisign() {
    return std::system("minisign -v >/dev/null 2>&1") == 0;
}

// The key file starts with a comment line and holds the key on its last line. Empty lines are
// passed over.
std::string last_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

std::expected<std::string, std::string> verify_file(const fs::path& file, const std::string& sig,
                                                    const std::vector<std::string>& keys) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = update::verify_signature(fd, sig, keys);
    ::close(fd);
    return r;
}

TEST(MinisignFormat, TheToolAndThisProgramAgree) {
    if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
    TempDir dir;
    const fs::path pkg = dir / "pkg.deb";
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 256);
    write_file(pkg, content);
    const std::string q = "'" + dir.path().string() + "/";
    ASSERT_EQ(
        std::system(("minisign -G -W -p " + q + "k.pub' -s " + q + "k.key' >/dev/null").c_str()),
        0);
    // Signed as the README tells whoever makes a release.
    ASSERT_EQ(std::system(("minisign -S -W -s " + q + "k.key' -m " + q +
                           "pkg.deb' -t 'file:pkg.deb version:0.32.0' >/dev/null")
                              .c_str()),
              0);
    const std::string key = last_line(dir / "k.pub");
    const std::string sig = read_text(dir / "pkg.deb.minisig");

    auto ok = verify_file(pkg, sig, {key});
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(*ok, "file:pkg.deb version:0.32.0");
    auto release = update::parse_release_comment(*ok);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->file, "pkg.deb");
    EXPECT_EQ(release->version, "0.32.0");

    // The tool's own comment names the file but no version: no release comment.
    ASSERT_EQ(
        std::system(("minisign -S -W -s " + q + "k.key' -m " + q + "pkg.deb' >/dev/null").c_str()),
        0);
    auto plain = verify_file(pkg, read_text(dir / "pkg.deb.minisig"), {key});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_NE(plain->find("file:pkg.deb"), std::string::npos) << *plain;
    EXPECT_FALSE(update::parse_release_comment(*plain));
    // One changed byte.
    content[1000] ^= 1;
    write_file(pkg, content);
    EXPECT_FALSE(verify_file(pkg, sig, {key}).has_value());

    // The tool accepts what the tests sign.
    TestSigner signer;
    write_file(dir / "ours.pub", "untrusted comment: test key\n" + signer.public_line() + "\n");
    write_file(dir / "pkg.deb.minisig", signer.sign(content, "release 0.32.0"));
    EXPECT_EQ(std::system(("minisign -V -q -p " + q + "ours.pub' -m " + q + "pkg.deb'").c_str()),
              0);
}

}  // namespace
