#include "dedup/detail/WorkingCopy.h"

#include "dedup/LineBreaks.h"
#include "dedup/TextForm.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/Unify.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace dedup::detail {
namespace {

// A CR (unit) at the end of a block waits for the next one: an LF there makes one break of the
// two. The input block keeps room for it in front.
constexpr std::size_t kCarryRoom = 2;

// Fills `to` with up to `n` bytes of the input; fewer only at its end.
std::size_t readWhole(platform::File& input, char* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t r = input.read(to + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

bool endsWithCr(TextForm form, std::string_view data) {
    if (unitBytes(form) == 1) return data.back() == '\r';
    const char* tail = data.data() + data.size() - 2;
    return form == TextForm::Utf16Le ? tail[0] == '\r' && tail[1] == 0
                                     : tail[0] == 0 && tail[1] == '\r';
}

}  // namespace

WorkingCopyOutcome writeWorkingCopy(platform::File& input,
                                    const std::optional<platform::FileState>& opened,
                                    const std::string& folder, platform::FileSystem& files,
                                    const std::shared_ptr<platform::HiddenNames>& names,
                                    WriteBehind& writes, const std::stop_token& stop,
                                    std::size_t blockBytes) try {
    const std::string target = folder + kWorkingCopyName;
    if (files.kindOf(target, platform::FileRole::WorkingCopy) == platform::PathKind::Directory)
        return WorkingCopyOutcome::Blocked;
    if (!opened || opened->size == 0) return WorkingCopyOutcome::Failed;
    const std::uint64_t size = opened->size;
    // Whole 16-bit units, and room for a byte-order mark in the first block; a file that fits
    // in one block is read in one (its end seen at once).
    blockBytes = std::max<std::size_t>(blockBytes, 4) & ~std::size_t(1);
    const std::size_t block = std::max<std::size_t>(
        std::min<std::uint64_t>(blockBytes, (size + 2) & ~std::uint64_t(1)), 4);
    std::shared_ptr<platform::HiddenFile> copy =
        files.createHidden(folder, platform::FileRole::WorkingCopy, names);
    // However this ends, a copy that did not get its name leaves nothing.
    struct Unnamed {
        platform::HiddenFile& file;
        ~Unnamed() { file.removeName(); }
    } unnamed{*copy};

    Block in(kCarryRoom + block, Block::Access::Sequential);
    // At most two output bytes for every input byte (a lone break unit becomes two), plus the
    // final break and the odd byte.
    const std::size_t outBytes = 2 * (kCarryRoom + block) + 8;
    char carried[kCarryRoom];
    std::size_t carry = 0;
    std::uint64_t readBytes = 0, written = 0;
    bool first = true;
    TextForm form = TextForm::Bytes;
    for (bool last = false; !last;) {
        stopPoint(stop);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block, size - readBytes));
        const std::size_t got = readWhole(input, in.data() + kCarryRoom, want);
        readBytes += got;
        last = readBytes == size;
        // An input that ends early, or is not as it was once it is read whole, changed meanwhile.
        if (got < want || (last && input.state() != opened)) return WorkingCopyOutcome::Failed;
        char* const from = in.data() + kCarryRoom - carry;
        std::memcpy(from, carried, carry);
        std::string_view data(from, carry + got);
        Block out = writes.buffer(outBytes);
        char* o = out.data();
        std::string_view oddByte;
        if (first) {
            const FileParts parts = partsOf(data);
            form = parts.form;
            o = put(o, parts.mark);
            data.remove_prefix(parts.mark.size());
            first = false;
        }
        const std::size_t unit = unitBytes(form);
        if (unit == 2 && data.size() % 2) {  // only at the end: blocks hold whole units
            oddByte = data.substr(data.size() - 1);
            data.remove_suffix(1);
        }
        carry = 0;
        if (!last && !data.empty() && endsWithCr(form, data)) {
            carry = unit;
            data.remove_suffix(unit);
        }
        o = unifyText(form, data, o);
        if (last) {
            o = put(o, lineBreakBytes(form));
            o = put(o, oddByte);
        }
        if (carry) std::memcpy(carried, data.data() + data.size(), carry);
        const std::size_t n = static_cast<std::size_t>(o - out.data());
        if (n) writes.write(copy, std::move(out), n, written, true);
        written += n;
    }
    writes.drain();
    copy->flush();
    // An abandoned copy never takes the working copy's name, however far it got.
    stopPoint(stop);
    // Held open across the rename, so the old copy's disk space comes back when this closes it
    // here, not inside the rename.
    const std::unique_ptr<platform::File> old =
        files.openIfRegular(target, platform::FileRole::WorkingCopy);
    if (!copy->renameTo(target)) return WorkingCopyOutcome::Failed;
    return WorkingCopyOutcome::Written;
} catch (const platform::FileError&) {
    return WorkingCopyOutcome::Failed;
} catch (const std::bad_alloc&) {
    return WorkingCopyOutcome::Failed;
}

}  // namespace dedup::detail
