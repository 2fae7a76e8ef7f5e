#pragma once

#include "dedup/detail/LineTable.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/TableSlot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dedup::detail {

// The kept lines of the single pass: an append-only byte store that holds every kept line
// followed by the line break (already the result file's bytes), and the line table, whose
// places are a chunk of the store and an offset in it. The line break is CR LF, or its two
// UTF-16 units for UTF-16 text.
class LineStore {
public:
    // Regular chunks; a line that needs more than kOwnChunkBytes gets a chunk of its own, so a
    // chunk never wastes more than that at its end.
    static constexpr std::size_t kChunkBytes = std::size_t(4) << 20;
    static constexpr std::size_t kOwnChunkBytes = std::size_t(64) << 10;
    static constexpr std::size_t kFirstChunkBytes = std::size_t(256) << 10;
    // Lines handed to insertBatch() at once by the single pass.
    static constexpr std::size_t kBatch = 4096;

    LineStore() = default;
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // The line break that follows every kept line: CR LF (the default) or the CR and LF units of
    // UTF-16 (four bytes). Set before the first line.
    void setLineBreak(std::string_view lineBreak) { break_ = KeptBreak(lineBreak); }

    // Keeps each of lines[0..n) unless an equal line is kept already, in order; returns how many
    // were new. A line holds no LF (no LF unit in UTF-16) and has whole units. Throws
    // std::bad_alloc when memory runs out; the store must then be released.
    std::size_t insertBatch(const std::string_view* lines, std::size_t n);
    bool insert(std::string_view line) { return insertBatch(&line, 1) == 1; }

    std::uint64_t size() const { return bytes_.lines; }
    // The kept lines' bytes, line breaks included.
    std::uint64_t bytes() const { return bytes_.bytes; }
    // Hands over the kept bytes; the table is released and the store is empty afterwards.
    ResultBytes take();
    void release() noexcept;

private:
    struct Batch;
    std::uint64_t append(std::string_view line);

    ResultBytes bytes_;
    LineTable<WideSlot> table_{4, 5};
    std::size_t regularChunks_ = 0;
    KeptBreak break_;
};

}  // namespace dedup::detail
