/*
 * Checks that application_id_for turns a data folder into a stable, valid D-Bus name. The default
 * folder gets the plain kApplicationId, however its path is spelled, and other folders get that id
 * with a suffix. Each case is checked for a valid form, for the expected name and for the same
 * answer on a second call.
 */
#include "paths/instance.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace tidemoor::paths {
namespace {

namespace fs = std::filesystem;

// A D-Bus name element: letters, digits and "_", not starting with a digit.
bool valid_bus_name(const std::string& id) {
    static const std::regex element("[A-Za-z_][A-Za-z0-9_]*");
    size_t start = 0;
    int parts = 0;
    while (true) {
        size_t dot = id.find('.', start);
        // At the last element `dot` is npos, and substr cuts the oversized length down to the rest
        // of the string. An empty element, as in "a..b", fails because the pattern needs at least
        // one character.
        if (!std::regex_match(id.substr(start, dot - start), element)) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // D-Bus asks for at least two elements and allows at most 255 characters.
    return parts >= 2 && id.size() <= 255;
}

TEST(InstanceId, OnePerDataFolder) {
    testing::TempDir tmp;
    fs::path def = tmp.path() / "Varnholt" / "Tidemoor";
    fs::create_directories(def);
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(def, tmp.path() / "link-to-default");
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "link-to-elsewhere");
    // Taken from the real path, so the case that goes through the link shows that links are
    // resolved before the name is formed.
    std::string other = application_id_for(tmp.path() / "elsewhere", def);

    struct Case {
        const char* what;
        fs::path dir;
        std::string expected;  // empty: a suffixed id other than the plain one and `other`
    };
    const Case cases[] = {
        {"the default folder", def, kApplicationId},
        {"the default with a trailing slash", def / "", kApplicationId},
        {"the default through ..", def / ".." / "Tidemoor", kApplicationId},
        {"the default through a link", tmp.path() / "link-to-default", kApplicationId},
        {"a folder elsewhere, through a link", tmp.path() / "link-to-elsewhere", other},
        {"a folder not made yet", tmp.path() / "not-yet" / "db", ""},
        {"a portable base", tmp.path() / "portable" / "db", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string id = application_id_for(c.dir, def);
        EXPECT_TRUE(valid_bus_name(id)) << id;
        if (!c.expected.empty()) {
            EXPECT_EQ(id, c.expected);
        } else {
            EXPECT_NE(id, kApplicationId);
            EXPECT_NE(id, other);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(id.rfind(std::string(kApplicationId) + ".h", 0), 0u) << id;
        }
        // The same folder always gets the same name: a second start must find the first.
        EXPECT_EQ(id, application_id_for(c.dir, def));
    }
    EXPECT_NE(other, kApplicationId);
    EXPECT_NE(application_id_for(tmp.path() / "a", def), application_id_for(tmp.path() / "b", def));
}

}  // namespace
}  // namespace tidemoor::paths
