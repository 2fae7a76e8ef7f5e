#include "dedup/Spill.h"

#include "dedup/AssembledResult.h"
#include "dedup/DistinctLines.h"
#include "dedup/TempFile.h"
#include "dedup/UnitScan.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace dedup::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Records handled between two looks at the clock.
constexpr std::size_t kBatch = 1024;
// Lines of the head moved into its files between two looks at the clock.
constexpr std::size_t kHeadPieceLines = 4096;
// The most parts of the input (each has two files open until it is deduplicated), and of one
// split.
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
constexpr std::size_t kLeastBuffer = 4096;
// The phases' piece of work between two looks at whether the run was dropped.
constexpr auto kWorkSlice = std::chrono::milliseconds(20);
constexpr std::size_t kMostBuffer = std::size_t(1) << 20;

std::uint64_t seedFor(unsigned depth) {
    return 0x9E3779B97F4A7C15ull * (depth + 1);
}

bool passed(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

}  // namespace

struct Spill::Part {
    // Parts of the input only: the head's records, apart from the later ones, as the head is
    // drained while later lines come in.
    std::unique_ptr<SpillFile> headFile;
    SpillWriter headWriter;
    std::uint64_t headEnd = 0;
    // The first records of the part, which are all kept: those of the head file, or else the
    // first ones of `file`.
    std::uint64_t headRecords = 0;
    std::unique_ptr<SpillFile> file;
    SpillWriter writer;
    std::uint64_t fileEnd = 0;
    std::uint64_t records = 0;  // in both files
    // Its bits in the level's flag file, one for each record after the head ones.
    std::uint64_t flagsFrom = 0;
    std::uint64_t flagsTo = 0;
};

struct Spill::Level {
    unsigned depth = 0;  // picks the hash that parts the lines
    std::vector<Part> parts;
    // One byte for every record after the head ones, in order: its part.
    std::unique_ptr<SpillFile> tagFile;
    SpillWriter tags;
    std::uint64_t tagged = 0;
    std::unique_ptr<SpillFile> flagFile;
    SpillWriter flags;
    std::size_t done = 0;    // parts deduplicated
    std::uint64_t kept = 0;  // records after the head ones that are kept
    // A level that splits a part of the level before it: it reads that part, then joins the bits
    // of its own parts, in the order of the tags, into that part's bits.
    bool distributing = false;
    SpillReader sourceHead;
    SpillReader source;
    std::uint64_t sourceHeadRecords = 0;
    std::uint64_t sourceRead = 0;
    bool joining = false;
    SpillReader joinTags;
    std::vector<SpillReader> joinFlags;
    std::uint64_t joined = 0;
};

// Deduplicates one part: its head records first, then the later ones, each of which gets a bit.
class Spill::Dedup {
public:
    enum class Outcome { More, Done, Overflow };

    Dedup(Part& part, unsigned depth, std::uint64_t limit, SpillWriter& flags,
          std::size_t bufferBytes, const SpillWrites& writes)
        : part_(part), flags_(flags), writes_(writes), lines_(seedFor(depth), limit) {
        // Room for every record at once where the limit allows: a table that doubles late in a
        // large part takes long to rebuild.
        lines_.reserve(part.records);
        if (part.headFile) head_ = SpillReader(part.headFile->fd(), 0, part.headEnd, bufferBytes);
        main_ = SpillReader(part.file->fd(), 0, part.fileEnd, bufferBytes);
        part.flagsFrom = flags.end();
    }

    Outcome run(Clock::time_point deadline) {
        std::string_view batch[kBatch];
        bool isNew[kBatch];
        do {
            std::size_t n = head_.atEnd() ? 0 : head_.records(batch, kBatch);
            if (!n) n = main_.records(batch, kBatch);
            if (!n) {
                flags_.padBits();
                part_.flagsTo = flags_.end();
                return Outcome::Done;
            }
            if (!lines_.insertBatch(batch, n, isNew)) return Outcome::Overflow;
            for (std::size_t i = 0; i < n; ++i, ++index_) {
                if (index_ < part_.headRecords) continue;
                flags_.putBit(isNew[i]);
                kept_ += isNew[i];
            }
        } while (!passed(deadline) && !writes_.behind());
        return Outcome::More;
    }

    std::uint64_t kept() const { return kept_; }
    std::uint64_t held() const { return lines_.size(); }

private:
    Part& part_;
    SpillWriter& flags_;
    const SpillWrites& writes_;
    DistinctLines lines_;
    SpillReader head_;
    SpillReader main_;
    std::uint64_t index_ = 0;
    std::uint64_t kept_ = 0;
};

