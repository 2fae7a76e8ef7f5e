#include "cli/CommandRun.h"
#include "cli/Messages.h"
#include "cli/ProcessEnd.h"
#include "platform/Arguments.h"
#include "platform/Files.h"

#include <clocale>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any file is made: the program's start-up sweep never takes the command's hidden
    // files for leftovers of its own.
    platform::setHiddenNamePrefix(".lapimervan-cli-");
    // Before any other thread starts.
    cli::installCommandEndSignals();
    // Messages and files without a byte-order mark in the codeset of the user's locale.
    std::setlocale(LC_ALL, "");
    cli::RunContext context = cli::systemContext(cli::userLanguage());
    int code = cli::kFailed;
    try {
        // On Windows the arguments in UTF-8, the platform's file names there.
        std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
        if (!arguments.empty()) arguments.erase(arguments.begin());
        code = cli::runCommandLine(arguments, context);
    } catch (const std::exception& e) {
        context.writeError(std::string(cli::kMessagePrefix) + e.what() + "\n");
    }
    cli::endCommand(code);
}
