#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/TableSlot.h"
#include "dedup/detail/WorkFiles.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dedup::detail {

// The removed lines of a run, written as the run goes: each line as it stood followed by the
// run's line break, after the form's mark, which only a first line brings (so a run that removes
// nothing leaves 0 bytes). The file is the run's own hidden file, or a stream it is handed.
// Throws platform::FileError.
class RemovedLines {
public:
    RemovedLines(std::shared_ptr<platform::File> file, TextForm form, const KeptBreak& lineBreak);

    void add(std::string_view line) {
        if (!lines_++) start();
        out_.put(line);
        out_.put(break_.bytes, break_.size);
    }
    // Removed lines already followed by their breaks, `lines` of them.
    void addBytes(std::string_view bytes, std::uint64_t lines);
    // Hands what is buffered to the file.
    void flush() { out_.flush(); }
    // flush(), and then the file is on disk.
    void finish();

    std::uint64_t lines() const { return lines_; }
    std::uint64_t size() const { return out_.end(); }

private:
    void start();

    std::shared_ptr<platform::File> file_;
    std::string_view mark_;
    KeptBreak break_;
    BufferedWriter out_;
    std::uint64_t lines_ = 0;
};

}  // namespace dedup::detail