struct Spill::Assembly {
    SpillReader tags;
    std::vector<SpillReader> records;
    std::vector<SpillReader> flags;
    std::uint64_t done = 0;
};

Spill::Spill(const Settings& settings, ResultBytes head)
    : Spill(settings, std::move(head), StartedResult{}) {}

Spill::Spill(const Settings& settings, ResultBytes head, StartedResult started)
    : folder_(settings.folder),
      form_(settings.form),
      lineBreak_(lineBreakBytes(settings.form)),
      head_(std::move(head)) {
    ioBytes_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        settings.budget / 16, std::uint64_t(256) << 10, kMostBuffer * 16));
    // The buffers, as much again on its way to the disk, and as much written and kept for reuse.
    limit_ = std::clamp<std::uint64_t>(
        settings.budget > 3 * ioBytes_ ? settings.budget - 3 * ioBytes_ : 0, kLeastPartLimit,
        kMostPartLimit);
    try {
        writes_ = std::make_unique<SpillWrites>(ioBytes_);
    } catch (const std::system_error&) {
        throw SpillError("cannot start the thread that writes the files");
    }
    headLines_ = head_.lines;

    const std::size_t resultBuffer = std::min(kMostBuffer, ioBytes_ / 4);
    if (started.file) {
        result_ = std::move(started.file);
        startedWrites_ = std::move(started.writes);
        headWritten_ = std::min(started.headBytes, head_.bytes);
        resultWriter_ = SpillWriter(result_->fd(), byteOrderMarkBytes(form_).size() + headWritten_,
                                    resultBuffer, writes_.get());
        resultWriter_.startWritebackAsItGoes();
    } else {
        result_ = std::make_unique<TempFile>();
        if (!result_->createIn(folder_, true)) throw SpillError("cannot create the result file");
        resultWriter_ = SpillWriter(result_->fd(), 0, resultBuffer, writes_.get());
        resultWriter_.startWritebackAsItGoes();
        resultWriter_.put(byteOrderMarkBytes(form_));
    }

    // The parts are planned for the head and the rest of the input, every line taken as
    // distinct; a part that still turns out too large is split later.
    const std::uint64_t lineBytes =
        std::max<std::uint64_t>(1, head_.bytes / std::max<std::uint64_t>(1, head_.lines));
    const std::uint64_t records = head_.lines + settings.inputLeft / lineBytes;
    levels_.push_back(
        makeLevel(0, partsFor(head_.bytes + settings.inputLeft, records, kMostParts), true));
    plan_.inputParts = levels_.front()->parts.size();
}

Spill::~Spill() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    // The result's name goes at once. Memory and the disk space of the files come back page by
    // page, which can take a good part of a second: an abort does not wait for that.
    if (result_) result_->removeName();
    releaseInBackground(std::move(dedup_), std::move(assembly_), std::move(levels_),
                        std::move(head_), std::move(result_), std::move(resultFlush_),
                        std::move(resultWriter_), std::move(writes_), std::move(startedWrites_));
}

std::size_t Spill::partsFor(std::uint64_t bytes, std::uint64_t records, std::size_t most) const {
    const double need = (double(bytes) + double(kPartBytesPerRecord) * double(records)) * 1.15;
    const double parts = need / double(limit_);
    if (parts >= double(most)) return most;
    return std::max<std::size_t>(1, static_cast<std::size_t>(parts) + 1);
}

std::unique_ptr<Spill::Level> Spill::makeLevel(unsigned depth, std::size_t parts,
                                               bool headFiles) const {
    auto level = std::make_unique<Level>();
    level->depth = depth;
    level->parts.resize(parts);
    const std::size_t writers = headFiles ? 2 * parts : parts;
    const std::size_t buffer =
        std::clamp<std::size_t>(ioBytes_ / 2 / writers, kLeastBuffer, kMostBuffer);
    for (Part& part : level->parts) {
        if (headFiles) {
            part.headFile = std::make_unique<SpillFile>(folder_);
            part.headWriter = SpillWriter(part.headFile->fd(), 0, buffer, writes_.get());
        }
        part.file = std::make_unique<SpillFile>(folder_);
        part.writer = SpillWriter(part.file->fd(), 0, buffer, writes_.get());
    }
    level->tagFile = std::make_unique<SpillFile>(folder_);
    level->tags =
        SpillWriter(level->tagFile->fd(), 0, std::min(kMostBuffer, ioBytes_ / 8), writes_.get());
    return level;
}

std::size_t Spill::partOf(std::string_view line, const Level& level) const {
    const std::uint64_t h = XXH3_64bits_withSeed(line.data(), line.size(), seedFor(level.depth));
    return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * level.parts.size()) >> 64);
}

