/*
 * Hands out the input block by block and notices when a regular input changes under the run.
 * readForm() or resume() settles the unit size first; after that next() replaces the block and the
 * caller moves pos through it. Bytes that cannot be used yet wait in carry_ and go in front of the
 * next read.
 */
#include "dedup/detail/InputReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace dedup::detail {
namespace {

// Room in front of the read position of a block for the bytes carried over from the last one,
// so the read itself stays page aligned.
constexpr std::size_t kCarryRoom = 4096;

[[noreturn]] void changed() {
    throw platform::FileError("the input changed while it was read", platform::FileRole::Input);
}

}  // namespace

InputReader::InputReader(platform::File& input, std::size_t blockBytes,
                         std::optional<platform::FileState> opened)
    : input_(input), blockBytes_(blockBytes), opened_(opened) {}

// One read into `to`; 0 once the input has ended.
std::size_t InputReader::read(char* to) {
    if (!opened_) return input_.read(to, blockBytes_);
    const std::uint64_t left = opened_->size > offset_ ? opened_->size - offset_ : 0;
    if (left == 0) {
        // The state is compared only once all bytes up to the opened size are read, which can
        // catch a change that kept the size.
        if (input_.state() != opened_) changed();
        return 0;
    }
    const std::size_t n =
        input_.read(to, static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes_, left)));
    if (n == 0) changed();
    return n;
}

void InputReader::next() {
    if (!block_.data()) block_ = Block(kCarryRoom + blockBytes_, Block::Access::Sequential);
    char* const readAt = block_.data() + kCarryRoom;
    const std::size_t n = read(readAt);
    offset_ += n;
    // The carried bytes go right before the read ones, so both run on without a gap while the read
    // stays at its fixed place.
    std::memcpy(readAt - carried_, carry_, carried_);
    data_ = readAt - carried_;
    used_ = carried_ + n;
    pos = 0;
    carried_ = 0;
    if (n == 0) endOfInput_ = true;
    // Five bytes in UTF-16 leave four in the block and carry one; at the end of the input the
    // fifth is dropped.
    if (unit_ == 2 && used_ % 2) {
        if (endOfInput_)
            --used_;  // the odd final byte, half a unit
        else
            carry_[carried_++] = data_[--used_];
    }
}

void InputReader::carryOddByte() {
    // The first next() ran while the unit was still one byte, so the odd byte is split off here,
    // counted from after the mark.
    if (unit_ != 2 || (used_ - pos) % 2 == 0) return;
    if (endOfInput_)
        --used_;
    else
        carry_[carried_++] = data_[--used_];
}

ByteOrderMark InputReader::readForm() {
    std::optional<ByteOrderMark> form;
    for (;;) {
        next();
        form = byteOrderMarkOf(std::string_view(data_, used_), endOfInput_);
        if (form) break;
        // The start of a mark: carried in front of the next read.
        std::memcpy(carry_, data_, used_);
        carried_ = used_;
    }
    if (peeked_ && (peeked_->form != form->form || peeked_->size != form->size)) changed();
    pos = form->size;
    unit_ = unitBytes(form->form);
    formRead_ = true;
    carryOddByte();
    return *form;
}

ByteOrderMark InputReader::peekForm() {
    char head[3];
    const std::uint64_t size = opened_ ? opened_->size : 0;
    const std::size_t got = input_.readAt(head, std::min<std::uint64_t>(size, sizeof head), 0);
    peeked_ = byteOrderMarkOf(std::string_view(head, got), got == size);
    if (!peeked_) changed();
    return *peeked_;
}

void InputReader::resume(std::uint64_t offset, TextForm form) {
    input_.seek(offset);
    offset_ = offset;
    unit_ = unitBytes(form);
    formRead_ = true;
    // What was read or carried belongs to the old offset; the block stays empty until next().
    data_ = nullptr;
    used_ = pos = carried_ = 0;
    endOfInput_ = false;
}

std::uint64_t InputReader::left() const {
    if (!opened_) return 0;
    const std::uint64_t unread = opened_->size > offset_ ? opened_->size - offset_ : 0;
    // With size 100, 64 bytes read and pos at 50 of 64, this is 36 + 14 = 50.
    return unread + (used_ - pos);
}

}  // namespace dedup::detail
