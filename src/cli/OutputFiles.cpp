/*
 * Takes output bytes into a hidden file and gives that file its final name at the end. write()
 * creates the hidden file on demand, while adopt() brings in a finished one; file() hides the
 * difference from the naming step. nameAll() expects flushed files, names them in list order, and
 * at the first failure walks back over the names already given.
 */
#include "cli/OutputFiles.h"

#include "platform/HiddenNames.h"

#include <utility>

namespace cli {

OutputFile::OutputFile(platform::FileSystem& files, std::string target)
    : files_(files), target_(std::move(target)), names_(platform::HiddenNames::make()) {}

OutputFile::~OutputFile() = default;

void OutputFile::make() {
    if (!own_ && !adopted_)
        own_ = files_.createHidden(folderOf(target_), platform::FileRole::Result, names_);
}

void OutputFile::write(std::string_view bytes) {
    make();
    // size_ is the offset of the next byte: writes of 10 and then 5 bytes land at 0 and 10.
    own_->writeAt(bytes.data(), bytes.size(), size_);
    size_ += bytes.size();
}

void OutputFile::adopt(platform::HiddenFile& file) {
    own_.reset();
    adopted_ = &file;
}

void OutputFile::flush() {
    make();
    if (own_) own_->flush();
}

namespace {

enum class Named { Yes, Exists, No };

// Gives `output` its name; `replaced` tells whether a file stood there and went.
Named give(platform::FileSystem& files, OutputFile& output, bool replace, bool& replaced) {
    platform::HiddenFile* file = output.file();
    if (!file) return Named::No;
    try {
        if (!replace) {
            switch (file->linkTo(output.target())) {
                case platform::LinkResult::Linked:
                    return Named::Yes;
                case platform::LinkResult::Exists:
                    return Named::Exists;
                case platform::LinkResult::Failed:
                    return Named::No;
            }
            return Named::No;
        }
        // Asked before the rename, since afterwards the name leads to the new file.
        const platform::PathKind before = files.kindOf(output.target(), platform::FileRole::Result);
        if (!file->copyPermissionsFrom(output.target())) return Named::No;
        if (!file->renameTo(output.target())) return Named::No;
        replaced = before != platform::PathKind::Missing;
        return Named::Yes;
    } catch (const platform::FileError&) {
        // A thrown error counts as a plain failure, so that nameAll() can still take back the
        // earlier names.
        return Named::No;
    }
}

}  // namespace

Naming nameAll(platform::FileSystem& files, const std::vector<OutputFile*>& outputs, bool replace) {
    std::vector<bool> replacedAny(outputs.size(), false);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        bool replaced = false;
        const Named named = give(files, *outputs[i], replace, replaced);
        replacedAny[i] = replaced;
        if (named == Named::Yes) continue;
        Naming result;
        result.outcome = named == Named::Exists ? Naming::Outcome::Exists : Naming::Outcome::Failed;
        result.failed = i;
        // If the third of three outputs fails after the first replaced a file and the second was
        // new, the second's name is removed and the result is Replaced with failed 2 and stays 0.
        for (std::size_t j = 0; j < i; ++j) {
            if (replacedAny[j]) {
                result.outcome = Naming::Outcome::Replaced;
                result.stays = j;
            } else {
                files.removeName(outputs[j]->target(), platform::FileRole::Result);
            }
        }
        return result;
    }
    return {};
}

}  // namespace cli
