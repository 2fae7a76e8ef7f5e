#include "dedup/detail/SinglePass.h"

#include "dedup/MemoryBudget.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/spill/Spill.h"

#include <utility>

namespace dedup::detail {

using Status = LineFilter::Status;

SinglePass::SinglePass(InputReader& reader, TextForm form, const platform::CharCounter& system,
                       std::uint64_t budget, std::stop_token stop)
    : reader_(reader), form_(form), limit_(form, system), budget_(budget), stop_(std::move(stop)) {
    store_.setLineBreak(lineBreakBytes(form));
}

void SinglePass::goOnOutOfCore(const Counts& counts, spill::Spill& spill) {
    counts_ = counts;
    seenNonEmpty_ = true;
    spill_ = &spill;
}

bool SinglePass::overBudget() const {
    return store_.bytes() + kBudgetBytesPerKeptLine * store_.size() > budget_;
}

void SinglePass::flushBatch(const Hooks& hooks) {
    if (!batched_) return;
    if (spill_) {
        spill_->add(batch_, batched_);
    } else {
        counts_.keptLines += store_.insertBatch(batch_, batched_);
        if (overBudget()) spill_ = &hooks.spillOver(store_.take(), reader_.left());
    }
    batched_ = 0;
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
bool SinglePass::handleLine(std::string_view line, bool inBlock, const Hooks& hooks) {
    ++counts_.linesRead;
    if (line.empty()) {
        ++counts_.countedLines;
        return true;
    }
    if (limit_.tooLong(line)) return false;
    if (seenNonEmpty_)
        ++counts_.countedLines;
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
        spill_->add(line);
    } else if (store_.insert(line)) {
        ++counts_.keptLines;
        if (overBudget()) spill_ = &hooks.spillOver(store_.take(), reader_.left());
    }
    return true;
}

Status SinglePass::run(const Hooks& hooks) {
    return withLines(form_, [&](auto lines) { return run<decltype(lines)>(hooks); });
}

template <typename Lines>
Status SinglePass::run(const Hooks& hooks) {
    // Every line before a too-long one counts as kept once it is; the run goes no further, so
    // not out of core either.
    const auto tooLong = [&] {
        if (batched_ && !spill_) counts_.keptLines += store_.insertBatch(batch_, batched_);
        batched_ = 0;
        return Status::LineTooLong;
    };
    for (;;) {
        if (reader_.pos == reader_.used()) {
            flushBatch(hooks);
            if (reader_.atEnd()) {
                if (!pending_.empty()) {
                    // The last line has no line break; a CR at its end stays in it.
                    if (!handleLine(pending_, false, hooks)) return tooLong();
                    pending_.clear();
                }
                if (spill_) return Status::Finished;
                return store_.size() ? Status::Finished : Status::NoKeptLine;
            }
            hooks.publish();
            stopPoint(stop_);
            reader_.next();
            continue;
        }
        const char* from = reader_.data() + reader_.pos;
        const std::size_t left = reader_.used() - reader_.pos;
        const char* lf = Lines::findLf(from, from + left);
        if (!lf) {
            pending_.append(from, left);
            reader_.pos = reader_.used();
            if (pendingTooLong()) {
                ++counts_.linesRead;
                return tooLong();
            }
            continue;
        }
        std::string_view line(from, static_cast<std::size_t>(lf - from));
        reader_.pos += line.size() + Lines::kUnit;
        const bool inBlock = pending_.empty();
        if (!inBlock) {
            pending_.append(line);
            line = pending_;
        }
        if (Lines::endsWithCr(line.data(), line.size())) line.remove_suffix(Lines::kUnit);
        if (!handleLine(line, inBlock, hooks)) return tooLong();
        if (!inBlock) {
            pending_.clear();
            pendingCountedAt_ = 0;
        }
    }
}

}  // namespace dedup::detail
