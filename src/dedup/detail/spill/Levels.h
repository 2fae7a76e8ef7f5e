#pragma once

#include "dedup/detail/WorkFiles.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dedup::detail::spill {

// Lines handled between two stop points.
inline constexpr std::size_t kBatch = 1024;
inline constexpr std::size_t kLeastBuffer = 4096;
inline constexpr std::size_t kMostBuffer = std::size_t(1) << 20;

// A hash of its own for each level of parts.
std::uint64_t seedFor(unsigned depth);

// One part of a level: its records (each line's length and bytes), the head's first, which are
// all kept (or, for the exclude lists' lines, seen), then the later ones, and its bits in the
// level's flag file, one for each later record: kept or not. The first later records may be the
// exclude lists' lines that came after the head: seen, but never the result's.
struct Part {
    std::shared_ptr<platform::File> file;
    BufferedWriter writer;
    std::uint64_t laterFrom = 0;  // the file offset of the first later record
    std::uint64_t fileEnd = 0;
    std::uint64_t headRecords = 0;
    std::uint64_t seenLater = 0;  // later records of the exclude lists, before the others
    std::uint64_t records = 0;
    std::uint64_t flagsFrom = 0;
    std::uint64_t flagsTo = 0;
};

// A level of parts: those of the input, or those that split one part of the level before it by
// another hash. Its tag file holds one byte for every later record, in order: its part. A line
// goes to the part its key's hash chooses.
struct Level {
    unsigned depth = 0;
    bool keyed = false;  // records of a line and its key (putRecord(line, key))
    std::vector<Part> parts;
    std::shared_ptr<platform::File> tagFile;
    BufferedWriter tags;
    std::uint64_t tagged = 0;
    std::uint64_t seenLater = 0;  // the first tagged records are the exclude lists'
    std::shared_ptr<platform::File> flagFile;
    BufferedWriter flags;
    std::size_t done = 0;    // parts deduplicated
    std::uint64_t kept = 0;  // later records that are kept

    std::size_t partOf(std::string_view key) const;
    void put(Part& part, std::string_view line, std::string_view key) {
        if (keyed)
            part.writer.putRecord(line, key);
        else
            part.writer.putRecord(line);
    }
    void addHead(std::string_view line, std::string_view key) {
        Part& part = parts[partOf(key)];
        put(part, line, key);
        ++part.headRecords;
        ++part.records;
    }
    void addLater(std::string_view line, std::string_view key, bool seen) {
        const std::size_t p = partOf(key);
        Part& part = parts[p];
        put(part, line, key);
        ++part.records;
        tags.putByte(static_cast<unsigned char>(p));
        ++tagged;
        if (seen) {
            ++part.seenLater;
            ++seenLater;
        }
    }
    // The head's records are in: the later ones follow.
    void endHead() {
        for (Part& part : parts) part.laterFrom = part.writer.end();
    }
};

// Where the levels' files go and how much memory their buffers may take.
struct LevelFiles {
    platform::FileSystem& files;
    std::string folder;
    WriteBehind& writes;
    std::size_t ioBytes;  // for the buffers of all files in use at once

    bool keyed = false;  // records with keys

    // A level of `parts` parts, each with its file and writer, and its tag file.
    std::unique_ptr<Level> make(unsigned depth, std::size_t parts) const;
    // The level's records and tags are complete; its bits get a file.
    void endRecords(Level& level) const;
    // The buffer of each of `readers` readers sharing `share` of the I/O bytes.
    std::size_t readBuffer(std::size_t share, std::size_t readers) const;
};

}  // namespace dedup::detail::spill