void Spill::addToTop(std::string_view line) {
    Level& top = *levels_.front();
    const std::size_t p = partOf(line, top);
    Part& part = top.parts[p];
    part.writer.putRecord(line);
    ++part.records;
    top.tags.putByte(static_cast<unsigned char>(p));
    ++top.tagged;
}

void Spill::add(std::string_view line) {
    addToTop(line);
}

void Spill::add(const std::string_view* lines, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) addToTop(lines[i]);
}

// The head's bytes in order, but for those the file holds already.
void Spill::putHead(const char* bytes, std::size_t n) {
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(headWritten_, n));
    headWritten_ -= skip;
    if (n > skip) resultWriter_.put(bytes + skip, n - skip);
}

bool Spill::drainHead(Clock::time_point deadline) {
    if (headDrained_) return true;
    Level& top = *levels_.front();
    const bool units = unitBytes(form_) == 2;
    const Unit lf = form_ == TextForm::Utf16Be ? Unit{0, '\n'} : Unit{'\n', 0};
    const std::size_t breakSize = lineBreak_.size();
    while (headChunk_ < head_.chunks.size()) {
        Chunk& chunk = head_.chunks[headChunk_];
        const char* const begin = chunk.block.data();
        const char* p = begin + headPos_;
        const char* const end = begin + chunk.used;
        // A chunk can be large (the filter on several threads keeps its lines in large blocks),
        // so the deadline is also looked at within one, after every piece of this many lines.
        std::size_t inPiece = 0;
        const char* pieceStart = p;
        while (p != end) {
            // Every kept line is followed by the whole line break, whose LF is the first one.
            const char* lfAt = units ? findAnyUnit(p, end, lf)
                                     : static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* const next = lfAt ? lfAt + unitBytes(form_) : nullptr;
            if (!next || std::size_t(next - p) < breakSize)
                throw SpillError("a kept line without its line break");
            const std::string_view line(p, std::size_t(next - p) - breakSize);
            Part& part = top.parts[partOf(line, top)];
            part.headWriter.putRecord(line);
            ++part.headRecords;
            ++part.records;
            p = next;
            if (++inPiece == kHeadPieceLines && p != end) {
                // The kept lines are the result's first lines, in the result's bytes already.
                putHead(pieceStart, std::size_t(p - pieceStart));
                pieceStart = p;
                inPiece = 0;
                if (late(deadline)) {
                    headPos_ = std::size_t(p - begin);
                    return false;
                }
            }
        }
        putHead(pieceStart, std::size_t(end - pieceStart));
        chunk.block = Block();
        chunk.used = 0;
        headPos_ = 0;
        ++headChunk_;
        if (headChunk_ < head_.chunks.size() && late(deadline)) return false;
    }
    for (Part& part : top.parts) {
        part.headWriter.flush();
        part.headEnd = part.headWriter.end();
        part.headWriter = SpillWriter();
    }
    head_ = ResultBytes{};
    headDrained_ = true;
    return true;
}

// The level's parts and tags are complete; its bits get a file.
void Spill::endRecords(Level& level) {
    for (Part& part : level.parts) {
        part.writer.flush();
        part.fileEnd = part.writer.end();
        part.writer = SpillWriter();
    }
    level.tags.flush();
    level.tags = SpillWriter();
    level.flagFile = std::make_unique<SpillFile>(folder_);
    level.flags =
        SpillWriter(level.flagFile->fd(), 0, std::min(kMostBuffer, ioBytes_ / 8), writes_.get());
}

void Spill::endInput() {
    endRecords(*levels_.front());
    phase_ = Phase::Deduplicating;
}

std::uint64_t Spill::keptLines() const {
    return headLines_ + (levels_.empty() ? laterKept_ : levels_.front()->kept);
}

bool Spill::late(Clock::time_point deadline) const {
    return passed(deadline) || writes_->behind();
}

void Spill::abandon() {
    worker_.request_stop();
    // The worker touches only the result's descriptor, never its name.
    if (result_) result_->removeName();
}

