#pragma once

#include "dedup/detail/LineTable.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/TableSlot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dedup::detail {

class RemovedLines;

// The kept lines of the single pass: an append-only byte store that holds every kept line
// followed by the line break (already the result file's bytes), and the line table, whose
// places are a chunk of the store and an offset in it. The line break is the run's: CR LF or LF,
// as bytes or as UTF-16 units. With keys, a kept line whose key is not the line itself has its
// key kept beside, in a store of keys that its place names instead, so that no kept line's key
// is ever made again.
//
// The lines of the exclude lists come first, kept as any other but seen only: once they are in
// (endSeen()), the store's later lines, the result, start in a chunk of their own.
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

    // The line break that follows every kept line. Set before the first line.
    void setLineBreak(const KeptBreak& lineBreak) { break_ = lineBreak; }

    // Keeps each of lines[0..n) unless an equal line is kept already, in order; returns how many
    // were new. Each line that is not goes to `removed`, when given. A line holds no LF (no LF
    // unit in UTF-16) and has whole units. Throws std::bad_alloc when memory runs out; the store
    // must then be released; platform::FileError when a removed line cannot be written.
    std::size_t insertBatch(const std::string_view* lines, std::size_t n,
                            RemovedLines* removed = nullptr);
    // The same by the lines' keys: keys[i] is the key of lines[i], and a line is new unless a
    // line of the same key is kept.
    std::size_t insertBatch(const std::string_view* lines, const std::string_view* keys,
                            std::size_t n, RemovedLines* removed = nullptr);

    // The lines kept so far are the exclude lists' (seen only); further lines are the result's.
    void endSeen();

    // Kept lines, the seen ones not counted.
    std::uint64_t size() const { return bytes_.lines - seenLines_; }
    // The memory the lines take by the budget's measure: their bytes and line breaks, the seen
    // ones included, their keys kept beside, plus `perLine` for each.
    std::uint64_t budgetBytes(std::uint64_t perLine) const {
        return bytes_.bytes + keys_.bytes + perLine * bytes_.lines;
    }
    // The kept bytes past `from` (bytes of kept lines, not the seen ones), chunk by chunk: for a
    // run that writes its result as it goes. Returns the new end.
    template <typename Write>
    std::uint64_t keptSince(std::uint64_t from, Write write) const;
    // Hands over the kept bytes (the seen ones stay for takeSeen()); the table is released and the
    // store is empty afterwards.
    ResultBytes take();
    // After take(): the seen lines' bytes.
    ResultBytes takeSeen();
    void release() noexcept;

private:
    template <bool Keyed>
    struct Batch;
    std::uint64_t append(std::string_view line);
    std::uint64_t appendKey(std::string_view key);
    const char* keyAt(std::uint64_t place) const;
    void makeRoom(std::size_t n);

    ResultBytes bytes_;
    ResultBytes keys_;  // each a 4-byte length and its bytes
    std::size_t keyChunks_ = 0;
    LineTable<WideSlot> table_{4, 5};
    std::size_t regularChunks_ = 0;
    KeptBreak break_;
    std::size_t seenChunks_ = 0;
    std::uint64_t seenLines_ = 0;
    std::uint64_t seenBytes_ = 0;
    bool freshChunk_ = false;  // the next line starts a chunk
    ResultBytes seen_;
};

template <typename Write>
std::uint64_t LineStore::keptSince(std::uint64_t from, Write write) const {
    std::uint64_t at = 0;
    for (std::size_t c = seenChunks_; c < bytes_.chunks.size(); ++c) {
        const Chunk& chunk = bytes_.chunks[c];
        if (at + chunk.used > from) {
            const std::size_t skip = from > at ? static_cast<std::size_t>(from - at) : 0;
            write(std::string_view(chunk.block.data() + skip, chunk.used - skip));
        }
        at += chunk.used;
    }
    return at;
}

}  // namespace dedup::detail
