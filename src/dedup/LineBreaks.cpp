#include "dedup/LineBreaks.h"

#include "dedup/Background.h"
#include "dedup/Block.h"
#include "dedup/ReadAhead.h"
#include "dedup/SpillFile.h"
#include "dedup/TempFile.h"
#include "dedup/TextForm.h"
#include "dedup/UnitScan.h"
#include "platform/FileTests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace dedup {
namespace {

// Page aligned buffers (detail::Block): the kernel copies into and out of them at full speed.
using Buffer = detail::Block;
constexpr auto kInOrder = detail::Block::Access::Sequential;
// The most of the copy on its way to the disk, and how long the copy waits for the disk at a
// time before it pauses.
constexpr std::size_t kWritesInFlight = std::size_t(32) << 20;
constexpr auto kDiskSlice = std::chrono::milliseconds(50);

// Walks the input once, break by break: `text(from, to)` for the bytes between two breaks, then
// `lineBreak()` for each CR LF pair, lone CR and lone LF.
template <typename Text, typename LineBreak>
void forEachPiece(std::string_view input, Text text, LineBreak lineBreak) {
    const char* p = input.data();
    const char* const end = p + input.size();
    while (p != end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
        const char* const stop = lf ? lf : end;
        // A CR right before the LF is part of that break, every other CR is a break of its own.
        const char* const segmentEnd = lf && lf != p && lf[-1] == '\r' ? lf - 1 : stop;
        for (const char* q = p;;) {
            const char* cr = static_cast<const char*>(std::memchr(q, '\r', segmentEnd - q));
            if (!cr) {
                text(q, segmentEnd);
                break;
            }
            text(q, cr);
            lineBreak();
            q = cr + 1;
        }
        if (!lf) break;
        lineBreak();
        p = lf + 1;
    }
}

// The same for UTF-16 text: every CR LF pair of units, lone CR unit and lone LF unit is one break.
// Units are never split: bytes that merely look like CR or LF are text.
template <typename Text, typename LineBreak>
void forEachUnitPiece(std::string_view units, detail::Unit cr, detail::Unit lf, Text text,
                      LineBreak lineBreak) {
    const char* p = units.data();
    const char* const end = p + units.size();
    for (;;) {
        const char* const hit = detail::findAnyUnit(p, end, cr, lf);
        if (!hit) {
            text(p, end);
            return;
        }
        text(p, hit);
        lineBreak();
        p = hit + 2;
        if (cr.at(hit) && end - p >= 2 && lf.at(p)) p += 2;
    }
}

// A file as the unification sees it: its byte-order mark (kept as it is), the text whose breaks
// are unified, and in UTF-16 an odd final byte, which stays the file's last byte. A UTF-8 mark
// holds no CR or LF, so text without a UTF-16 mark is unified as bytes, mark and all.
struct FileParts {
    TextForm form = TextForm::Bytes;
    std::string_view mark;
    std::string_view text;
    std::string_view oddByte;
};

FileParts partsOf(std::string_view file) {
    FileParts parts;
    parts.text = file;
    const ByteOrderMark bom = *byteOrderMarkOf(file, true);
    if (unitBytes(bom.form) != 2) return parts;
    parts.form = bom.form;
    parts.mark = file.substr(0, bom.size);
    parts.text = file.substr(bom.size, (file.size() - bom.size) / 2 * 2);
    parts.oddByte = file.substr(bom.size + parts.text.size());
    return parts;
}

template <typename Text, typename LineBreak>
void forEachPieceOf(const FileParts& parts, Text text, LineBreak lineBreak) {
    switch (parts.form) {
        case TextForm::Utf16Le:
            forEachUnitPiece(parts.text, {'\r', 0}, {'\n', 0}, text, lineBreak);
            return;
        case TextForm::Utf16Be:
            forEachUnitPiece(parts.text, {0, '\r'}, {0, '\n'}, text, lineBreak);
            return;
        case TextForm::Bytes:
        case TextForm::Utf8:
            forEachPiece(parts.text, text, lineBreak);
            return;
    }
}

// The unified bytes of text between a mark and the end: its breaks, not the final one.
std::size_t unifiedTextSize(TextForm form, std::string_view text) {
    FileParts parts;
    parts.form = form;
    parts.text = text;
    const std::size_t breakSize = lineBreakBytes(form).size();
    std::size_t size = 0;
    forEachPieceOf(
        parts, [&](const char* from, const char* to) { size += to - from; },
        [&] { size += breakSize; });
    return size;
}

char* put(char* o, std::string_view bytes) {
    if (bytes.empty()) return o;  // an absent mark has no data pointer to copy from
    std::memcpy(o, bytes.data(), bytes.size());
    return o + bytes.size();
}

// Writes the unified bytes of `text`, unifiedTextSize() of them, to `o`; returns their end.
char* unifyText(TextForm form, std::string_view text, char* o) {
    FileParts parts;
    parts.form = form;
    parts.text = text;
    auto copy = [&](const char* from, const char* to) {
        o = put(o, {from, std::size_t(to - from)});
    };
    const std::string_view lineBreak = lineBreakBytes(form);
    if (lineBreak.size() == 2) {
        forEachPieceOf(parts, copy, [&] {
            *o++ = '\r';
            *o++ = '\n';
        });
    } else {
        forEachPieceOf(parts, copy, [&] {
            std::memcpy(o, lineBreak.data(), 4);
            o += 4;
        });
    }
    return o;
}

std::string unifyWhole(const FileParts& parts) {
    const std::string_view lineBreak = lineBreakBytes(parts.form);
    std::string out(parts.mark.size() + unifiedTextSize(parts.form, parts.text) + lineBreak.size() +
                        parts.oddByte.size(),
                    '\0');
    char* o = put(out.data(), parts.mark);
    o = unifyText(parts.form, parts.text, o);
    o = put(o, lineBreak);
    put(o, parts.oddByte);
    return out;
}

}  // namespace