void Spill::startWorker() {
    try {
        worker_ = std::jthread([this](std::stop_token stop) {
            std::exception_ptr failure;
            try {
                for (;;) {
                    if (beforeEachPiece_) beforeEachPiece_(phase_);
                    if (stop.stop_requested() || work(Clock::now() + kWorkSlice)) break;
                }
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(workMutex_);
            workEnded_ = true;
            workFailure_ = failure;
            workChanged_.notify_all();
        });
    } catch (const std::system_error&) {
        throw SpillError("cannot start the thread of the phases after the input");
    }
}

bool Spill::step(Clock::time_point deadline) {
    if (phase_ == Phase::Spilling) return false;
    if (!worker_.joinable()) startWorker();
    {
        std::unique_lock lock(workMutex_);
        const auto ended = [this] { return workEnded_; };
        if (deadline == Clock::time_point::max())
            workChanged_.wait(lock, ended);
        else if (!workChanged_.wait_until(lock, deadline, ended))
            return false;
    }
    worker_.join();
    worker_ = std::jthread();
    workEnded_ = false;
    if (workFailure_) std::rethrow_exception(std::exchange(workFailure_, nullptr));
    return phase_ == Phase::Done;
}

bool Spill::work(Clock::time_point deadline) {
    for (;;) {
        // What a phase reads back was written on the writes' thread: all of it must be there.
        if (phase_ != Phase::Spilling && phase_ != Phase::Done && !writes_->wait(deadline, true))
            return false;
        switch (phase_) {
            case Phase::Spilling:
                return false;
            // Each phase begins with a piece of its own.
            case Phase::Deduplicating:
                if (!deduplicate(deadline)) return false;
                startAssembly();
                phase_ = Phase::Assembling;
                return false;
            case Phase::Assembling:
                if (!assemble(deadline)) return false;
                phase_ = Phase::Flushing;
                return false;
            case Phase::Flushing:
                if (!flush(deadline)) return false;
                phase_ = Phase::Done;
                return true;
            case Phase::Done:
                return true;
        }
        if (late(deadline)) return false;
    }
}

bool Spill::deduplicate(Clock::time_point deadline) {
    const std::size_t readBuffer = std::clamp<std::size_t>(ioBytes_ / 4, kLeastBuffer, kMostBuffer);
    for (;;) {
        // A split's parts, and the bits a join reads, are read back as soon as they are written.
        if (!writes_->wait(deadline, true)) return false;
        Level& level = *levels_.back();
        if (level.distributing) {
            if (!distribute(level, deadline)) return false;
        } else if (level.done < level.parts.size()) {
            Part& part = level.parts[level.done];
            if (!dedup_)
                dedup_ = std::make_unique<Dedup>(part, level.depth, limit_, level.flags, readBuffer,
                                                 *writes_);
            switch (dedup_->run(deadline)) {
                case Dedup::Outcome::More:
                    return false;
                case Dedup::Outcome::Overflow: {
                    const bool splits = dedup_->held() > 1 && level.depth + 1 < kMostDepth;
                    releaseInBackground(std::move(dedup_));
                    level.flags.rewind(part.flagsFrom);
                    if (splits) {
                        split();
                    } else {
                        ++plan_.unbounded;
                        dedup_ = std::make_unique<Dedup>(part, level.depth, 0, level.flags,
                                                         readBuffer, *writes_);
                    }
                    break;
                }
                case Dedup::Outcome::Done:
                    level.kept += dedup_->kept();
                    releaseInBackground(std::move(dedup_));
                    finishPart(level, part);
                    break;
            }
        } else if (levels_.size() == 1) {
            level.flags.flush();
            level.flags = SpillWriter();
            return true;
        } else if (!join(deadline)) {
            return false;
        }
        if (late(deadline)) return false;
    }
}

void Spill::finishPart(Level& level, Part& part) {
    // The assembly reads the later records of the input's parts; nothing else is read again.
    // Closing a file gives back its disk space, which a file system that discards freed blocks
    // does before close returns: tens of milliseconds for a large part.
    if (part.headFile) releaseInBackground(std::move(part.headFile));
    if (&level != levels_.front().get()) releaseInBackground(std::move(part.file));
    ++level.done;
}

void Spill::split() {
    Level& level = *levels_.back();
    Part& part = level.parts[level.done];
    const std::size_t parts = std::max<std::size_t>(
        2, partsFor(part.headEnd + part.fileEnd, part.records, kMostSplitParts));
    auto sub = makeLevel(level.depth + 1, parts, false);
    const std::size_t buffer = std::clamp<std::size_t>(ioBytes_ / 4, kLeastBuffer, kMostBuffer);
    sub->distributing = true;
    if (part.headFile) sub->sourceHead = SpillReader(part.headFile->fd(), 0, part.headEnd, buffer);
    sub->source = SpillReader(part.file->fd(), 0, part.fileEnd, buffer);
    sub->sourceHeadRecords = part.headRecords;
    ++plan_.splits;
    plan_.deepest = std::max(plan_.deepest, sub->depth);
    levels_.push_back(std::move(sub));
}

bool Spill::distribute(Level& level, Clock::time_point deadline) {
    std::string_view batch[kBatch];
    do {
        std::size_t n = level.sourceHead.atEnd() ? 0 : level.sourceHead.records(batch, kBatch);
        if (!n) n = level.source.records(batch, kBatch);
        if (!n) {
            endRecords(level);
            level.sourceHead = SpillReader();
            level.source = SpillReader();
            level.distributing = false;
            return true;
        }
        for (std::size_t i = 0; i < n; ++i, ++level.sourceRead) {
            const std::size_t p = partOf(batch[i], level);
            Part& part = level.parts[p];
            part.writer.putRecord(batch[i]);
            ++part.records;
            if (level.sourceRead < level.sourceHeadRecords) {
                ++part.headRecords;
            } else {
                level.tags.putByte(static_cast<unsigned char>(p));
                ++level.tagged;
            }
        }
    } while (!late(deadline));
    return false;
}

bool Spill::join(Clock::time_point deadline) {
    Level& sub = *levels_.back();
    Level& parent = *levels_[levels_.size() - 2];
    Part& part = parent.parts[parent.done];
    if (!sub.joining) {
        sub.flags.flush();
        sub.flags = SpillWriter();
        const std::size_t buffer = std::clamp<std::size_t>(ioBytes_ / 4 / (sub.parts.size() + 1),
                                                           kLeastBuffer, kMostBuffer);
        sub.joinTags = SpillReader(sub.tagFile->fd(), 0, sub.tagged, buffer);
        for (const Part& p : sub.parts)
            sub.joinFlags.emplace_back(sub.flagFile->fd(), p.flagsFrom, p.flagsTo, buffer);
        sub.joining = true;
        // The last of the bits were only just handed to the writes.
        if (!writes_->wait(deadline, true)) return false;
    }
    while (sub.joined < sub.tagged) {
        const std::uint64_t stop = std::min(sub.tagged, sub.joined + 16 * kBatch);
        for (; sub.joined < stop; ++sub.joined)
            parent.flags.putBit(sub.joinFlags[sub.joinTags.byte()].bit());
        if (sub.joined < sub.tagged && late(deadline)) return false;
    }
    parent.flags.padBits();
    part.flagsTo = parent.flags.end();
    parent.kept += sub.kept;
    releaseInBackground(std::move(levels_.back()));
    levels_.pop_back();
    finishPart(parent, part);
    return true;
}

void Spill::startAssembly() {
    Level& top = *levels_.front();
    assembly_ = std::make_unique<Assembly>();
    const std::size_t buffer = std::clamp<std::size_t>(ioBytes_ / 2 / (2 * top.parts.size() + 1),
                                                       kLeastBuffer, kMostBuffer);
    assembly_->tags = SpillReader(top.tagFile->fd(), 0, top.tagged, buffer);
    for (const Part& part : top.parts) {
        assembly_->records.emplace_back(part.file->fd(), 0, part.fileEnd, buffer);
        assembly_->flags.emplace_back(top.flagFile->fd(), part.flagsFrom, part.flagsTo, buffer);
    }
}

bool Spill::assemble(Clock::time_point deadline) {
    Level& top = *levels_.front();
    Assembly& a = *assembly_;
    while (a.done < top.tagged) {
        const std::uint64_t stop = std::min(top.tagged, a.done + 4 * kBatch);
        for (; a.done < stop; ++a.done) {
            const unsigned char p = a.tags.byte();
            const std::string_view line = a.records[p].record();
            if (!a.flags[p].bit()) continue;
            resultWriter_.put(line);
            resultWriter_.put(lineBreak_);
        }
        if (a.done < top.tagged && late(deadline)) return false;
    }
    resultWriter_.flush();
    resultSize_ = resultWriter_.end();
    resultWriter_ = SpillWriter();
    laterKept_ = top.kept;
    // Every working file goes now; only the result is left.
    releaseInBackground(std::move(assembly_), std::move(levels_));
    assembly_.reset();
    levels_.clear();
    return true;
}

bool Spill::flush(Clock::time_point deadline) {
    // The result's pieces went to disk as they were written; what is left is the wait for the
    // disk, in the background.
    if (startedWrites_ && !startedWrites_->wait(deadline, true)) return false;
    return resultFlush_.wait(*result_, deadline);
}

std::unique_ptr<AssembledResult> Spill::takeResult() {
    return std::make_unique<AssembledResult>(
        std::move(result_), resultFlush_.takeReadFd().release(), resultSize_, keptLines());
}

}  // namespace dedup::detail
