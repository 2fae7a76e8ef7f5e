/*
 * Opens the sources in turn and reads just enough of each to learn its byte-order mark, giving up
 * at the first that fails or disagrees. A source moves into `opened` only once it has passed, so
 * after an early return the list ends just before the one at fault. `progress.file` follows the
 * source in hand and is cleared only when the loop completes.
 */
#include "dedup/detail/RunInputs.h"

namespace dedup::detail {
namespace {

using Status = LineFilter::Status;
using Kind = LineFilter::FailedFile::Kind;

std::unique_ptr<platform::File> openOne(const LineFilter::Source& source,
                                        platform::FileSystem& files) {
    if (source.open) return source.open();
    return files.open(source.path, platform::FileRole::Input);
}

// The mark of an opened source, read from its first bytes; nothing when it has no byte.
std::optional<ByteOrderMark> markOf(OpenSource& s) {
    if (s.regular()) {
        if (s.opened->size == 0) return std::nullopt;
        return s.reader->peekForm();
    }
    const ByteOrderMark mark = s.reader->readForm();
    // A stream has no size to ask for, so whether it is empty shows only after the first read.
    if (s.reader->atEnd() && s.reader->used() == 0) return std::nullopt;
    return mark;
}

}  // namespace

// Rounds down to whole units: 9 bytes with a 2-byte mark and 2-byte units give 2 + 7 / 2 * 2 = 8,
// leaving out the odd last byte. A stream counts as size 0, so its end equals its start.
std::uint64_t OpenSource::bodyEnd(TextForm form) const {
    const std::uint64_t size = opened ? opened->size : 0;
    const std::uint64_t start = bodyStart();
    if (size <= start) return start;
    return start + (size - start) / unitBytes(form) * unitBytes(form);
}

Status openSources(const std::vector<RunSource>& sources, platform::FileSystem& files,
                   std::size_t blockBytes, bool regularOnly, std::vector<OpenSource>& opened,
                   TextForm& form, Progress& progress) {
    form = TextForm::Bytes;
    std::optional<LineFilter::FailedFile> formed;  // the first source with a form
    bool everyInputEmpty = true;
    bool anyInput = false;
    for (const RunSource& source : sources) {
        progress.file = source.name;
        OpenSource s;
        s.name = source.name;
        try {
            // If opening throws, this stays true, which tells a failed open from a failed read.
            progress.file.opening = true;
            s.file = openOne(source.source, files);
            progress.file.opening = false;
            s.opened = s.file->state();
            if (regularOnly && !s.opened) return Status::ReadError;
            s.reader = std::make_unique<InputReader>(*s.file, blockBytes, s.opened);
            s.mark = markOf(s);
        } catch (const platform::FileError&) {
            return Status::ReadError;
        }
        if (!s.exclude()) {
            anyInput = true;
            // One stream is enough to make this false, even a stream without bytes.
            everyInputEmpty = everyInputEmpty && s.regular() && s.opened->size == 0;
        }
        // A source without a mark neither sets the form nor conflicts with it.
        if (s.mark) {
            if (!formed) {
                formed = s.name;
                form = s.mark->form;
            } else if (s.mark->form != form) {
                progress.formFile = *formed;
                return Status::MixedForms;
            }
        }
        opened.push_back(std::move(s));
    }
    progress.file = {};
    if (anyInput && everyInputEmpty) return Status::EmptyInput;
    return Status::More;
}

}  // namespace dedup::detail
