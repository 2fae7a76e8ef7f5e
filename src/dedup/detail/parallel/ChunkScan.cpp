#include "dedup/detail/parallel/ChunkScan.h"

#include "dedup/detail/LineHash.h"
#include "dedup/detail/RunStop.h"

#include <algorithm>
#include <string_view>

namespace dedup::detail::parallel {
namespace {

// Appends the file's bytes [at, at + n) to `buffer`.
void readInto(platform::File& input, Buffer& buffer, std::uint64_t at, std::size_t n) {
    char* to = buffer.extend(n);
    const std::size_t got = input.readAt(to, n, at);
    // The input shrank during the run.
    if (got != n) throw platform::FileError("the input ended early", platform::FileRole::Input);
    buffer.grow(got);
}

// False when the line ends the run (it is too long).
bool addLine(ChunkWork& cw, const LineLimit& limit, unsigned shards, std::size_t offset,
             std::size_t size) {
    ++cw.lines;
    if (!size) {
        ++cw.empties;
        return true;
    }
    const char* line = cw.bytes.data() + offset;
    if (limit.tooLong(std::string_view(line, size))) {
        cw.tooLong = true;
        return false;
    }
    const std::uint64_t h = lineHash(line, size);
    const unsigned s = shardOfHash(h, shards);
    cw.entries[s].push_back({static_cast<std::uint32_t>(h),
                             static_cast<std::uint32_t>((h & kHashMask) >> 32),
                             static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
    cw.shardOf.push_back(static_cast<std::uint8_t>(s));
    return true;
}

template <typename Lines>
void scan(platform::File& input, const ChunkGeometry& g, const LineLimit& limit, ChunkWork& cw,
          std::uint64_t seq, const std::stop_token& stop) {
    constexpr std::size_t kUnit = Lines::kUnit;
    cw.reset();
    const std::uint64_t start = g.bodyStart + seq * g.chunk;
    const std::uint64_t stopAt = std::min<std::uint64_t>(start + g.chunk, g.end);
    // From the page that holds the unit before the chunk (it tells whether a line starts right
    // at the chunk), to a page boundary past its end.
    cw.from = (seq == 0 ? start : start - kUnit) & ~std::uint64_t(kPage - 1);
    const std::uint64_t readTo =
        std::min<std::uint64_t>((stopAt + kOverlap + kPage - 1) & ~std::uint64_t(kPage - 1), g.end);
    readInto(input, cw.bytes, cw.from, static_cast<std::size_t>(readTo - cw.from));
    std::size_t pos = static_cast<std::size_t>(start - cw.from);
    const std::size_t endPos = static_cast<std::size_t>(stopAt - cw.from);
    if (seq != 0 && !Lines::isLf(cw.bytes.data() + pos - kUnit)) {
        // The line in progress here began in an earlier chunk.
        const char* data = cw.bytes.data();
        const char* lf = Lines::findLf(data + pos, data + endPos);
        if (!lf) return;
        pos = static_cast<std::size_t>(lf - data) + kUnit;
    }
    cw.firstLine = pos;
    while (pos < endPos) {
        std::size_t searched = pos;
        std::size_t countedAt = 0;
        const char* lf;
        for (;;) {
            const char* data = cw.bytes.data();
            lf = Lines::findLf(data + searched, data + cw.bytes.size());
            if (lf || cw.from + cw.bytes.size() >= g.end) break;
            // A long line: known too long before its end, or read on.
            const std::size_t sofar = cw.bytes.size() - pos;
            if (sofar > limit.unfinishedBytesToCount() && (!countedAt || sofar >= 2 * countedAt)) {
                countedAt = sofar;
                if (limit.unfinishedTooLong(std::string_view(data + pos, sofar))) {
                    ++cw.lines;
                    cw.tooLong = true;
                    return;
                }
            }
            stopPoint(stop);
            searched = pos + sofar / kUnit * kUnit;
            const std::uint64_t at = cw.from + cw.bytes.size();
            readInto(input, cw.bytes, at,
                     static_cast<std::size_t>(std::min<std::uint64_t>(
                         std::max<std::size_t>(sofar, 1 << 16) & ~(kPage - 1), g.end - at)));
        }
        const char* data = cw.bytes.data();
        std::size_t size, next;
        if (lf) {
            size = static_cast<std::size_t>(lf - data) - pos;
            next = pos + size + kUnit;
            if (Lines::endsWithCr(data + pos, size)) size -= kUnit;
        } else {
            // The last line has no line break; a CR at its end stays in it.
            size = cw.bytes.size() - pos;
            next = cw.bytes.size();
        }
        if (!addLine(cw, limit, g.shards, pos, size)) return;
        pos = next;
    }
}

}  // namespace

void scanChunk(platform::File& input, const ChunkGeometry& geometry, const LineLimit& limit,
               TextForm form, ChunkWork& cw, std::uint64_t seq, const std::stop_token& stop) {
    withLines(form,
              [&](auto lines) { scan<decltype(lines)>(input, geometry, limit, cw, seq, stop); });
}

}  // namespace dedup::detail::parallel
