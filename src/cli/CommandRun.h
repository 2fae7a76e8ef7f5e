#pragma once

#include "cli/Messages.h"
#include "cli/Request.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class CharCounter;
class File;
class FileSystem;
}  // namespace platform

namespace dedup {
class ResultText;
}

namespace cli {

class OutputFile;

// What a run of the command works with besides its request: the system's (systemContext()),
// or a test's.
struct RunContext {
    platform::FileSystem* files = nullptr;
    Language language = Language::English;
    // Counts the characters of a line without a byte-order mark (the system's encoding).
    const platform::CharCounter* encoding = nullptr;
    // Text for standard error (messages, the progress line) and for standard output (--help,
    // --version), in UTF-8. The output's throws platform::ClosedPipe when its reader has gone.
    std::function<void(std::string_view)> writeError;
    std::function<void(std::string_view)> writeOutput;
    bool errorIsTerminal = false;
    unsigned errorColumns = 0;  // 0: not known
    // The standard streams as files (platform::standardInput() and standardOutput()).
    std::function<std::unique_ptr<platform::File>()> openStandardInput;
    std::function<std::unique_ptr<platform::File>()> openStandardOutput;
    // The system's temporary folder, ending with its separator.
    std::string temporaryFolder;
};

// The program's own context, in `language`.
RunContext systemContext(Language language);

// Reads the command line (without the program's name) and does what it asks, to its end:
// --help, --version, a usage error, or the run. Returns the exit code (ProcessEnd.h).
int runCommandLine(const std::vector<std::string>& arguments, RunContext& context);

// One run of the command: the checks of its files before anything is read, the filter, the
// progress, the outputs and its messages. Its contract: nothing is written before every check
// passed; the outputs appear complete at the end (OutputFiles.h) or not at all; each failure
// prints one message naming its file and gives the exit code of its kind.
class CommandRun {
public:
    CommandRun(const Request& request, RunContext& context);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    // Returns the exit code.
    int run();

private:
    int usageError(Message message, const std::string& argument = {});
    int failure(Message message, const std::string& argument = {}, const std::string& second = {});
    void say(const std::string& text);
    // The checks of the outputs and the work folder: 0 when they pass, else the exit code.
    int checkFiles();
    // The options this build cannot honour yet: 0 when there is none, else kUsage.
    int refuseWhatIsNotSupportedYet();
    std::string workFolder() const;
    // The input opened, or its failure's exit code.
    int openInput(std::unique_ptr<platform::File>& input, bool& regular);
    int filter(std::unique_ptr<platform::File> input, bool regular);
    int deliver(const dedup::ResultText* result);
    int toStandardOutput(const dedup::ResultText* result);
    int toFile(const dedup::ResultText* result, const std::string& target);
    // Flushes the outputs and names them one after the other (nameAll), with the messages of
    // its failures.
    int finish(const std::vector<OutputFile*>& outputs);
    std::string shown(const std::string& fileName, bool input = true) const;

    const Request& request_;
    RunContext& context_;
};

}  // namespace cli
