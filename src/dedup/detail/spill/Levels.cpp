/*
 * Creates the files and buffers of a level of parts and chooses the part each key belongs to. A
 * level is made, filled through its writers, then closed by endRecords, which fixes where each
 * part ends and opens the file for the bits.
 */
#include "dedup/detail/spill/Levels.h"

#include "dedup/detail/LineHash.h"

#include <algorithm>

namespace dedup::detail::spill {

std::uint64_t seedFor(unsigned depth) {
    // Adding one keeps the seed of depth 0 from being zero.
    return 0x9E3779B97F4A7C15ull * (depth + 1);
}

std::size_t Level::partOf(std::string_view key) const {
    const std::uint64_t h = seededHash(key, seedFor(depth));
    // Scales the hash to the number of parts by its high bits: with 8 parts, a hash at three
    // eighths of the 64-bit range gives part 3.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * parts.size()) >> 64);
}

std::unique_ptr<Level> LevelFiles::make(unsigned depth, std::size_t parts) const {
    auto level = std::make_unique<Level>();
    level->depth = depth;
    level->keyed = keyed;
    level->parts.resize(parts);
    // `parts` must not be zero, and at most 256 fit the one-byte tags.
    const std::size_t buffer =
        std::clamp<std::size_t>(ioBytes / 2 / parts, kLeastBuffer, kMostBuffer);
    for (Part& part : level->parts) {
        part.file = files.createUnnamed(folder, platform::FileRole::Part);
        part.writer = BufferedWriter(part.file, 0, buffer, &writes);
    }
    level->tagFile = files.createUnnamed(folder, platform::FileRole::Part);
    level->tags = BufferedWriter(level->tagFile, 0, std::min(kMostBuffer, ioBytes / 8), &writes);
    return level;
}

void LevelFiles::endRecords(Level& level) const {
    for (Part& part : level.parts) {
        // Flushed and measured before the writer is replaced, since readers stop at fileEnd.
        part.writer.flush();
        part.fileEnd = part.writer.end();
        part.writer = BufferedWriter();
    }
    level.tags.flush();
    level.tags = BufferedWriter();
    level.flagFile = files.createUnnamed(folder, platform::FileRole::Part);
    level.flags = BufferedWriter(level.flagFile, 0, std::min(kMostBuffer, ioBytes / 8), &writes);
}

std::size_t LevelFiles::readBuffer(std::size_t share, std::size_t readers) const {
    return std::clamp<std::size_t>(share / std::max<std::size_t>(readers, 1), kLeastBuffer,
                                   kMostBuffer);
}

}  // namespace dedup::detail::spill
