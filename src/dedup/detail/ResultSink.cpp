/*
 * Appends kept lines at end_, the one offset that its ways of writing share. write() puts bytes
 * there directly, while appender() lends the offset to a buffered writer and endAppend() takes it
 * back, so a write() between the two would land on the same bytes.
 */
#include "dedup/detail/ResultSink.h"

#include <algorithm>
#include <utility>

namespace dedup::detail {

ResultSink::ResultSink(platform::FileSystem& files, const std::string& folder,
                       const std::shared_ptr<platform::HiddenNames>& names, TextForm form)
    : hidden_(files.createHidden(folder, platform::FileRole::Result, names)),
      file_(hidden_),
      mark_(byteOrderMarkBytes(form)) {}

ResultSink::ResultSink(std::shared_ptr<platform::File> stream, TextForm form)
    : file_(std::move(stream)), mark_(byteOrderMarkBytes(form)) {}

void ResultSink::start() {
    // Set before the mark is written: write() calls start() while this is false, and would call it
    // again without end.
    started_ = true;
    write(mark_);
}

void ResultSink::write(std::string_view bytes) {
    if (!started_ && !bytes.empty()) start();
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kWritePieceBytes);
        file_->writeAt(bytes.data(), n, end_);
        file_->startWriteback(end_, n);
        end_ += n;
        bytes.remove_prefix(n);
    }
}

BufferedWriter ResultSink::appender(std::size_t bufferBytes, WriteBehind* writes) {
    if (!started_) start();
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
    // A stream has no hidden file, hence no result to hand over.
    if (!hidden_) return nullptr;
    return std::make_unique<AssembledResult>(hidden_, end_, lines);
}

}  // namespace dedup::detail
