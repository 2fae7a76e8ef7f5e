#include "cli/CommandRun.h"

#include "cli/CommandLine.h"
#include "cli/OutputFiles.h"
#include "cli/ProcessEnd.h"
#include "cli/ProgressBar.h"
#include "dedup/LineFilter.h"
#include "dedup/MemoryBudget.h"
#include "dedup/ResultText.h"
#include "dedup/detail/AssembledResult.h"
#include "platform/Console.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "platform/TextEncoding.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#ifndef LAPIMERVAN_VERSION
#define LAPIMERVAN_VERSION "0"
#endif

namespace cli {
namespace {

constexpr std::string_view kName = "lapimervan-cli: ";

// The engine's files: the context's, except that the run's input is the file the command opened
// itself (standard input, or a path opened before the run).
class GivenInput final : public platform::FileSystem {
public:
    GivenInput(platform::FileSystem& files, std::unique_ptr<platform::File> input)
        : files_(files), input_(std::move(input)) {}

    std::unique_ptr<platform::File> open(const std::string& path,
                                         platform::FileRole role) override {
        if (role == platform::FileRole::Input && input_) return std::move(input_);
        return files_.open(path, role);
    }
    std::unique_ptr<platform::NamedFile> createNew(const std::string& path,
                                                   platform::FileRole role) override {
        return files_.createNew(path, role);
    }
    std::unique_ptr<platform::File> createUnnamed(const std::string& folder,
                                                  platform::FileRole role) override {
        return files_.createUnnamed(folder, role);
    }
    std::unique_ptr<platform::File> openIfRegular(const std::string& path,
                                                  platform::FileRole role) override {
        return files_.openIfRegular(path, role);
    }
    platform::PathKind kindOf(const std::string& path, platform::FileRole role) override {
        return files_.kindOf(path, role);
    }
    bool isRegularFile(const std::string& path, platform::FileRole role) override {
        return files_.isRegularFile(path, role);
    }
    bool removeName(const std::string& path, platform::FileRole role) override {
        return files_.removeName(path, role);
    }
    std::size_t removeStaleFiles(const std::string& folder) override {
        return files_.removeStaleFiles(folder);
    }

private:
    platform::FileSystem& files_;
    std::unique_ptr<platform::File> input_;
};

QString absoluteClean(const std::string& path) {
    return QDir::cleanPath(QFileInfo(platform::fromFileName(path)).absoluteFilePath());
}

// The same file: by identity where both exist (a link, a second hard link), else by the path.
bool sameFile(const std::string& a, const std::string& b) {
    const auto ia = platform::fileIdentity(a), ib = platform::fileIdentity(b);
    if (ia && ib) return *ia == *ib;
    if (ia || ib) return false;
#ifdef _WIN32
    return absoluteClean(a).compare(absoluteClean(b), Qt::CaseInsensitive) == 0;
#else
    return absoluteClean(a) == absoluteClean(b);
#endif
}

std::string withSeparator(std::string folder) {
    if (folder.empty()) return folder;
#ifdef _WIN32
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
#else
    if (folder.back() != '/') folder += '/';
#endif
    return folder;
}

// The result's bytes in order, block by block. A result on disk is read, never mapped: on Windows
// the name of a mapped file cannot be removed, which a signal's end must do.
template <typename Write>
void forEachBlock(const dedup::ResultText& result, Write write) {
    dedup::detail::AssembledResult* assembled = result.assembled();
    if (!assembled) {
        for (std::string_view piece : result.fileBytes()) write(piece);
        return;
    }
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    const auto buffer = std::make_unique<char[]>(kBlock);
    for (std::uint64_t at = 0; at < assembled->size();) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, assembled->size() - at));
        if (assembled->file().readAt(buffer.get(), n, at) != n)
            throw platform::FileError("the result file ended early", platform::FileRole::Result);
        write(std::string_view(buffer.get(), n));
        at += n;
    }
}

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
    c.writeError = [](std::string_view text) {
        try {
            platform::writeText(platform::StandardStream::Error, text);
        } catch (const platform::FileError&) {
            // Standard error is gone: there is nowhere to tell it.
        }
    };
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
    if (parsed.action == Action::UsageError) {
        context.writeError(std::string(kName) +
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
            return kClosedPipe;
        } catch (const platform::FileError&) {
            return kFailed;
        }
        return kDone;
    }
    return CommandRun(parsed.request, context).run();
}

CommandRun::CommandRun(const Request& request, RunContext& context)
    : request_(request), context_(context) {}

void CommandRun::say(const std::string& text) {
    context_.writeError(std::string(kName) + text + "\n");
}

