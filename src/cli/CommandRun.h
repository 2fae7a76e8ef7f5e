#pragma once

#include "cli/Messages.h"
#include "cli/Request.h"
#include "dedup/LineFilter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class CharCounter;
class File;
class FileSystem;
class TextDecoder;
}  // namespace platform

namespace cli {

class OutputFile;

// What a run of the command works with besides its request: the system's (systemContext()),
// or a test's.
struct RunContext {
    platform::FileSystem* files = nullptr;
    Language language = Language::English;
    // Counts the characters of a line without a byte-order mark (the system's encoding), and
    // decodes it for the keys of --ignore-case, --ignore-width and --trim.
    const platform::CharCounter* encoding = nullptr;
    const platform::TextDecoder* decoder = nullptr;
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
// passed and every input's first bytes are read; the kept lines go to standard output as the
// engine decides them, or to a file that appears complete at the end (OutputFiles.h), as the
// removed lines' file does, or not at all; each failure prints one message naming its file and
// gives the exit code of its kind.
class CommandRun {
public:
    CommandRun(const Request& request, RunContext& context);
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    // Returns the exit code.
    int run();

private:
    using Status = dedup::LineFilter::Status;

    int usageError(Message message, const std::string& argument = {},
                   const std::string& second = {});
    int failure(Message message, const std::string& argument = {}, const std::string& second = {});
    void say(const std::string& text);
    // The checks of the outputs, the work folder and the input paths: 0 when they pass, else the
    // exit code.
    int checkFiles();
    int checkInputs();
    std::string workFolder() const;
    // The filter set up with the request's inputs, rule, line ends and outputs.
    void setUp(dedup::LineFilter& filter);
    // The bytes of all inputs, when every one is a regular file.
    std::optional<std::uint64_t> inputBytes();
    // The run's end: its outputs named or its failure told.
    int outcome(dedup::LineFilter& filter, Status status);
    std::string nameOf(const dedup::LineFilter::FailedFile& file) const;
    // The files of -o and --removed, written (where the engine did not) and named.
    int deliver(dedup::LineFilter& filter, Status status);
    // Flushes the outputs and names them one after the other (nameAll), with the messages of
    // its failures.
    int finish(const std::vector<OutputFile*>& outputs);
    std::string shown(const std::string& fileName, bool input = true) const;

    const Request& request_;
    RunContext& context_;
};

}  // namespace cli
