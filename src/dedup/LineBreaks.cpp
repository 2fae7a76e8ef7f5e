#include "dedup/LineBreaks.h"

#include "dedup/Block.h"
#include "dedup/TempFile.h"
#include "dedup/TextForm.h"
#include "dedup/UnitScan.h"
#include "platform/FileTests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace dedup {
namespace {

// Page aligned buffers (detail::Block): the kernel copies into and out of them at full speed.
using Buffer = detail::Block;
constexpr auto kInOrder = detail::Block::Access::Sequential;

// Reads the whole file into `out`; its first `used` bytes are the file. False on any failure. The
// file may have changed size since it was measured, so it is read to its end.
bool readWhole(const std::string& path, std::uint64_t sizeHint, Buffer& out, std::size_t& used,
               const std::function<void()>& yield) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (yield) yield();
    bool ok = true;
    used = 0;
    try {
        out = Buffer(static_cast<std::size_t>(sizeHint) + 1, kInOrder);
        for (;;) {
            if (used == out.size()) {
                Buffer bigger(out.size() * 2, kInOrder);
                std::memcpy(bigger.data(), out.data(), used);
                out = std::move(bigger);
            }
            const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ::close(fd);
    return ok;
}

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

std::size_t unifiedSize(const FileParts& parts) {
    const std::size_t breakSize = lineBreakBytes(parts.form).size();
    std::size_t size = parts.mark.size() + breakSize + parts.oddByte.size();
    forEachPieceOf(
        parts, [&](const char* from, const char* to) { size += to - from; },
        [&] { size += breakSize; });
    return size;
}

// Writes the unified bytes, unifiedSize(parts) of them, to `o`.
void unifyInto(const FileParts& parts, char* o) {
    const std::string_view lineBreak = lineBreakBytes(parts.form);
    auto put = [&](std::string_view bytes) {
        if (bytes.empty()) return;  // an absent mark has no data pointer to copy from
        std::memcpy(o, bytes.data(), bytes.size());
        o += bytes.size();
    };
    put(parts.mark);
    auto text = [&](const char* from, const char* to) { put({from, std::size_t(to - from)}); };
    if (lineBreak.size() == 2) {
        forEachPieceOf(parts, text, [&] {
            *o++ = '\r';
            *o++ = '\n';
        });
    } else {
        forEachPieceOf(parts, text, [&] {
            std::memcpy(o, lineBreak.data(), 4);
            o += 4;
        });
    }
    put(lineBreak);
    put(parts.oddByte);
}

}  // namespace

std::string unifyLineBreaksBytes(std::string_view input) {
    FileParts bytes;
    bytes.text = input;
    std::string out(unifiedSize(bytes), '\0');
    unifyInto(bytes, out.data());
    return out;
}

std::string unifyLineBreaksText(std::string_view file) {
    const FileParts parts = partsOf(file);
    std::string out(unifiedSize(parts), '\0');
    unifyInto(parts, out.data());
    return out;
}

bool UnifyLineBreaks(const std::string& path, const std::string& folder,
                     const std::function<void()>& yield) try {
    const auto size = platform::regularFileSize(path);
    if (path.empty() || !size || *size == 0) return false;
    Buffer unified;
    std::size_t unifiedBytes = 0;
    {
        Buffer input;
        std::size_t used = 0;
        if (!readWhole(path, *size, input, used, yield)) return false;
        if (yield) yield();
        const FileParts parts = partsOf(std::string_view(input.data(), used));
        unifiedBytes = unifiedSize(parts);
        unified = Buffer(unifiedBytes, kInOrder);
        unifyInto(parts, unified.data());
    }
    if (yield) yield();
    const std::string target = folder + kWorkingCopyName;
    detail::TempFile file;
    return file.create(target) && file.writeAll({std::string_view(unified.data(), unifiedBytes)}) &&
           file.renameTo(target);
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace dedup