int CommandRun::usageError(Message message, const std::string& argument) {
    say(text(context_.language, message, {argument}));
    return kUsage;
}

int CommandRun::failure(Message message, const std::string& argument, const std::string& second) {
    say(text(context_.language, message, {argument, second}));
    return message == Message::LineTooLong ? kTooLong : kFailed;
}

std::string CommandRun::shown(const std::string& fileName, bool input) const {
    return shownName(context_.language, fileName, input);
}

int CommandRun::run() {
    if (const int code = checkFiles()) return code;
    if (const int code = refuseWhatIsNotSupportedYet()) return code;
    std::unique_ptr<platform::File> input;
    bool regular = false;
    if (const int code = openInput(input, regular)) return code;
    return filter(std::move(input), regular);
}

int CommandRun::checkFiles() {
    std::vector<std::string> outputs;
    if (request_.output) outputs.push_back(*request_.output);
    if (request_.removed && !request_.removedIsStandard()) outputs.push_back(*request_.removed);
    if (outputs.size() == 2 && sameFile(outputs[0], outputs[1]))
        return usageError(Message::SameOutputFile, shown(outputs[0]));
    for (const std::string& target : outputs)
        for (const std::string& exclude : request_.excludes)
            if (exclude != kStandardStream && sameFile(target, exclude))
                return usageError(Message::OutputIsExcludeList, shown(target));
    for (const std::string& target : outputs) {
        switch (context_.files->kindOf(target, platform::FileRole::Result)) {
            case platform::PathKind::Missing:
                break;
            case platform::PathKind::Regular:
                if (!request_.force) return usageError(Message::OutputExists, shown(target));
                break;
            case platform::PathKind::Directory:
            case platform::PathKind::Other:
                return usageError(Message::OutputNotRegular, shown(target));
        }
    }
    if (request_.workFolder &&
        platform::kindAt(*request_.workFolder) != platform::StreamKind::Directory)
        return usageError(Message::NoWorkFolder, shown(*request_.workFolder));
    // A folder that is not there fails before the input is read, not after.
    for (const std::string& target : outputs) {
        const std::string folder = folderOf(target);
        if (platform::kindAt(folder.empty() ? "." : folder) != platform::StreamKind::Directory)
            return failure(Message::CannotWrite, shown(target));
    }
    return 0;
}

int CommandRun::refuseWhatIsNotSupportedYet() {
    const Language l = context_.language;
    if (request_.inputs.size() > 1) return usageError(Message::SeveralInputsNotSupportedYet);
    const auto refuse = [&](const char* option) {
        return usageError(Message::NotSupportedYet, option);
    };
    if (!request_.excludes.empty()) return refuse("--exclude");
    if (request_.removed) return refuse("--removed");
    if (request_.key.ignoreWidth) return refuse("--ignore-width");
    if (request_.key.ignoreCase) return refuse("--ignore-case");
    if (request_.key.trim) return refuse("--trim");
    if (request_.unifyCrLf) return refuse("--unify-crlf");
    if (request_.stats) return refuse("--stats");
    if (request_.lineEnd == LineEnd::Lf) {
        say(text(l, Message::LfNotSupportedYet));
        return kUsage;
    }
    return 0;
}

std::string CommandRun::workFolder() const {
    if (request_.workFolder) return withSeparator(*request_.workFolder);
    if (request_.output) return folderOf(*request_.output);
    return context_.temporaryFolder;
}

int CommandRun::openInput(std::unique_ptr<platform::File>& input, bool& regular) {
    const std::string& name = request_.inputs.front();
    try {
        if (name == kStandardStream) {
            input = context_.openStandardInput();
        } else {
            switch (platform::kindAt(name)) {
                case platform::StreamKind::Missing:
                    return failure(Message::CannotOpen, shown(name));
                case platform::StreamKind::Directory:
                    return failure(Message::InputIsFolder, shown(name));
                default:
                    // A pipe's open waits for its writer: a signal still ends the command.
                    input = context_.files->open(name, platform::FileRole::Input);
                    break;
            }
        }
    } catch (const platform::FileError&) {
        return failure(Message::CannotOpen, shown(name));
    }
    regular = input->regularSize().has_value();
    return 0;
}

