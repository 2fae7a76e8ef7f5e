#include "cli/CommandRun.h"
#include "cli/OutputFiles.h"
#include "cli/ProcessEnd.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Streams.h"

#include <QDir>
#include <QFileInfo>

// What the command checks before it reads anything: its outputs, its work folder, its inputs.
namespace cli {
namespace {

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

}  // namespace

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

// A path that names nothing or a folder fails before any input is opened; anything else (a
// pipe's path too) the engine opens.
int CommandRun::checkInputs() {
    for (const auto* names : {&request_.excludes, &request_.inputs}) {
        for (const std::string& name : *names) {
            if (name == kStandardStream) continue;
            switch (platform::kindAt(name)) {
                case platform::StreamKind::Missing:
                    return failure(Message::CannotOpen, shown(name));
                case platform::StreamKind::Directory:
                    return failure(Message::InputIsFolder, shown(name));
                default:
                    break;
            }
        }
    }
    return 0;
}

std::string CommandRun::workFolder() const {
    if (request_.workFolder) return withSeparator(*request_.workFolder);
    if (request_.output) return folderOf(*request_.output);
    return context_.temporaryFolder;
}

}  // namespace cli
