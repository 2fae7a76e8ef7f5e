/*
 * Reads one part's records in batches and writes a bit for each later record, telling whether its
 * line or key is new to the part. Head records go in first, so later repeats of them are found.
 */
#include "dedup/detail/spill/PartDedup.h"

#include "dedup/detail/RunStop.h"

#include <string_view>

namespace dedup::detail::spill {

PartDedup::PartDedup(Part& part, unsigned depth, std::uint64_t limit, BufferedWriter& flags,
                     std::size_t bufferBytes, bool keyed)
    : part_(part),
      flags_(flags),
      lines_(seedFor(depth), limit),
      records_(part.file, 0, part.fileEnd, bufferBytes),
      keyed_(keyed) {
    // Room for every record at once where the limit allows: a table that doubles late in a large
    // part takes long to rebuild.
    lines_.reserve(part.records);
    // Each part's bits start at a byte offset, which holds because the run before it pads its last
    // byte.
    part.flagsFrom = flags.end();
}

PartDedup::Outcome PartDedup::run(const std::stop_token& stop) {
    std::string_view batch[kBatch];
    bool isNew[kBatch];
    std::uint64_t index = 0;
    const std::uint64_t firstKept = part_.headRecords + part_.seenLater;
    for (;;) {
        stopPoint(stop);
        const std::size_t n = records_.records(batch, kBatch);
        if (!n) {
            flags_.padBits();
            part_.flagsTo = flags_.end();
            return Outcome::Done;
        }
        if (keyed_)
            for (std::size_t i = 0; i < n; ++i) batch[i] = keyedRecord(batch[i]).key;
        // On overflow, bits of earlier batches are already written and flagsTo stays unset.
        if (!lines_.insertBatch(batch, n, isNew)) return Outcome::Overflow;
        for (std::size_t i = 0; i < n; ++i, ++index) {
            // With 3 head records and 2 seen ones, records 0 to 2 get no bit, 3 and 4 get one
            // uncounted, and counting starts at 5.
            if (index < part_.headRecords) continue;
            flags_.putBit(isNew[i]);
            if (index >= firstKept) kept_ += isNew[i];
        }
    }
}

}  // namespace dedup::detail::spill
