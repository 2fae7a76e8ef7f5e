/*
 * Connects the command to the real system and carries one command line to its exit code. The
 * context gathers the file system, the encodings, the standard streams and the terminal's
 * measurements, and is then passed by reference to the code that does the work. A usage error, the
 * help text and the version are answered here; what remains goes to CommandRun.
 */
#include "cli/CommandLine.h"
#include "cli/CommandRun.h"
#include "cli/ProcessEnd.h"
#include "platform/Console.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "platform/TextDecoder.h"
#include "platform/TextEncoding.h"

#include <QDir>

#ifndef LAPIMERVAN_VERSION
// Used when the build defines no version; --version then prints `lapimervan-cli 0`.
#define LAPIMERVAN_VERSION "0"
#endif

namespace cli {
namespace {

// An argument as a message shows it, in UTF-8.
std::string shownArgument(const std::string& argument) {
    return platform::fromFileName(argument).toStdString();
}

}  // namespace

RunContext systemContext(Language language) {
    RunContext c;
    c.files = &platform::systemFiles();
    c.language = language;
    c.encoding = &platform::TextEncoding::system();
    c.decoder = &platform::TextDecoder::system();
    c.writeError = [](std::string_view text) {
        try {
            platform::writeText(platform::StandardStream::Error, text);
        } catch (const platform::FileError&) {
            // Standard error is gone: there is nowhere to tell it.
        }
    };
    // Unlike writeError, this lets its exceptions out, because runCommandLine turns them into an
    // exit code.
    c.writeOutput = [](std::string_view text) {
        platform::writeText(platform::StandardStream::Output, text);
    };
    c.errorIsTerminal =
        platform::kindOf(platform::StandardStream::Error) == platform::StreamKind::Terminal;
    c.errorColumns = platform::terminalColumns(platform::StandardStream::Error);
    c.openStandardInput = platform::standardInput;
    c.openStandardOutput = platform::standardOutput;
    c.temporaryFolder = platform::fileName(QDir::tempPath()) + "/";
    return c;
}

int runCommandLine(const std::vector<std::string>& arguments, RunContext& context) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    const Language language = context.language;
    using Action = ParsedCommandLine::Action;
    // An unknown `--foo` in English yields `unrecognized option '--foo'` after the prefix, then
    // the hint line; nothing goes to standard output.
    if (parsed.action == Action::UsageError) {
        context.writeError(std::string(kMessagePrefix) +
                           text(language, parsed.error, {shownArgument(parsed.errorArgument)}) +
                           "\n" + text(language, Message::TryHelp) + "\n");
        return kUsage;
    }
    if (parsed.action == Action::Help || parsed.action == Action::Version) {
        const std::string shown =
            parsed.action == Action::Help
                ? text(language, Message::Help, {kDefaultLineEnd == LineEnd::CrLf ? "crlf" : "lf"})
                : text(language, Message::Version, {LAPIMERVAN_VERSION});
        try {
            context.writeOutput(shown);
        } catch (const platform::ClosedPipe&) {
            // The reader has gone, so the exit code alone tells it and no message is written.
            return kClosedPipe;
        } catch (const platform::FileError&) {
            return kFailed;
        }
        return kDone;
    }
    return CommandRun(parsed.request, context).run();
}

}  // namespace cli
