/*
 * Runs a table of argument lists through parse_command_line, checks the chosen action and the
 * refused argument, then checks the version and usage texts.
 */
#include "lib/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tidemoor {
namespace {

TEST(CommandLine, OptionsAndRefusals) {
    struct Case {
        std::vector<const char*> args;
        CliAction action;
        // Empty also for a refused empty argument, so the action has to tell an error from
        // success.
        const char* bad;
    };
    // An unknown argument wins even after a valid option, and Help wins over Version in either
    // order.
    const Case cases[] = {
        {{}, CliAction::Run, ""},
        {{"--help"}, CliAction::Help, ""},
        {{"-h"}, CliAction::Help, ""},
        {{"--version"}, CliAction::Version, ""},
        {{"--version", "--help"}, CliAction::Help, ""},
        {{"--help", "--version"}, CliAction::Help, ""},
        {{"--bogus"}, CliAction::Error, "--bogus"},
        {{"--help", "--bogus"}, CliAction::Error, "--bogus"},
        {{"feed.xml"}, CliAction::Error, "feed.xml"},
        {{"--help=1"}, CliAction::Error, "--help=1"},
        {{"-"}, CliAction::Error, "-"},
        {{""}, CliAction::Error, ""},
    };
    for (const Case& c : cases) {
        // The list holds the arguments without the program name.
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        CliRequest r = parse_command_line(argv);
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.bad, c.bad);
    }
    EXPECT_EQ(version_text(), std::string("Tidemoor ") + TIDEMOOR_VERSION + "\n");
    // Searching backwards from 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(usage_text().rfind("Usage: tidemoor ", 0), 0u);
}

}  // namespace
}  // namespace tidemoor