int CommandRun::filter(std::unique_ptr<platform::File> input, bool regular) {
    using Status = dedup::LineFilter::Status;
    const std::string& name = request_.inputs.front();
    const std::optional<std::uint64_t> size = input->regularSize();
    GivenInput files(*context_.files, std::move(input));
    // A run that is dropped (a line over the limit, a failure) is finished by the engine's reaper
    // after the filter is gone; it still uses `files` until then.
    struct AwaitDroppedRun {
        ~AwaitDroppedRun() { dedup::waitForDroppedRuns(); }
    } awaitDroppedRun;
    dedup::LineFilter filter(*context_.encoding, dedup::kDefaultReadBlockBytes,
                             request_.threads.value_or(dedup::defaultFilterThreads()));
    filter.setFiles(files);
    filter.setMemoryBudget(request_.memoryLimit.value_or(dedup::defaultMemoryBudget()),
                           workFolder());
    filter.open(name);

    using Clock = ProgressBar::Clock;
    std::optional<ProgressBar> bar;
    if (regular && context_.errorIsTerminal && !request_.quiet)
        bar.emplace(context_.language, size, context_.errorColumns, Clock::now());
    Status status;
    do {
        status = filter.step(Clock::now() + ProgressBar::kInterval);
        if (!bar) continue;
        // The engine does not count the bytes it has read yet: no percent, no time left.
        const ProgressCounts counts{filter.linesRead(), filter.keptLines(), std::nullopt};
        if (const auto line = bar->update(Clock::now(), counts)) context_.writeError(*line);
    } while (status == Status::More);
    if (bar)
        if (const std::string erase = bar->erase(); !erase.empty()) context_.writeError(erase);

    switch (status) {
        case Status::Finished: {
            const dedup::ResultText result = filter.takeResult();
            return deliver(&result);
        }
        case Status::NoKeptLine:
        case Status::EmptyInput:
            return deliver(nullptr);
        case Status::LineTooLong:
            return failure(Message::LineTooLong, shown(name));
        case Status::OutOfMemory:
            return failure(Message::OutOfMemory);
        case Status::SpillFailed: {
            const std::string folder = workFolder();
            return failure(Message::CannotWriteWork, shown(folder.empty() ? "." : folder));
        }
        case Status::ReadError:
        case Status::UnifyFailed:
        case Status::WorkingCopyMissing:
        case Status::WorkingCopyBlocked:
        case Status::More:
            break;
    }
    return failure(Message::CannotRead, shown(name));
}

int CommandRun::deliver(const dedup::ResultText* result) {
    if (request_.output) return toFile(result, *request_.output);
    return toStandardOutput(result);
}

int CommandRun::toStandardOutput(const dedup::ResultText* result) {
    try {
        const std::unique_ptr<platform::File> out = context_.openStandardOutput();
        if (!result) return kDone;
        std::uint64_t at = 0;
        forEachBlock(*result, [&](std::string_view piece) {
            out->writeAt(piece.data(), piece.size(), at);
            at += piece.size();
        });
        return kDone;
    } catch (const platform::ClosedPipe&) {
        return kClosedPipe;
    } catch (const platform::FileError&) {
        return failure(Message::CannotWrite, shownName(context_.language, kStandardStream, false));
    } catch (const std::bad_alloc&) {
        return failure(Message::OutOfMemory);
    }
}

int CommandRun::toFile(const dedup::ResultText* result, const std::string& target) {
    OutputFile out(*context_.files, target);
    try {
        dedup::detail::AssembledResult* assembled = result ? result->assembled() : nullptr;
        if (assembled && assembled->file().named() &&
            assembled->file().folder() == folderOf(target)) {
            // The engine wrote the result beside its target already: it only takes its name.
            out.adopt(assembled->file());
        } else if (result) {
            forEachBlock(*result, [&out](std::string_view piece) { out.write(piece); });
        }
    } catch (const platform::FileError&) {
        return failure(Message::CannotWrite, shown(target));
    } catch (const std::bad_alloc&) {
        return failure(Message::OutOfMemory);
    }
    return finish({&out});
}

int CommandRun::finish(const std::vector<OutputFile*>& outputs) {
    for (OutputFile* out : outputs) {
        try {
            out->flush();
        } catch (const platform::FileError&) {
            return failure(Message::CannotWrite, shown(out->target()));
        }
    }
    const NamingSection section;
    const Naming naming = nameAll(*context_.files, outputs, request_.force);
    switch (naming.outcome) {
        case Naming::Outcome::Named:
            return kDone;
        case Naming::Outcome::Exists:
            return usageError(Message::OutputExists, shown(outputs[naming.failed]->target()));
        case Naming::Outcome::Failed:
            break;
        case Naming::Outcome::Replaced:
            return failure(Message::FirstStays, shown(outputs[naming.stays]->target()),
                           shown(outputs[naming.failed]->target()));
    }
    return failure(Message::CannotWrite, shown(outputs[naming.failed]->target()));
}

}  // namespace cli
