/*
 * Writes the result file front to back at end_, the one write position. write() moves it on
 * itself, while an appender keeps its own until endAppend() takes it over, so nothing else may
 * write in between.
 */
#include "dedup/detail/ResultSink.h"

#include <algorithm>

namespace dedup::detail {

ResultSink::ResultSink(platform::FileSystem& files, const std::string& folder,
                       const std::shared_ptr<platform::HiddenNames>& names, TextForm form)
    : file_(files.createHidden(folder, platform::FileRole::Result, names)),
      markBytes_(byteOrderMarkBytes(form).size()),
      end_(0) {
    write(byteOrderMarkBytes(form));
}

void ResultSink::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kWritePieceBytes);
        file_->writeAt(bytes.data(), n, end_);
        file_->startWriteback(end_, n);
        end_ += n;
        bytes.remove_prefix(n);
    }
}

BufferedWriter ResultSink::appender(std::size_t bufferBytes, WriteBehind* writes) {
    BufferedWriter writer(file_, end_, bufferBytes, writes);
    writer.startWritebackAsItGoes();
    return writer;
}

// Without this step end_ stays where the appender began, and finish() would give the result too
// short an end.
void ResultSink::endAppend(BufferedWriter& writer) {
    writer.flush();
    end_ = writer.end();
}

std::unique_ptr<AssembledResult> ResultSink::finish(std::uint64_t lines) {
    file_->flush();
    return std::make_unique<AssembledResult>(file_, end_, lines);
}

}  // namespace dedup::detail
