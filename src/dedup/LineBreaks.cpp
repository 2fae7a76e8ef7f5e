#include "dedup/LineBreaks.h"

#include "dedup/TempFile.h"
#include "platform/FileTests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace dedup {
namespace {

// Reads the whole file; false on any failure. The file may have changed size since it was
// measured, so it is read to its end.
bool readWhole(const std::string& path, std::uint64_t sizeHint, std::string& out,
               const std::function<void()>& yield) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (yield) yield();
    bool ok = true;
    try {
        out.resize(static_cast<std::size_t>(sizeHint) + 1);
        std::size_t used = 0;
        for (;;) {
            if (used == out.size()) out.resize(out.size() * 2);
            const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        out.resize(used);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string unifyLineBreaksBytes(std::string_view input) {
    const char* const begin = input.data();
    const char* const end = begin + input.size();
    // Every lone CR and every lone LF gains one byte; CR LF pairs stay as they are.
    std::size_t pairs = 0, breaks = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p == '\n') {
            ++breaks;
            if (p != begin && p[-1] == '\r') ++pairs;
        } else if (*p == '\r') {
            ++breaks;
        }
    }
    std::string out;
    out.resize(input.size() + breaks - 2 * pairs + 2);
    char* o = out.data();
    const char* p = begin;
    while (p != end) {
        const char c = *p++;
        if (c == '\r') {
            if (p != end && *p == '\n') ++p;
        } else if (c != '\n') {
            *o++ = c;
            continue;
        }
        *o++ = '\r';
        *o++ = '\n';
    }
    *o++ = '\r';
    *o++ = '\n';
    return out;
}

bool UnifyLineBreaks(const std::string& path, const std::string& folder,
                     const std::function<void()>& yield) try {
    const auto size = platform::regularFileSize(path);
    if (path.empty() || !size || *size == 0) return false;
    std::string unified;
    {
        std::string input;
        if (!readWhole(path, *size, input, yield)) return false;
        if (yield) yield();
        unified = unifyLineBreaksBytes(input);
    }
    if (yield) yield();
    const std::string target = folder + kWorkingCopyName;
    detail::TempFile file;
    return file.create(target) && file.writeAll({unified}) && file.renameTo(target);
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace dedup
