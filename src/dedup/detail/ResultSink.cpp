#include "dedup/detail/ResultSink.h"

namespace dedup::detail {

ResultSink::ResultSink(platform::FileSystem& files, const std::string& folder,
                       const std::shared_ptr<platform::HiddenNames>& names, TextForm form)
    : file_(files.createHidden(folder, platform::FileRole::Result, names)),
      markBytes_(byteOrderMarkBytes(form).size()),
      end_(0) {
    write(byteOrderMarkBytes(form));
}

void ResultSink::write(std::string_view bytes) {
    if (bytes.empty()) return;
    file_->writeAt(bytes.data(), bytes.size(), end_);
    file_->startWriteback(end_, bytes.size());
    end_ += bytes.size();
}

BufferedWriter ResultSink::appender(std::size_t bufferBytes, WriteBehind* writes) {
    BufferedWriter writer(file_, end_, bufferBytes, writes);
    writer.startWritebackAsItGoes();
    return writer;
}

void ResultSink::endAppend(BufferedWriter& writer) {
    writer.flush();
    end_ = writer.end();
}

std::unique_ptr<AssembledResult> ResultSink::finish(std::uint64_t lines) {
    file_->flush();
    return std::make_unique<AssembledResult>(file_, end_, lines);
}

}  // namespace dedup::detail
