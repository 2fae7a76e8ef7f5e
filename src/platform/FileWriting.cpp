/*
 * Replaces a file in one step: replaceFile() creates a hidden file beside the target, writes,
 * flushes and closes it, then renames it over the target. Each system call goes through the
 * FileWriting passed in, and its errno decides whether to retry, so an override has to set errno
 * as the real call would.
 */
#include "platform/FileWriting.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// Keeps the slash, so a file name can be appended directly: "/d/a.txt" gives "/d/", and "a.txt"
// gives an empty string.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// ".<name>-<16 hex digits>" beside `path`.
std::string hiddenNameBeside(const std::string& path) {
    const std::string folder = folderOf(path);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return folder + '.' + path.substr(folder.size()) + '-' + digits;
}

// A write may take fewer bytes than offered: of 100 bytes with 60 taken, the next turn offers the
// last 40. A result of 0 counts as failure, so the loop cannot spin.
bool writeAll(FileWriting& files, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = files.write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int FileWriting::createExclusive(const std::string& path, const std::string& modeOf) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat st {};
    // The umask trims the mode given to open(), so the exact permissions need fchmod(). lstat()
    // keeps a link at modeOf from lending its target's mode.
    if (fd >= 0 && ::lstat(modeOf.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::fchmod(fd, st.st_mode & 07777) != 0) {
        // close() and unlink() may change errno, which the caller reads to decide on a retry.
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

long FileWriting::write(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileWriting::sync(int fd) {
    return ::fsync(fd);
}

int FileWriting::close(int fd) {
    return ::close(fd);
}

int FileWriting::rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return -1;
    // The new name is in place; a folder that cannot be flushed changes nothing of that.
    const std::string folder = folderOf(to);
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

int FileWriting::remove(const std::string& path) {
    return ::unlink(path.c_str());
}

FileWriting& FileWriting::system() {
    static FileWriting calls;
    return calls;
}

bool replaceFile(const std::string& path, std::string_view bytes, FileWriting& files) {
    std::string hidden;
    int fd = -1;
    // A name taken meanwhile is passed over; any other failure ends the write.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Each attempt draws a new random name.
        hidden = hiddenNameBeside(path);
        fd = files.createExclusive(hidden, path);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The flush comes before the rename, so that after a crash the name does not point to data
    // that never reached the disk.
    const bool written = writeAll(files, fd, bytes) && files.sync(fd) == 0;
    // Closing can report a failed write too (a file system over the network).
    const bool closed = files.close(fd) == 0;
    // The descriptor is closed whether or not the write succeeded; the hidden file is removed
    // unless the rename went through.
    if (written && closed && files.rename(hidden, path) == 0) return true;
    files.remove(hidden);
    return false;
}

}  // namespace platform
