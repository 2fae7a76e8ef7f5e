#include "cli/CommandRun.h"
#include "cli/OutputFiles.h"
#include "cli/ProcessEnd.h"
#include "dedup/ResultText.h"
#include "platform/Files.h"

#include <algorithm>
#include <memory>
#include <new>

// The end of a run that did its work: the files of -o and --removed, complete and named.
namespace cli {
namespace {

// The result's bytes in order, block by block. A result on disk is read, never mapped: on Windows
// the name of a mapped file cannot be removed, which a signal's end must do.
template <typename Write>
void forEachBlock(const dedup::ResultText& result, Write write) {
    platform::HiddenFile* file = result.file();
    if (!file) {
        for (std::string_view piece : result.fileBytes()) write(piece);
        return;
    }
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    const auto buffer = std::make_unique<char[]>(kBlock);
    const std::uint64_t size = result.fileSize();
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
        if (file->readAt(buffer.get(), n, at) != n)
            throw platform::FileError("the result file ended early", platform::FileRole::Result);
        write(std::string_view(buffer.get(), n));
        at += n;
    }
}

// Fills `out` with what the engine left: a file it wrote beside the target takes the target's
// name itself; one elsewhere, or a result in memory, is copied.
void fill(OutputFile& out, const dedup::ResultText& result) {
    platform::HiddenFile* file = result.file();
    if (file && file->named() && file->folder() == folderOf(out.target())) {
        out.adopt(*file);
    } else if (file || !result.empty()) {
        forEachBlock(result, [&out](std::string_view piece) { out.write(piece); });
    }
}

}  // namespace

int CommandRun::deliver(dedup::LineFilter& filter, Status status) {
    // The engine's files stay with these until they have their names.
    dedup::ResultText kept, removed;
    if (status == Status::Finished) kept = filter.takeResult();
    if (status != Status::EmptyInput) removed = filter.takeRemovedLines();
    std::unique_ptr<OutputFile> out, removedOut;
    std::vector<OutputFile*> outputs;
    if (request_.output) {
        out = std::make_unique<OutputFile>(*context_.files, *request_.output);
        outputs.push_back(out.get());
    }
    if (request_.removed && !request_.removedIsStandard()) {
        removedOut = std::make_unique<OutputFile>(*context_.files, *request_.removed);
        outputs.push_back(removedOut.get());
    }
    for (OutputFile* output : outputs) {
        try {
            fill(*output, output == out.get() ? kept : removed);
        } catch (const platform::FileError&) {
            return failure(Message::CannotWrite, shown(output->target()));
        } catch (const std::bad_alloc&) {
            return failure(Message::OutOfMemory);
        }
    }
    return finish(outputs);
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
