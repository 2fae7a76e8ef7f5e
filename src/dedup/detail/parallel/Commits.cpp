#include "dedup/detail/parallel/Commits.h"

#include "dedup/MemoryBudget.h"
#include "dedup/detail/LineForms.h"

namespace dedup::detail::parallel {

Commits::Commits(std::uint64_t budget, std::uint64_t seenBytes, std::uint64_t seenLines,
                 TextForm form, const ChunkGeometry& geometry, std::size_t breakSize)
    : budget_(budget),
      seenLines_(seenLines),
      form_(form),
      geometry_(geometry),
      breakSize_(breakSize),
      committedBytes_(seenBytes) {}

bool Commits::passesBudget(std::uint64_t bytes, std::uint64_t lines) const {
    return committedBytes_ + bytes +
               kBudgetBytesPerKeptLine * (seenLines_ + running_.keptLines + lines) >
           budget_;
}

bool Commits::commit(ChunkWork& cw) {
    if (cw.keptLines && passesBudget(cw.keptBytes, cw.keptLines)) {
        withLines(form_, geometry_.loneCr, [&](auto lines) { cutIn<decltype(lines)>(cw); });
        return false;
    }
    committedBytes_ += cw.keptBytes;
    const std::uint64_t nonEmpty = cw.shardOf.size();
    running_.linesRead += cw.lines;
    running_.countedLines += cw.empties + nonEmpty - (!seenNonEmpty_ && nonEmpty ? 1 : 0);
    seenNonEmpty_ = seenNonEmpty_ || nonEmpty;
    running_.keptLines += cw.keptLines;
    running_.emptyLines += cw.empties;
    running_.bytesRead += cw.span;
    after_.push_back(running_);
    if (cw.removedLines) {
        RemovedPiece& piece = removed_.emplace_back();
        piece.size = cw.removed.size();
        piece.lines = cw.removedLines;
        piece.bytes.swap(cw.removed);
    }
    return true;
}

// The run ends inside the chunk, at the kept line that passes the budget; the chunk is gathered,
// so its kept lines stand in its region in input order.
template <typename Lines>
void Commits::cutIn(ChunkWork& cw) {
    constexpr std::size_t kUnit = Lines::kUnit;
    std::size_t cursor[kMaxShards] = {};
    std::uint64_t bytes = 0, lines = 0, nonEmpty = 0, removedBytes = 0, removedLines = 0;
    const Entry* cut = nullptr;
    for (const std::uint8_t s : cw.shardOf) {
        const Entry* e = &cw.entries[s][cursor[s]++];
        ++nonEmpty;
        if (!(e->length & kKept)) {
            removedBytes += e->length + breakSize_;
            ++removedLines;
            continue;
        }
        bytes += (e->length & ~kKept) + breakSize_;
        ++lines;
        if (passesBudget(bytes, lines)) {
            cut = e;
            break;
        }
    }
    // The whole chunk passes the budget, so one of its lines does.
    const char* const data = cw.bytes.data();
    const char* const end = data + cw.bytes.size();
    const char* const lineAt = data + cut->offset;
    // The lines that start in the chunk up to the cut one: one more than the line breaks before
    // it.
    std::uint64_t linesRead = 1;
    for (const char* p = data + cw.firstLine;;) {
        const char* at = Lines::findBreak(p, lineAt);
        if (!at) break;
        ++linesRead;
        p = at + kUnit;
        if constexpr (Lines::kLoneCr)
            if (Lines::isCr(at) && p < lineAt && Lines::isLf(p)) p += kUnit;
    }
    const Segment& in = geometry_.inputs[cw.input];
    const char* at = Lines::findBreak(lineAt + (cut->length & ~kKept), end);
    if (at) {
        const char* next = at + kUnit;
        // The scan read the unit after a CR that ended what it had read, where there is one.
        if constexpr (Lines::kLoneCr)
            if (Lines::isCr(at) && next < end && Lines::isLf(next)) next += kUnit;
        resumeAt_ = cw.from + static_cast<std::uint64_t>(next - data);
    } else {
        resumeAt_ = in.end;
    }
    resumeInput_ = cw.input;
    cutCounts_ = running_;
    cutCounts_.linesRead = running_.linesRead + linesRead;
    // The cut line is not empty, so the first non-empty line is among them.
    cutCounts_.countedLines = cutCounts_.linesRead - 1;
    cutCounts_.keptLines = running_.keptLines + lines;
    cutCounts_.emptyLines = running_.emptyLines + linesRead - nonEmpty;
    const std::uint64_t chunkStart = in.bodyStart + (cw.seq - in.firstChunk) * geometry_.chunk;
    cutCounts_.bytesRead = running_.bytesRead + (resumeAt_ - chunkStart);
    // Only the chunk's last kept line can stand in its second region.
    headEnd_ = bytes <= cw.destSize[0] ? cw.dest[0] + bytes : cw.dest[1] + cw.destSize[1];
    if (cw.removedLines && removedLines) {
        RemovedPiece& piece = removed_.emplace_back();
        piece.size = static_cast<std::size_t>(removedBytes);
        piece.lines = removedLines;
        piece.bytes.swap(cw.removed);
    }
    cut_ = true;
}

}  // namespace dedup::detail::parallel
