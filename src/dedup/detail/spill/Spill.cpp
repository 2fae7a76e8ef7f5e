#include "dedup/detail/spill/Spill.h"

#include "dedup/detail/LineForms.h"
#include "dedup/detail/RemovedLines.h"
#include "dedup/detail/ResultSink.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/spill/PartDedup.h"

#include <algorithm>
#include <utility>

namespace dedup::detail::spill {
namespace {

// The most parts of the input (each has a file open until it is deduplicated), and of one split.
constexpr std::size_t kMostParts = 128;
constexpr std::size_t kMostSplitParts = 16;
// No split past this depth: a part that still does not fit holds a few lines longer than the
// budget, which no split can part.
constexpr unsigned kMostDepth = 6;
// What one part may use whatever the budget.
constexpr std::uint64_t kLeastPartLimit = std::uint64_t(64) << 10;
constexpr std::uint64_t kMostPartLimit = std::uint64_t(48) << 30;
// What a record costs a part besides its bytes: its length, and its slot while the table
// doubles. Every record is counted as distinct, so a part is planned for the worst case.
constexpr std::uint64_t kPartBytesPerRecord = 4 + 32;

}  // namespace

std::size_t Spill::ioBytesFor(std::uint64_t budget) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(budget / 16, std::uint64_t(256) << 10, kMostBuffer * 16));
}

Spill::Spill(const Settings& settings, ResultBytes head, ResultBytes seen)
    : rules_(settings.rules),
      break_(settings.rules.lineBreak()),
      removed_(settings.removed),
      stop_(settings.stop),
      ioBytes_(ioBytesFor(settings.budget)),
      // The buffers, as much again on its way to the disk, and as much written and kept for
      // reuse.
      limit_(std::clamp<std::uint64_t>(
          settings.budget > 3 * ioBytes_ ? settings.budget - 3 * ioBytes_ : 0, kLeastPartLimit,
          kMostPartLimit)),
      files_{*settings.files, settings.folder, *settings.writes, ioBytes_, settings.rules.keyed()} {
    if (rules_.keyed()) key_.emplace(rules_.key, rules_.form, *rules_.decoder);
    headLines_ = head.lines;
    // The parts are planned for the head and the rest of the input, every line taken as
    // distinct; a part that still turns out too large is split later.
    const std::uint64_t heldLines = head.lines + seen.lines;
    const std::uint64_t heldBytes = head.bytes + seen.bytes;
    const std::uint64_t lineBytes =
        std::max<std::uint64_t>(1, heldBytes / std::max<std::uint64_t>(1, heldLines));
    const std::uint64_t records = heldLines + settings.inputLeft / lineBytes;
    levels_.push_back(
        files_.make(0, partsFor(heldBytes + settings.inputLeft, records, kMostParts)));
    plan_.inputParts = levels_.front()->parts.size();
    addHead(seen);
    addHead(head);
    levels_.front()->endHead();
}

std::size_t Spill::partsFor(std::uint64_t bytes, std::uint64_t records, std::size_t most) const {
    const double need = (double(bytes) + double(kPartBytesPerRecord) * double(records)) * 1.15;
    const double parts = need / double(limit_);
    if (parts >= double(most)) return most;
    return std::max<std::size_t>(1, static_cast<std::size_t>(parts) + 1);
}

// Every kept line of the head is followed by the whole line break, whose LF is the first one.
void Spill::addHead(ResultBytes& head) {
    Level& top = *levels_.front();
    const std::size_t breakSize = break_.size;
    withLines(rules_.form, [&](auto lines) {
        using Lines = decltype(lines);
        for (Chunk& chunk : head.chunks) {
            stopPoint(stop_);
            const char* p = chunk.block.data();
            const char* const end = p + chunk.used;
            while (p != end) {
                const char* lf = Lines::findLf(p, end);
                const char* const next = lf ? lf + Lines::kUnit : nullptr;
                if (!next || std::size_t(next - p) < breakSize)
                    throw platform::FileError("a kept line without its line break");
                const std::string_view line(p, std::size_t(next - p) - breakSize);
                top.addHead(line, keyOf(line));
                p = next;
            }
            // Given back as soon as its lines are in the parts.
            chunk.block = Block();
            chunk.used = 0;
        }
    });
}

void Spill::finish(ResultSink& sink, const std::function<void()>& progress) {
    files_.endRecords(*levels_.front());
    phase_ = Phase::Deduplicating;
    progress();
    deduplicate(progress);
    phase_ = Phase::Assembling;
    progress();
    assemble(sink);
    progress();
}

