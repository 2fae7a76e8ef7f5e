#pragma once

#include "dedup/LineFilter.h"
#include "dedup/TextForm.h"
#include "dedup/detail/InputReader.h"
#include "dedup/detail/Progress.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dedup::detail {

// An input or an exclude list as the run is given it.
struct RunSource {
    LineFilter::Source source;
    LineFilter::FailedFile name;  // its kind and its number among its kind
};

// One of them once opened: its file, its state when it was opened (nothing for a stream), its
// reader, and its byte-order mark (nothing for an empty file, which has no form).
struct OpenSource {
    LineFilter::FailedFile name;
    std::unique_ptr<platform::File> file;
    std::optional<platform::FileState> opened;
    std::unique_ptr<InputReader> reader;
    std::optional<ByteOrderMark> mark;

    bool exclude() const { return name.kind == LineFilter::FailedFile::Kind::ExcludeList; }
    bool regular() const { return opened.has_value(); }
    // The bytes of its text: after the mark, whole units only.
    std::uint64_t bodyStart() const { return mark ? mark->size : 0; }
    std::uint64_t bodyEnd(TextForm form) const;
};

// The sources of a run, opened in order (the exclude lists first, as they are read), each read as
// far as its form is known: a regular file's first bytes where they are, a stream's first block,
// which its reader keeps. Nothing is read further. Returns More once every source is open and all
// that have a form have the same one (`form`; TextForm::Bytes when none has any); else ReadError
// (progress.file the source that could not be opened or read; with `regularOnly`, one that is no
// regular file), MixedForms (progress.file, and progress.formFile the first source of the form it
// differs from), or EmptyInput (every input is a regular file of 0 bytes).
LineFilter::Status openSources(const std::vector<RunSource>& sources, platform::FileSystem& files,
                               std::size_t blockBytes, bool regularOnly,
                               std::vector<OpenSource>& opened, TextForm& form, Progress& progress);

}  // namespace dedup::detail
