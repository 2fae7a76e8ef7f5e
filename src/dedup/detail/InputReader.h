#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/Block.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dedup::detail {

// The input read in blocks, in order, by the single pass: each block is the few bytes carried
// over from the last one (half a UTF-16 unit, or the start of a byte-order mark), then what one
// read gave. In UTF-16 every block holds whole units only: an odd final byte is no character
// and belongs to no line, so the reader leaves it out.
//
// A regular input is read up to the size it had when it was opened (`opened`), and its end is
// checked: an input that ends before that size, or whose state is not the same any more once it
// is read, changed while the run read it. That throws platform::FileError, as a failed read does.
class InputReader {
public:
    InputReader(platform::File& input, std::size_t blockBytes,
                std::optional<platform::FileState> opened);

    // Reads until the byte-order mark, or its absence, is known; the block then starts after
    // the mark. After peekForm(), a mark other than the one peeked is a change of the input.
    // Throws platform::FileError.
    ByteOrderMark readForm();
    // The mark of a regular input from its first bytes, read where they are without reading a
    // block (readForm() reads them again in order). Throws platform::FileError.
    ByteOrderMark peekForm();
    // The reader stands in the text: readForm() or resume() was called.
    bool formRead() const { return formRead_; }
    // Goes on from `offset` of the input, in a form already known.
    void resume(std::uint64_t offset, TextForm form);
    // Reads the next block. Throws platform::FileError.
    void next();

    const char* data() const { return data_; }
    std::size_t used() const { return used_; }
    std::size_t pos = 0;  // the reader's place in the block
    bool atEnd() const { return endOfInput_; }
    // Bytes of a regular input not yet handled; 0 when unknown.
    std::uint64_t left() const;
    // Bytes of the input read so far.
    std::uint64_t offset() const { return offset_; }
    // The input is read: its block goes back.
    void release() { block_ = Block(); }

private:
    void carryOddByte();
    std::size_t read(char* to);

    platform::File& input_;
    const std::size_t blockBytes_;
    const std::optional<platform::FileState> opened_;
    std::size_t unit_ = 1;
    Block block_;
    const char* data_ = nullptr;
    std::size_t used_ = 0;
    char carry_[4] = {};
    std::size_t carried_ = 0;
    std::uint64_t offset_ = 0;  // of the input, after the last read
    bool endOfInput_ = false;
    std::optional<ByteOrderMark> peeked_;
    bool formRead_ = false;
};

}  // namespace dedup::detail