void Spill::deduplicate(const std::function<void()>& progress) {
    const std::size_t buffer = files_.readBuffer(ioBytes_ / 4, 1);
    for (;;) {
        stopPoint(stop_);
        // A phase reads back what the writer has written: all of it must be there.
        files_.writes.drain();
        Level& level = *levels_.back();
        if (level.done == level.parts.size()) {
            if (levels_.size() == 1) break;
            join();
            progress();
            continue;
        }
        Part& part = level.parts[level.done];
        const bool keyed = rules_.keyed();
        auto dedup =
            std::make_unique<PartDedup>(part, level.depth, limit_, level.flags, buffer, keyed);
        PartDedup::Outcome outcome = dedup->run(stop_);
        if (outcome == PartDedup::Outcome::Overflow) {
            const bool splits = dedup->held() > 1 && level.depth + 1 < kMostDepth;
            dedup.reset();
            level.flags.rewind(part.flagsFrom);
            if (splits) {
                split();
                continue;
            }
            ++plan_.unbounded;
            dedup = std::make_unique<PartDedup>(part, level.depth, 0, level.flags, buffer, keyed);
            outcome = dedup->run(stop_);
        }
        level.kept += dedup->kept();
        if (levels_.size() == 1) laterKept_ = level.kept;
        dedup.reset();
        // The assembly reads the later records of the input's parts; nothing else is read again.
        if (levels_.size() > 1) part.file.reset();
        ++level.done;
        progress();
    }
    Level& top = *levels_.front();
    top.flags.flush();
    top.flags = BufferedWriter();
}

void Spill::split() {
    Level& level = *levels_.back();
    const Part& part = level.parts[level.done];
    const std::size_t parts =
        std::max<std::size_t>(2, partsFor(part.fileEnd, part.records, kMostSplitParts));
    auto sub = files_.make(level.depth + 1, parts);
    ++plan_.splits;
    plan_.deepest = std::max(plan_.deepest, sub->depth);
    distribute(*sub, part);
    levels_.push_back(std::move(sub));
}

// The split's parts get the source part's records: its head records as their head, and the later
// ones with their tags.
void Spill::distribute(Level& level, const Part& source) {
    BufferedReader reader(source.file, 0, source.fileEnd, files_.readBuffer(ioBytes_ / 4, 1));
    std::string_view batch[kBatch];
    std::uint64_t read = 0;
    for (;;) {
        stopPoint(stop_);
        const std::size_t n = reader.records(batch, kBatch);
        if (!n) break;
        for (std::size_t i = 0; i < n; ++i, ++read) {
            const KeyedRecord r =
                level.keyed ? keyedRecord(batch[i]) : KeyedRecord{batch[i], batch[i]};
            if (read < source.headRecords)
                level.addHead(r.line, r.key);
            else
                level.addLater(r.line, r.key, read < source.headRecords + source.seenLater);
        }
    }
    files_.endRecords(level);
}

// The bits of the split's parts, in the order of its tags, are the bits of the part it split.
void Spill::join() {
    Level& sub = *levels_.back();
    Level& parent = *levels_[levels_.size() - 2];
    Part& part = parent.parts[parent.done];
    sub.flags.flush();
    sub.flags = BufferedWriter();
    files_.writes.drain();
    const std::size_t buffer = files_.readBuffer(ioBytes_ / 4, sub.parts.size() + 1);
    BufferedReader tags(sub.tagFile, 0, sub.tagged, buffer);
    std::vector<BufferedReader> flags;
    for (const Part& p : sub.parts)
        flags.emplace_back(sub.flagFile, p.flagsFrom, p.flagsTo, buffer);
    for (std::uint64_t joined = 0; joined < sub.tagged;) {
        stopPoint(stop_);
        const std::uint64_t stop = std::min(sub.tagged, joined + 16 * kBatch);
        for (; joined < stop; ++joined) parent.flags.putBit(flags[tags.byte()].bit());
    }
    parent.flags.padBits();
    part.flagsTo = parent.flags.end();
    parent.kept += sub.kept;
    if (levels_.size() == 2) laterKept_ = parent.kept;
    levels_.pop_back();
    if (levels_.size() > 1) part.file.reset();
    ++parent.done;
}

// Walks the tags of the input's later lines and appends every kept one, in input order.
void Spill::assemble(ResultSink& sink) {
    files_.writes.drain();
    Level& top = *levels_.front();
    const std::size_t readers = 2 * top.parts.size() + 1;
    const std::size_t buffer = files_.readBuffer(ioBytes_ / 2, readers);
    BufferedReader tags(top.tagFile, 0, top.tagged, buffer);
    std::vector<BufferedReader> records, flags;
    for (const Part& part : top.parts) {
        records.emplace_back(part.file, part.laterFrom, part.fileEnd, buffer);
        flags.emplace_back(top.flagFile, part.flagsFrom, part.flagsTo, buffer);
    }
    // A stream's failures are the run's own to tell, not the writer's.
    BufferedWriter out = sink.appender(std::min(kMostBuffer, ioBytes_ / 4),
                                       sink.isStream() ? nullptr : &files_.writes);
    const std::string_view lineBreak(break_.bytes, break_.size);
    for (std::uint64_t done = 0; done < top.tagged;) {
        stopPoint(stop_);
        const std::uint64_t stop = std::min(top.tagged, done + 4 * kBatch);
        for (; done < stop; ++done) {
            const unsigned char p = tags.byte();
            const std::string_view record = records[p].record();
            const std::string_view line = top.keyed ? keyedRecord(record).line : record;
            const bool kept = flags[p].bit();
            // The exclude lists' lines are neither the result's nor removed.
            if (done < top.seenLater) continue;
            if (kept) {
                out.put(line);
                out.put(lineBreak);
            } else if (removed_) {
                removed_->add(line);
            }
        }
    }
    sink.endAppend(out);
    files_.writes.drain();
    laterKept_ = top.kept;
    // Every work file goes now; only the result is left.
    records.clear();
    flags.clear();
    levels_.clear();
}

}  // namespace dedup::detail::spill
