/*
 * Compares the packed asset table with the ui folder on disk and pins down how assets are looked
 * up and described. The helpers walk TIDEMOOR_UI_DIR and read its files raw; the round-trip test
 * first compares the two sets of keys and then the bytes behind each key. The other tests use
 * fixed paths and need no folder walk.
 */
#include "lib/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace tidemoor;

namespace {

// Every file below ui/ under the key the packer gives it.
std::map<std::string, fs::path> ui_files() {
    std::map<std::string, fs::path> out;
    // Keys are relative to this root, with forward slashes and a leading slash: js/app.js below it
    // becomes "/js/app.js".
    const fs::path root = TIDEMOOR_UI_DIR;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out["/" + fs::relative(e.path(), root).generic_string()] = e.path();
    return out;
}

std::string bytes_of(const fs::path& p) {
    // Binary mode keeps line ends as they are; a file that cannot be opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Assets, EveryUiFileRoundTripsByteForByte) {
    auto files = ui_files();
    // With no files at all, the loop below would check nothing.
    ASSERT_FALSE(files.empty());
    std::set<std::string> keys;
    for (const auto& a : assets::table()) keys.insert(a.path);
    std::set<std::string> on_disk;
    for (const auto& [key, path] : files) on_disk.insert(key);
    // Equal sets rule out both a file that was not packed and a key whose file is gone.
    EXPECT_EQ(keys, on_disk);
    for (const auto& [key, path] : files) {
        auto content = assets::load(key);
        ASSERT_TRUE(content.has_value()) << key;
        EXPECT_EQ(*content, bytes_of(path)) << key;
    }
}

TEST(Assets, LookupIsExactAndCaseSensitive) {
    // This hit shows that the misses below come from their spelling, not from an absent page.
    ASSERT_TRUE(assets::load("/index.html").has_value());
    for (const char* miss :
         {"/Index.html", "/INDEX.HTML", "/index.HTML", "index.html", "//index.html",
          "/index.html?x=1", "/index.html#top", "/index.html/", "/", "", "/js", "/js/",
          "/JS/app.js", "/missing.js", "/js/../index.html"})
        EXPECT_FALSE(assets::load(miss).has_value()) << miss;
}

TEST(Assets, ContentTypeByExtension) {
    // The media type, without parameters, for each extension the page uses.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/css/style.css", "text/css"},
        {"/js/app.js", "text/javascript"},
        {"/i18n/en.json", "application/json"},
        {"/assets/icon.png", "image/png"},
        {"/assets/LICENSE-lucide.txt", "text/plain"},
        {"/no-extension", "application/octet-stream"},
    };
    for (auto [path, type] : cases) {
        std::string ct = assets::content_type(path);
        // Without a ';' find returns npos, and substr then keeps the whole type.
        EXPECT_EQ(ct.substr(0, ct.find(';')), type) << path;
    }
}

TEST(Assets, OnlyThePageCarriesAContentSecurityPolicy) {
    EXPECT_EQ(assets::content_security_policy("/index.html"),
              "script-src 'self'; object-src 'none'; base-uri 'none'");
    for (const char* other : {"/js/app.js", "/css/style.css", "/i18n/en.json", "/INDEX.html",
                              "/index.html/", "/missing.html"})
        EXPECT_FALSE(assets::content_security_policy(other).has_value()) << other;
}
