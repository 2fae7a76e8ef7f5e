#include "dedup/detail/parallel/ChunkScan.h"

#include "dedup/detail/KeyBatch.h"
#include "dedup/detail/LineHash.h"
#include "dedup/detail/RunStop.h"

#include <algorithm>
#include <cstring>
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

// The key's place: in the line's bytes, or copied.
KeyRef keyRefOf(ChunkWork& cw, std::string_view line, std::string_view key) {
    if (isPartOf(key, line))
        return {static_cast<std::uint32_t>(key.data() - cw.bytes.data()),
                static_cast<std::uint32_t>(key.size())};
    const auto at = static_cast<std::uint32_t>(cw.copiedKeys.size());
    std::memcpy(cw.copiedKeys.extend(key.size()), key.data(), key.size());
    cw.copiedKeys.grow(key.size());
    return {at | kCopied, static_cast<std::uint32_t>(key.size())};
}

// False when the line ends the run (it is too long).
bool addLine(ChunkWork& cw, const LineLimit& limit, LineKey* key, unsigned shards,
             std::size_t offset, std::size_t size) {
    ++cw.lines;
    if (!size) {
        ++cw.empties;
        return true;
    }
    const std::string_view line(cw.bytes.data() + offset, size);
    if (limit.tooLong(line)) {
        cw.tooLong = true;
        return false;
    }
    std::uint64_t h;
    KeyRef ref{};
    if (key) {
        const std::string_view k = key->key(line);
        if (k.empty()) {
            ++cw.empties;  // blank once trimmed
            return true;
        }
        h = lineHash(k.data(), k.size());
        ref = keyRefOf(cw, line, k);
    } else {
        h = lineHash(line.data(), size);
    }
    const unsigned s = shardOfHash(h, shards);
    cw.entries[s].push_back({static_cast<std::uint32_t>(h),
                             static_cast<std::uint32_t>((h & kHashMask) >> 32),
                             static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
    if (key) cw.keys[s].push_back(ref);
    cw.shardOf.push_back(static_cast<std::uint8_t>(s));
    return true;
}

// Where the line after the break at `at` starts: a CR LF pair is one break with the lone CR rule,
// so a CR that ends what is read has the next unit read too.
template <typename Lines>
std::size_t afterBreak(const Segment& in, ChunkWork& cw, std::size_t at) {
    std::size_t next = at + Lines::kUnit;
    if constexpr (Lines::kLoneCr) {
        if (Lines::isCr(cw.bytes.data() + at)) {
            const std::uint64_t readEnd = cw.from + cw.bytes.size();
            if (next == cw.bytes.size() && readEnd < in.end)
                readInto(
                    *in.file, cw.bytes, readEnd,
                    static_cast<std::size_t>(std::min<std::uint64_t>(kPage, in.end - readEnd)));
            if (next < cw.bytes.size() && Lines::isLf(cw.bytes.data() + next)) next += Lines::kUnit;
        }
    }
    return next;
}

// Whether a line starts right at `pos` of a chunk that does not start its input, by the unit
// before it; with the lone CR rule, an LF after a CR is skipped, as it ends the line before.
template <typename Lines>
bool lineStartsAt(const ChunkWork& cw, std::size_t& pos) {
    const char* const data = cw.bytes.data();
    const char* const before = data + pos - Lines::kUnit;
    if (Lines::isLf(before)) return true;
    if constexpr (Lines::kLoneCr) {
        if (Lines::isCr(before)) {
            if (Lines::isLf(data + pos)) pos += Lines::kUnit;
            return true;
        }
    }
    return false;
}

template <typename Lines>
void scan(const ChunkGeometry& g, const LineLimit& limit, LineKey* key, ChunkWork& cw,
          std::uint64_t seq, const std::stop_token& stop) {
    constexpr std::size_t kUnit = Lines::kUnit;
    cw.reset();
    const std::size_t input = g.inputOf(seq);
    const Segment& in = g.inputs[input];
    const std::uint64_t local = seq - in.firstChunk;
    const std::uint64_t start = in.bodyStart + local * g.chunk;
    const std::uint64_t stopAt = std::min<std::uint64_t>(start + g.chunk, in.end);
    cw.input = input;
    cw.span = stopAt - start;
    // From the page that holds the unit before the chunk (it tells whether a line starts right
    // at the chunk), to a page boundary past its end.
    cw.from = (local == 0 ? start : start - kUnit) & ~std::uint64_t(kPage - 1);
    const std::uint64_t readTo = std::min<std::uint64_t>(
        (stopAt + kOverlap + kPage - 1) & ~std::uint64_t(kPage - 1), in.end);
    readInto(*in.file, cw.bytes, cw.from, static_cast<std::size_t>(readTo - cw.from));
    std::size_t pos = static_cast<std::size_t>(start - cw.from);
    const std::size_t endPos = static_cast<std::size_t>(stopAt - cw.from);
    if (local != 0 && !lineStartsAt<Lines>(cw, pos)) {
        // The line in progress here began in an earlier chunk.
        const char* data = cw.bytes.data();
        const char* at = Lines::findBreak(data + pos, data + endPos);
        if (!at) return;
        pos = afterBreak<Lines>(in, cw, static_cast<std::size_t>(at - data));
    }
    cw.firstLine = pos;
    while (pos < endPos) {
        std::size_t searched = pos;
        std::size_t countedAt = 0;
        const char* at;
        for (;;) {
            const char* data = cw.bytes.data();
            at = Lines::findBreak(data + searched, data + cw.bytes.size());
            if (at || cw.from + cw.bytes.size() >= in.end) break;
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
            const std::uint64_t readAt = cw.from + cw.bytes.size();
            readInto(*in.file, cw.bytes, readAt,
                     static_cast<std::size_t>(std::min<std::uint64_t>(
                         std::max<std::size_t>(sofar, 1 << 16) & ~(kPage - 1), in.end - readAt)));
        }
        std::size_t size, next;
        if (at) {
            const std::size_t breakAt = static_cast<std::size_t>(at - cw.bytes.data());
            size = breakAt - pos;
            next = afterBreak<Lines>(in, cw, breakAt);
            if constexpr (!Lines::kLoneCr)
                if (Lines::endsWithCr(cw.bytes.data() + pos, size)) size -= kUnit;
        } else {
            // The last line has no line break; without the lone CR rule a CR at its end stays in
            // it.
            size = cw.bytes.size() - pos;
            next = cw.bytes.size();
        }
        if (!addLine(cw, limit, key, g.shards, pos, size)) return;
        pos = next;
    }
}

}  // namespace

std::size_t ChunkGeometry::inputOf(std::uint64_t seq) const {
    // The last input whose first chunk is at or before `seq`.
    const auto after =
        std::upper_bound(inputs.begin(), inputs.end(), seq,
                         [](std::uint64_t s, const Segment& in) { return s < in.firstChunk; });
    return static_cast<std::size_t>(after - inputs.begin()) - 1;
}

void scanChunk(const ChunkGeometry& geometry, const LineLimit& limit, TextForm form, LineKey* key,
               ChunkWork& cw, std::uint64_t seq, const std::stop_token& stop) {
    withLines(form, geometry.loneCr,
              [&](auto lines) { scan<decltype(lines)>(geometry, limit, key, cw, seq, stop); });
}

}  // namespace dedup::detail::parallel
