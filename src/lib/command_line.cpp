/*
 * Turns the program's arguments into one CliRequest and supplies the help and version texts that
 * answer it. No arguments leave the default action Run; the first unknown one ends the scan with
 * Error.
 */
#include "lib/command_line.hpp"

#include <string_view>

namespace tidemoor {

CliRequest parse_command_line(std::span<char* const> args) {
    CliRequest out;
    for (char* raw : args) {
        // A null entry counts as an empty argument, which is refused like any unknown one.
        std::string_view a = raw ? raw : "";
        CliAction action;
        if (a == "-h" || a == "--help") {
            action = CliAction::Help;
        } else if (a == "--version") {
            action = CliAction::Version;
        } else {
            // Returned even after --help: "--help x" gives Error with bad set to "x".
            return {CliAction::Error, std::string(a)};
        }
        // Help wins over version, whatever their order, as in most tools.
        if (out.action != CliAction::Help) out.action = action;
    }
    return out;
}

std::string usage_text() {
    return "Usage: tidemoor [--help | --version]\n"
           "A desktop feed reader: RSS, Atom, JSON Feed, video channels and sitemaps.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Started again while it runs on the same data folder, Tidemoor brings its window\n"
           "to the front instead of opening a second one. See tidemoor(1) for the files.\n";
}

std::string version_text() {
    return std::string("Tidemoor ") + TIDEMOOR_VERSION + "\n";
}

}  // namespace tidemoor
