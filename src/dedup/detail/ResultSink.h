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

// Where the run writes its kept lines in order: its result file under a hidden name in the result
// folder, or a stream it was handed (standard output), which gets them as the run decides them.
// The input's byte-order mark comes before the first kept line. Every piece of the file is
// started to disk as it is written, so the flush at the end has little left to do. Throws
// platform::FileError.
class ResultSink {
public:
    ResultSink(platform::FileSystem& files, const std::string& folder,
               const std::shared_ptr<platform::HiddenNames>& names, TextForm form);
    ResultSink(std::shared_ptr<platform::File> stream, TextForm form);

    // Appends kept lines' bytes at once.
    void write(std::string_view bytes);
    // Appends through a buffered writer from the end on (its pieces through `writes`);
    // endAppend() takes its end.
    BufferedWriter appender(std::size_t bufferBytes, WriteBehind* writes);
    void endAppend(BufferedWriter& writer);
    // Bytes of kept lines so far, the mark not counted.
    std::uint64_t keptBytes() const { return end_ - (started_ ? mark_.size() : 0); }
    bool isStream() const { return !hidden_; }
    // Flushes the file to disk (what went through `writes` must be written); the result of
    // `lines` kept lines, or null for a stream.
    std::unique_ptr<AssembledResult> finish(std::uint64_t lines);

private:
    void start();

    std::shared_ptr<platform::HiddenFile> hidden_;
    std::shared_ptr<platform::File> file_;
    std::string_view mark_;
    bool started_ = false;
    std::uint64_t end_ = 0;
};

}  // namespace dedup::detail
