#include "dedup/detail/parallel/Commits.h"

#include "dedup/MemoryBudget.h"
#include "dedup/detail/LineForms.h"

namespace dedup::detail::parallel {

Commits::Commits(std::uint64_t budget, TextForm form, std::uint64_t inputEnd, std::size_t breakSize)
    : budget_(budget), form_(form), inputEnd_(inputEnd), breakSize_(breakSize) {}

bool Commits::passesBudget(std::uint64_t bytes, std::uint64_t lines) const {
    return committedBytes_ + bytes + kBudgetBytesPerKeptLine * (running_.keptLines + lines) >
           budget_;
}

bool Commits::commit(const ChunkWork& cw) {
    if (cw.keptLines && passesBudget(cw.keptBytes, cw.keptLines)) {
        withLines(form_, [&](auto lines) { cutIn<decltype(lines)>(cw); });
        return false;
    }
    committedBytes_ += cw.keptBytes;
    const std::uint64_t nonEmpty = cw.shardOf.size();
    running_.linesRead += cw.lines;
    running_.countedLines += cw.empties + nonEmpty - (!seenNonEmpty_ && nonEmpty ? 1 : 0);
    seenNonEmpty_ = seenNonEmpty_ || nonEmpty;
    running_.keptLines += cw.keptLines;
    after_.push_back(running_);
    return true;
}

// The run ends inside the chunk, at the kept line that passes the budget; the chunk is gathered,
// so its kept lines stand in its region in input order.
template <typename Lines>
void Commits::cutIn(const ChunkWork& cw) {
    constexpr std::size_t kUnit = Lines::kUnit;
    std::size_t cursor[kMaxShards] = {};
    std::uint64_t bytes = 0, lines = 0;
    const Entry* cut = nullptr;
    for (const std::uint8_t s : cw.shardOf) {
        const Entry* e = &cw.entries[s][cursor[s]++];
        if (!(e->length & kKept)) continue;
        bytes += (e->length & ~kKept) + breakSize_;
        ++lines;
        if (passesBudget(bytes, lines)) {
            cut = e;
            break;
        }
    }
    // The whole chunk passes the budget, so one of its lines does.
    const char* const data = cw.bytes.data();
    const char* const lineAt = data + cut->offset;
    // The lines that start in the chunk up to the cut one: one more than the line breaks before
    // it.
    std::uint64_t linesRead = 1;
    for (const char* p = data + cw.firstLine;;) {
        const char* lf = Lines::findLf(p, lineAt);
        if (!lf) break;
        ++linesRead;
        p = lf + kUnit;
    }
    const char* const lf = Lines::findLf(lineAt + (cut->length & ~kKept), data + cw.bytes.size());
    resumeAt_ = lf ? cw.from + static_cast<std::uint64_t>(lf + kUnit - data) : inputEnd_;
    cutCounts_.linesRead = running_.linesRead + linesRead;
    // The cut line is not empty, so the first non-empty line is among them.
    cutCounts_.countedLines = cutCounts_.linesRead - 1;
    cutCounts_.keptLines = running_.keptLines + lines;
    // Only the chunk's last kept line can stand in its second region.
    headEnd_ = bytes <= cw.destSize[0] ? cw.dest[0] + bytes : cw.dest[1] + cw.destSize[1];
    cut_ = true;
}

}  // namespace dedup::detail::parallel
