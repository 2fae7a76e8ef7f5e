/*
 * Puts removed lines through a buffered writer that starts at offset 0, counting them in lines_.
 */
#include "dedup/detail/RemovedLines.h"

#include <utility>

namespace dedup::detail {
namespace {

constexpr std::size_t kBufferBytes = std::size_t(1) << 20;

}  // namespace

RemovedLines::RemovedLines(std::shared_ptr<platform::File> file, TextForm form,
                           const KeptBreak& lineBreak)
    : file_(std::move(file)),
      mark_(byteOrderMarkBytes(form)),
      break_(lineBreak),
      out_(file_, 0, kBufferBytes) {}

void RemovedLines::start() {
    out_.put(mark_);
}

void RemovedLines::addBytes(std::string_view bytes, std::uint64_t lines) {
    if (!lines) return;
    // lines_ is 0 only until the first line, so this test must precede the addition.
    if (!lines_) start();
    lines_ += lines;
    out_.put(bytes);
}

void RemovedLines::finish() {
    // The writer's bytes must reach the file before the file's own flush.
    out_.flush();
    file_->flush();
}

}  // namespace dedup::detail