std::string unifyLineBreaksBytes(std::string_view input) {
    FileParts bytes;
    bytes.text = input;
    return unifyWhole(bytes);
}

std::string unifyLineBreaksText(std::string_view file) {
    return unifyWhole(partsOf(file));
}

bool UnifyLineBreaks(const std::string& path, const std::string& folder,
                     const std::function<void()>& yield, const std::function<bool()>& goOn,
                     std::size_t blockBytes) try {
    const auto size = platform::regularFileSize(path);
    if (path.empty() || !size || *size == 0) return false;
    // Whole 16-bit units, and room for a byte-order mark in the first block.
    blockBytes = std::max<std::size_t>(blockBytes, 4) & ~std::size_t(1);
    struct Input {
        int fd;
        ~Input() {
            if (fd >= 0) ::close(fd);
        }
    } input{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (input.fd < 0) return false;
    auto pause = [&] {
        if (yield) yield();
        return !goOn || goOn();
    };
    if (!pause()) return false;

    const std::string target = folder + kWorkingCopyName;
    detail::TempFile file;
    if (!file.create(target)) return false;
    // A CR (unit) at the end of a block waits for the next one: an LF there makes one break of
    // the two. The input block keeps room for it in front.
    constexpr std::size_t kCarryRoom = 2;
    // A file that fits in one block is read in one (its end seen at once), in whole units.
    const std::size_t block = std::max<std::size_t>(
        std::min<std::uint64_t>(blockBytes, (*size + 2) & ~std::uint64_t(1)), 4);
    // The input is read one block ahead and the copy written, each on a thread of its own: with
    // a disk busy with a large file either can wait for a good part of a second. What is waited
    // for here is waited for a slice at a time, with a pause after each slice.
    struct DiskThreads {
        std::unique_ptr<detail::ReadAhead> reader;
        std::unique_ptr<detail::SpillWrites> writes;
        ~DiskThreads() {
            // A read or a write may be under way.
            if (reader) detail::releaseInBackground(std::move(reader));
            if (writes) detail::releaseInBackground(std::move(writes));
        }
    } disk;
    disk.reader = std::make_unique<detail::ReadAhead>(input.fd, block, kCarryRoom, true);
    disk.writes = std::make_unique<detail::SpillWrites>(kWritesInFlight);
    const auto copy = std::make_shared<detail::Descriptor>(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
    if (copy->get() < 0) return false;
    const auto waitFor = [&](auto done) {
        while (!done(std::chrono::steady_clock::now() + kDiskSlice))
            if (!pause()) return false;
        return true;
    };
    Buffer in;
    // At most two output bytes for every input byte (a lone break unit becomes two), plus the
    // final break and the odd byte.
    const std::size_t outBytes = 2 * (kCarryRoom + block) + 8;
    char carried[kCarryRoom];
    std::size_t carry = 0;
    std::uint64_t written = 0;
    bool first = true;
    TextForm form = TextForm::Bytes;
    for (;;) {
        std::size_t got = 0;
        auto read = detail::ReadAhead::Got::Later;
        if (!waitFor([&](auto deadline) {
                read = disk.reader->next(in, &got, deadline);
                return read != detail::ReadAhead::Got::Later;
            }))
            return false;
        if (read != detail::ReadAhead::Got::Block) return false;
        const bool last = got < block;
        char* const from = in.data() + kCarryRoom - carry;
        std::memcpy(from, carried, carry);
        std::string_view data(from, carry + got);
        Buffer out = disk.writes->buffer(outBytes);
        char* o = out.data();
        std::string_view oddByte;
        if (first) {
            const FileParts parts = partsOf(data);
            form = parts.form;
            o = put(o, parts.mark);
            data.remove_prefix(parts.mark.size());
            first = false;
        }
        const std::size_t unit = unitBytes(form) == 2 ? 2 : 1;
        if (unit == 2 && data.size() % 2) {  // only at the end: blocks hold whole units
            oddByte = data.substr(data.size() - 1);
            data.remove_suffix(1);
        }
        carry = 0;
        if (!last && !data.empty()) {
            const char* tail = data.data() + data.size() - unit;
            const bool cr = unit == 1                   ? tail[0] == '\r'
                            : form == TextForm::Utf16Le ? tail[0] == '\r' && tail[1] == 0
                                                        : tail[0] == 0 && tail[1] == '\r';
            if (cr) {
                carry = unit;
                data.remove_suffix(unit);
            }
        }
        o = unifyText(form, data, o);
        if (last) {
            o = put(o, lineBreakBytes(form));
            o = put(o, oddByte);
        }
        // The block goes back to the reader with the next one: the carried unit is kept here.
        if (carry) std::memcpy(carried, data.data() + data.size(), carry);
        const std::size_t n = std::size_t(o - out.data());
        if (n) disk.writes->write(copy, std::move(out), n, written, true);
        written += n;
        if (!waitFor([&](auto deadline) { return disk.writes->wait(deadline, false); }))
            return false;
        if (last) break;
        // Between two blocks, so the window stays responsive through a large file.
        if (!pause()) return false;
    }
    ::close(input.fd);
    input.fd = -1;
    if (!pause()) return false;
    if (!waitFor([&](auto deadline) { return disk.writes->wait(deadline, true); })) return false;
    detail::BackgroundSync sync(file.fd());
    if (!waitFor([&](auto deadline) { return sync.wait(deadline); })) return false;
    if (!sync.succeeded() || !file.closeFile()) return false;
    if (!pause()) return false;
    // The old copy's last close gives its disk space back, which can take long: in the
    // background.
    detail::Descriptor old(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.renameTo(target)) return false;
    detail::releaseInBackground(std::move(old));
    return true;
} catch (const detail::SpillError&) {
    return false;  // a write of the copy failed
} catch (const std::system_error&) {
    return false;  // no thread to be had
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace dedup
