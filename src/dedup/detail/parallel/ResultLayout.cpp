/*
 * Gives each chunk's kept lines their place in the result, then fills those places. place()
 * reserves the regions in the result's blocks and records them in the refs, and must run before
 * gather() for the same chunk. It changes the shared block list, while gather() writes only the
 * chunk's own regions and lists, so several workers can gather at once. After a budget cut,
 * trimTo() drops what lies past the last line that counts.
 */
#include "dedup/detail/parallel/ResultLayout.h"

#include <algorithm>
#include <cstring>

namespace dedup::detail::parallel {
namespace {

// The result's blocks start small and double up to this; each chunk's region lies inside one.
// Large blocks keep the mappings, and the page table work of the workers, few.
constexpr std::size_t kFirstResultBlock = std::size_t(256) << 10;
constexpr std::size_t kResultBlock = std::size_t(64) << 20;

}  // namespace

// Chunk n owns refs 2n and 2n + 1; the exclude lists' blocks follow from 2 * chunks on, one ref
// each.
ResultLayout::ResultLayout(std::uint64_t chunks, unsigned shards, const KeptBreak& lineBreak,
                           const ResultBytes* seen, bool removedLines)
    : chunks_(chunks),
      shards_(shards),
      break_(lineBreak),
      removedLines_(removedLines),
      refs_(2 * chunks) {
    if (seen)
        for (const Chunk& c : seen->chunks) refs_.push_back({c.block.data(), c.used});
}

// Calls must come in chunk order, since the order of the blocks and regions is the order of the
// output.
void ResultLayout::place(ChunkWork& cw) {
    std::uint64_t total = 0, lines = 0;
    for (const ChunkWork::Kept& k : cw.kept) {
        total += k.bytes;
        lines += k.lines;
    }
    cw.keptLines = lines;
    cw.keptBytes = total;
    // The lines that end inside the chunk take at most 1.5 times its bytes; only its last line
    // can be longer, and it goes apart when the whole would not fit one region.
    const std::size_t apart = total > kRegionMax ? lastKeptSize(cw) : 0;
    const std::size_t size = static_cast<std::size_t>(total) - apart;
    if (size) {
        // A region is never split, so a block's unused tail is given up when the next region does
        // not fit; used leaves that tail out.
        if (!filling_ || result_.chunks.back().block.size() - result_.chunks.back().used < size) {
            Chunk c;
            // The sizes run 256 KiB, 512 KiB and so on, reaching 64 MiB at the ninth block; a
            // larger region gets a block of its own size.
            c.block = Block(std::max(
                size,
                std::min(kResultBlock, kFirstResultBlock << std::min<std::size_t>(blocks_, 16))));
            result_.chunks.push_back(std::move(c));
            ++blocks_;
            filling_ = true;
        }
        Chunk& c = result_.chunks.back();
        cw.dest[0] = c.block.data() + c.used;
        cw.destSize[0] = size;
        c.used += size;
    }
    if (apart) {
        Chunk c;
        c.block = Block(apart);
        c.used = apart;
        cw.dest[1] = c.block.data();
        cw.destSize[1] = apart;
        result_.chunks.push_back(std::move(c));
        // Later lines must follow the one set apart, so the next region opens a new block instead
        // of going back to the earlier one.
        filling_ = false;
    }
    result_.bytes += total;
    for (int p = 0; p < 2; ++p) refs_[2 * cw.seq + p] = {cw.dest[p], cw.destSize[p]};
}

// Walks the lines backwards, each shard's cursor starting past its list's end. With shardOf 0, 1,
// 0 it visits entries[0][1], entries[1][0], entries[0][0], stopping at the first kept one.
std::size_t ResultLayout::lastKeptSize(const ChunkWork& cw) const {
    std::size_t cursor[kMaxShards];
    for (std::size_t i = 0; i < shards_; ++i) cursor[i] = cw.entries[i].size();
    for (std::size_t i = cw.shardOf.size(); i-- > 0;) {
        const unsigned s = cw.shardOf[i];
        const Entry& e = cw.entries[s][--cursor[s]];
        if (e.length & kKept) return (e.length & ~kKept) + break_.size;
    }
    return 0;
}

void ResultLayout::gather(ChunkWork& cw) const {
    if (removedLines_ && cw.keptLines < cw.shardOf.size()) {
        std::size_t total = 0;
        for (const auto& entries : cw.entries)
            for (const Entry& e : entries)
                if (!(e.length & kKept)) total += e.length + break_.size;
        char* to = cw.removed.extend(total);
        std::size_t cursor[kMaxShards] = {};
        for (const std::uint8_t s : cw.shardOf) {
            const Entry& e = cw.entries[s][cursor[s]++];
            if (e.length & kKept) continue;
            std::memcpy(to, cw.bytes.data() + e.offset, e.length);
            to = break_.put(to + e.length);
            ++cw.removedLines;
        }
        cw.removed.grow(total);
    }
    if (!cw.keptLines) return;
    std::size_t cursor[kMaxShards] = {};
    const char* const data = cw.bytes.data();
    char* at = cw.dest[0];
    char* const end0 = cw.dest[0] + cw.destSize[0];
    auto put = [&](const Entry& e) {
        const std::size_t size = e.length & ~kKept;
        // Only a line that goes apart does not fit the chunk's region.
        std::uint32_t part = 0;
        if (static_cast<std::size_t>(end0 - at) < size + break_.size || !cw.dest[0]) {
            at = cw.dest[1];
            part = kKept;
        }
        // The offset counts from the start of the line's own region, and the kKept bit marks the
        // second: byte 0 there is stored as kKept alone.
        const std::size_t offset = at - (part ? cw.dest[1] : cw.dest[0]);
        std::memcpy(at, data + e.offset, size);
        at = break_.put(at + size);
        return static_cast<std::uint32_t>(offset) | part;
    };
    for (const std::uint8_t s : cw.shardOf) {
        Entry& e = cw.entries[s][cursor[s]++];
        if (e.length & kKept) e.second = put(e);
    }
}

// With blocks using 100, 80 and 60 bytes and headEnd 30 bytes into the second, 130 bytes remain
// and the third block is freed. No gather may still be running then.
void ResultLayout::trimTo(const char* headEnd, std::uint64_t lines) {
    std::size_t keep = 0;
    std::uint64_t bytes = 0;
    while (keep < result_.chunks.size()) {
        Chunk& c = result_.chunks[keep++];
        const char* const data = c.block.data();
        if (headEnd > data && headEnd <= data + c.block.size()) {
            c.used = static_cast<std::size_t>(headEnd - data);
            bytes += c.used;
            break;
        }
        bytes += c.used;
    }
    result_.chunks.erase(result_.chunks.begin() + static_cast<std::ptrdiff_t>(keep),
                         result_.chunks.end());
    result_.bytes = bytes;
    result_.lines = lines;
}

}  // namespace dedup::detail::parallel
