#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/AssembledResult.h"
#include "dedup/detail/WorkFiles.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class HiddenNames;
}

namespace dedup::detail {

// The run's result file while it is written: under a hidden name in the result folder, starting
// with the input's byte-order mark, then the kept lines in order. Every piece is started to disk
// as it is written, so the flush at the end has little left to do. Throws platform::FileError.
class ResultSink {
public:
    ResultSink(platform::FileSystem& files, const std::string& folder,
               const std::shared_ptr<platform::HiddenNames>& names, TextForm form);

    // Appends kept lines' bytes at once.
    void write(std::string_view bytes);
    // Appends through a buffered writer from the end on (its pieces through `writes`);
    // endAppend() takes its end.
    BufferedWriter appender(std::size_t bufferBytes, WriteBehind* writes);
    void endAppend(BufferedWriter& writer);
    // Bytes of kept lines so far, the mark not counted.
    std::uint64_t keptBytes() const { return end_ - markBytes_; }
    // Flushes the file to disk (what went through `writes` must be written); the result of
    // `lines` kept lines.
    std::unique_ptr<AssembledResult> finish(std::uint64_t lines);

private:
    std::shared_ptr<platform::HiddenFile> file_;
    std::uint64_t markBytes_;
    std::uint64_t end_;
};

}  // namespace dedup::detail
