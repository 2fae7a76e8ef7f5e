#include "dedup/detail/SinglePass.h"

#include "dedup/MemoryBudget.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/spill/Spill.h"

#include <utility>

namespace dedup::detail {

using Status = LineFilter::Status;

SinglePass::SinglePass(const LineRules& rules, std::uint64_t budget, RemovedLines* removed,
                       std::stop_token stop)
    : rules_(rules),
      limit_(rules.form, *rules.counter),
      budget_(budget),
      removed_(removed),
      stop_(std::move(stop)),
      removing_(removed) {
    store_.setLineBreak(rules.lineBreak());
    if (rules.keyed()) key_.emplace(rules.key, rules.form, *rules.decoder);
}

void SinglePass::goOnOutOfCore(const Counts& counts, spill::Spill& spill) {
    counts_ = counts;
    seenNonEmpty_ = true;
    seenEnded_ = true;
    spill_ = &spill;
}

void SinglePass::spillIfOverBudget(const Hooks& hooks) {
    if (store_.budgetBytes(kBudgetBytesPerKeptLine) <= budget_) return;
    // Within the exclude lists every line held so far is theirs.
    if (seenOnly_) store_.endSeen();
    const std::uint64_t left = source_->reader->left() + laterBytes_;
    ResultBytes head = store_.take();
    spill_ = &hooks.spillOver(std::move(head), store_.takeSeen(), left);
}

void SinglePass::flushBatch(const Hooks& hooks) {
    if (!batched_) return;
    const std::string_view* keys = key_ ? keys_.keys() : batch_;
    if (spill_) {
        spill_->add(batch_, keys, batched_, seenOnly_);
    } else {
        counting_->keptLines += key_ ? store_.insertBatch(batch_, keys, batched_, removing_)
                                     : store_.insertBatch(batch_, batched_, removing_);
        spillIfOverBudget(hooks);
    }
    batched_ = 0;
    keys_.clear();
}

// True when the unfinished line already holds more characters than any line may.
bool SinglePass::pendingTooLong() {
    if (pending_.size() <= limit_.unfinishedBytesToCount()) return false;
    // Count again only after the line has doubled, so a long line costs linear time.
    if (pendingCountedAt_ && pending_.size() < 2 * pendingCountedAt_) return false;
    pendingCountedAt_ = pending_.size();
    return limit_.unfinishedTooLong(pending_);
}

// False when the line ends the run (it is too long). A line that does not stay where it is until
// the batch is looked up is handled at once (`inBlock` false).
template <bool Keyed>
bool SinglePass::handleLine(std::string_view line, bool inBlock, const Hooks& hooks) {
    Counts& counts = *counting_;
    ++counts.linesRead;
    if (line.empty()) {
        ++counts.countedLines;
        ++counts.emptyLines;
        return true;
    }
    if (limit_.tooLong(line)) return false;
    if constexpr (Keyed) {
        if (!inBlock) return handleKeyedAtOnce(line, hooks);
        const std::string_view key = key_->key(line);
        if (key.empty()) {
            // Blank once trimmed.
            ++counts.countedLines;
            ++counts.emptyLines;
            return true;
        }
        keys_.add(line, key);
    }
    if (seenNonEmpty_)
        ++counts.countedLines;
    else
        seenNonEmpty_ = true;
    if (inBlock) {
        batch_[batched_++] = line;
        if (batched_ == LineStore::kBatch) {
            flushBatch(hooks);
            // The counts are those of every line so far: a state to tell.
            hooks.publish();
        }
        return true;
    }
    flushBatch(hooks);
    if (spill_) {
        spill_->add(&line, &line, 1, seenOnly_);
    } else if (store_.insertBatch(&line, 1, removing_)) {
        ++counts.keptLines;
        spillIfOverBudget(hooks);
    }
    return true;
}

// A line with a key that does not stay where it is: the batch's lookups come first, as they make
// keys of kept lines, and its key is copied, as its own lookup does too.
bool SinglePass::handleKeyedAtOnce(std::string_view line, const Hooks& hooks) {
    Counts& counts = *counting_;
    flushBatch(hooks);
    const std::string key(key_->key(line));
    if (key.empty()) {
        ++counts.countedLines;
        ++counts.emptyLines;
        return true;
    }
    if (seenNonEmpty_)
        ++counts.countedLines;
    else
        seenNonEmpty_ = true;
    const std::string_view keyView = key;
    if (spill_) {
        spill_->add(&line, &keyView, 1, seenOnly_);
    } else if (store_.insertBatch(&line, &keyView, 1, removing_)) {
        ++counts.keptLines;
        spillIfOverBudget(hooks);
    }
    return true;
}

// Every line before a too-long one counts as kept once it is; the run goes no further, so not
// out of core either.
Status SinglePass::tooLong() {
    if (batched_ && !spill_)
        counting_->keptLines += key_ ? store_.insertBatch(batch_, keys_.keys(), batched_, removing_)
                                     : store_.insertBatch(batch_, batched_, removing_);
    batched_ = 0;
    keys_.clear();
    return Status::LineTooLong;
}

void SinglePass::endSeen() {
    if (!hadSeen_ || seenEnded_) return;
    if (!spill_) store_.endSeen();
    seenEnded_ = true;
    seenOnly_ = false;
    counting_ = &counts_;
    removing_ = removed_;
    // The exclude lists' lines are no input lines.
    seenNonEmpty_ = false;
}

Status SinglePass::run(const Source* sources, std::size_t n, const Hooks& hooks) {
    for (std::size_t i = 0; i < n; ++i) {
        const Source& s = sources[i];
        if (!s.seenOnly) endSeen();
        if (s.seenOnly) {
            seenOnly_ = true;
            hadSeen_ = true;
            counting_ = &ignored_;
            removing_ = nullptr;
        }
        source_ = &s;
        laterBytes_ = s.laterBytes;
        if (!s.reader->formRead()) s.reader->readForm();
        const Status status = withLines(rules_.form, rules_.loneCr, [&](auto lines) {
            return key_ ? read<decltype(lines), true>(s, hooks)
                        : read<decltype(lines), false>(s, hooks);
        });
        if (status != Status::Finished) {
            failed_ = s.index;
            return status;
        }
        s.reader->release();
    }
    return Status::Finished;
}

template <typename Lines, bool Keyed>
Status SinglePass::read(const Source& source, const Hooks& hooks) {
    constexpr std::size_t kUnit = Lines::kUnit;
    InputReader& reader = *source.reader;
    crEnded_ = false;
    for (;;) {
        if (reader.pos == reader.used()) {
            flushBatch(hooks);
            if (reader.atEnd()) {
                if (!pending_.empty()) {
                    // The last line has no line break; without the lone CR rule a CR at its end
                    // stays in it.
                    if (!handleLine<Keyed>(pending_, false, hooks)) return tooLong();
                    pending_.clear();
                    pendingCountedAt_ = 0;
                }
                return Status::Finished;
            }
            hooks.publish();
            stopPoint(stop_);
            if (hooks.beforeRead) hooks.beforeRead();
            const std::uint64_t before = reader.offset();
            reader.next();
            counting_->bytesRead += reader.offset() - before;
            if constexpr (Lines::kLoneCr) {
                if (crEnded_ && reader.pos < reader.used()) {
                    if (Lines::isLf(reader.data() + reader.pos)) reader.pos += kUnit;
                    crEnded_ = false;
                }
            }
            continue;
        }
        const char* from = reader.data() + reader.pos;
        const char* const end = reader.data() + reader.used();
        const char* at = Lines::findBreak(from, end);
        if (!at) {
            pending_.append(from, static_cast<std::size_t>(end - from));
            reader.pos = reader.used();
            if (pendingTooLong()) {
                ++counting_->linesRead;
                return tooLong();
            }
            continue;
        }
        std::string_view line(from, static_cast<std::size_t>(at - from));
        reader.pos += line.size() + kUnit;
        if constexpr (Lines::kLoneCr) {
            // CR LF is one break; a CR that ends what was read may still have its LF to come.
            if (Lines::isCr(at)) {
                if (at + kUnit == end)
                    crEnded_ = true;
                else if (Lines::isLf(at + kUnit))
                    reader.pos += kUnit;
            }
        }
        const bool inBlock = pending_.empty();
        if (!inBlock) {
            pending_.append(line);
            line = pending_;
        }
        if constexpr (!Lines::kLoneCr)
            if (Lines::endsWithCr(line.data(), line.size())) line.remove_suffix(kUnit);
        if (!handleLine<Keyed>(line, inBlock, hooks)) return tooLong();
        if (!inBlock) {
            pending_.clear();
            pendingCountedAt_ = 0;
        }
    }
}

}  // namespace dedup::detail
