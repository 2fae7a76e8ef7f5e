#include "dedup/LineBreaks.h"

#include "dedup/Block.h"
#include "dedup/TempFile.h"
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

std::size_t unifiedSize(std::string_view input) {
    std::size_t size = 2;
    forEachPiece(
        input, [&](const char* from, const char* to) { size += to - from; }, [&] { size += 2; });
    return size;
}

// Writes the unified bytes, unifiedSize(input) of them, to `o`.
void unifyInto(std::string_view input, char* o) {
    forEachPiece(
        input,
        [&](const char* from, const char* to) {
            std::memcpy(o, from, to - from);
            o += to - from;
        },
        [&] {
            *o++ = '\r';
            *o++ = '\n';
        });
    *o++ = '\r';
    *o++ = '\n';
}

}  // namespace

std::string unifyLineBreaksBytes(std::string_view input) {
    std::string out(unifiedSize(input), '\0');
    unifyInto(input, out.data());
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
        const std::string_view bytes(input.data(), used);
        unifiedBytes = unifiedSize(bytes);
        unified = Buffer(unifiedBytes, kInOrder);
        unifyInto(bytes, unified.data());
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
