#pragma once

#include "cli/Messages.h"
#include "cli/Request.h"

#include <string>
#include <vector>

namespace cli {

// What a command line asks for.
struct ParsedCommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    Request request;  // for Run
    // For UsageError: the message and its one argument (an option, a value or a file name).
    Message error = Message::UnknownOption;
    std::string errorArgument;
};

// Reads `lapimervan-cli [OPTIONS] [--] [INPUT...]` as GNU tools do: `--name=value` and
// `--name value`, `-o FILE` and `-oFILE`, options anywhere before `--`, `-` for standard input
// (and for standard output after -o or --removed). `arguments` leaves out the program's name.
// The first of an error, --help and --version ends the reading there.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace cli
