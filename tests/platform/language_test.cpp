/*
 * Checks how the interface language is derived from the locale variables of a fake environment.
 * Variables are consulted in a fixed order, and the first usable value is turned into a tag such
 * as es-ES.
 */
#include "platform/language.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using tidemoor::platform::FakeEnvironment;
using tidemoor::platform::preferred_ui_language;

TEST(PreferredUiLanguage, FromTheLocaleEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        const char* expected;
    };
    // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and empty values are skipped. LANGUAGE is
    // a list: "::pt_BR:en" passes over two empty entries and gives pt-BR. C and POSIX mean no
    // preference, but they still end the search, so LC_ALL=C hides a French LANG.
    const Case cases[] = {
        {"nothing set", {}, ""},
        {"LANG with codeset", {{"LANG", "es_ES.UTF-8"}}, "es-ES"},
        {"modifier removed", {{"LANG", "de_DE@euro"}}, "de-DE"},
        {"codeset and modifier removed", {{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS"},
        {"language alone", {{"LANG", "en"}}, "en"},
        {"C", {{"LANG", "C"}}, ""},
        {"C with codeset", {{"LANG", "C.UTF-8"}}, ""},
        {"POSIX", {{"LANG", "POSIX"}}, ""},
        {"LANGUAGE first entry wins",
         {{"LANGUAGE", "fr_FR:en_GB"}, {"LC_ALL", "it_IT"}, {"LANG", "de_DE"}},
         "fr-FR"},
        {"LANGUAGE empty entries skipped",
         {{"LANGUAGE", "::pt_BR:en"}, {"LANG", "de_DE"}},
         "pt-BR"},
        {"LANGUAGE empty", {{"LANGUAGE", ""}, {"LC_ALL", "it_IT.UTF-8"}}, "it-IT"},
        {"LANGUAGE only colons", {{"LANGUAGE", ":"}, {"LANG", "nl_NL"}}, "nl-NL"},
        {"LC_ALL before LC_MESSAGES",
         {{"LC_ALL", "ja_JP.eucJP"}, {"LC_MESSAGES", "nl_NL"}, {"LANG", "en_US"}},
         "ja-JP"},
        {"empty LC_ALL skipped",
         {{"LC_ALL", ""}, {"LC_MESSAGES", "nl_NL"}, {"LANG", "en_US"}},
         "nl-NL"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "pl_PL.UTF-8"}, {"LANG", "en_US"}}, "pl-PL"},
        {"LC_ALL=C overrides LANG", {{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, ""},
        {"unrelated LC_ variables ignored", {{"LC_CTYPE", "ko_KR.UTF-8"}}, ""},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        // Replaces the whole map, so variables absent from a case are unset.
        env.vars = c.vars;
        EXPECT_EQ(preferred_ui_language(env), c.expected) << c.name;
    }
}
