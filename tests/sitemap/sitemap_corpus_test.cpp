// Third-party sitemaps (sitemap.js mocks), read where they lie and never copied here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sitemap/sitemap.hpp"

using namespace tidemoor::sitemap;
namespace fs = std::filesystem;

namespace {

// TIDEMOOR_CORPORA is a path set by the build; the tests below are skipped when this directory is
// absent.
const fs::path kMocks = fs::path(TIDEMOOR_CORPORA) / "sitemap.js" / "tests" / "mocks";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so it shows up later as a failed parse.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The caller's semicolon ends the
// statement.
#define SKIP_WITHOUT_CORPUS() \
    if (!fs::exists(kMocks))  \
    GTEST_SKIP() << "sitemap.js corpus absent at " << kMocks << ": 0 of 8 corpus files checked"

TEST(SitemapCorpus, UrlsetsGiveTheNormalisedEntries) {
    SKIP_WITHOUT_CORPUS();
    const auto expected = nlohmann::json::parse(slurp(kMocks / "sampleconfig.normalized.json"));
    const auto& urls = expected.at("urls");
    for (const char* file : {"alltags.xml", "alltags.cdata.xml", "bad-tag-sitemap.xml"}) {
        SCOPED_TRACE(file);
        SitemapDocument doc = parse_sitemap(slurp(kMocks / file));
        auto* set = std::get_if<SitemapUrlset>(&doc);
        // The streamed message is evaluated only when the assertion fails, so std::get is not
        // reached while the document is an urlset.
        ASSERT_NE(set, nullptr) << std::get<SitemapError>(doc).message;
        // Equal sizes are a precondition of the loop, which indexes both lists with the same i.
        ASSERT_EQ(set->entries.size(), urls.size());
        for (size_t i = 0; i < urls.size(); ++i) {
            const auto& u = urls[i];
            const SitemapEntry& e = set->entries[i];
            EXPECT_EQ(e.loc, u.at("url").get<std::string>());
            std::string date = u.value("lastmod", "");
            if (u.contains("news")) {
                // The operator[] of a const json needs the key to exist; the contains check above
                // guarantees it.
                EXPECT_EQ(e.title, u["news"].at("title").get<std::string>());
                // A news publication date wins over lastmod, and lastmod stays as the default when
                // there is none.
                date = u["news"].value("publication_date", date);
            } else {
                EXPECT_EQ(e.title, slug_title(e.loc));
            }
            // The expected date goes through the same normaliser, so this checks which field was
            // chosen, not the format; SitemapDate covers the format.
            EXPECT_EQ(e.date, normalize_sitemap_date(date)) << e.loc;
        }
    }
}

TEST(SitemapCorpus, IndexesGiveTheirChildren) {
    SKIP_WITHOUT_CORPUS();
    const auto expected =
        nlohmann::json::parse(slurp(kMocks / "sampleconfig-index.normalized.json"));
    std::vector<std::string> children;
    for (const auto& s : expected.at("sitemaps")) children.push_back(s.at("url"));
    for (const char* file : {"alltags-index.xml", "alltags-index.cdata.xml", "bad-tag-index.xml"}) {
        SCOPED_TRACE(file);
        SitemapDocument doc = parse_sitemap(slurp(kMocks / file));
        auto* index = std::get_if<SitemapIndex>(&doc);
        ASSERT_NE(index, nullptr);
        // Compares the whole list, so a missing, extra or reordered child fails.
        EXPECT_EQ(index->children, children);
    }
}

TEST(SitemapCorpus, UnescapedLessThanIsRejected) {
    SKIP_WITHOUT_CORPUS();
    for (const char* file : {"unescaped-lt.xml", "index-unescaped-lt.xml"}) {
        SitemapDocument doc = parse_sitemap(slurp(kMocks / file));
        auto* e = std::get_if<SitemapError>(&doc);
        ASSERT_NE(e, nullptr) << file;
        // Only the prefix is fixed; the rest is the parser's own wording and may change with it.
        EXPECT_TRUE(e->message.starts_with("Sitemap XML non valido: ")) << e->message;
    }
}

// There is no expected JSON here, so the test asks only for an urlset with at least one entry and
// no empty address.
TEST(SitemapCorpus, VideoSitemapParses) {
    SKIP_WITHOUT_CORPUS();
    SitemapDocument doc = parse_sitemap(slurp(kMocks / "video.xml"));
    auto* set = std::get_if<SitemapUrlset>(&doc);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->entries.empty());
    for (const auto& e : set->entries) EXPECT_FALSE(e.loc.empty());
}

}  // namespace
