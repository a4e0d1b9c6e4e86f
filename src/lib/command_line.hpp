#pragma once
// The program's own options. Answering them needs no display and touches no file.
#include <span>
#include <string>

namespace tidemoor {

enum class CliAction { Run, Help, Version, Error };

struct CliRequest {
    CliAction action = CliAction::Run;
    std::string bad;  // the argument refused, for Error
};

// args without the program's name.
CliRequest parse_command_line(std::span<char* const> args);

std::string usage_text();    // English, ends with a newline
std::string version_text();  // "Tidemoor 0.31.0\n"

// Exit codes of the command line, after the usual convention of command-line tools.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDisplay = 1;

}  // namespace tidemoor
