// What the tests do with POSIX's processes, limits and users.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace dedup::test {

std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(const std::string& path) {
    struct stat st {};
    // stat() follows symbolic links, so a link has the identity of its target and a dangling link
    // gives nothing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

namespace {

std::size_t entriesIn(const char* folder) {
    std::size_t n = 0;
    // The count includes "." and ".."; for /proc/self/fd it also includes the descriptor opendir()
    // itself holds. Compare two counts rather than reading one as a total. A folder that cannot be
    // opened counts as 0.
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

std::size_t processThreads() {
    return entriesIn("/proc/self/task");
}

std::size_t openFiles() {
    return entriesIn("/proc/self/fd");
}

// An exception that escapes `body` ends the child with 99. _exit() skips the exit handlers and
// static destructors inherited from the parent.
int runInChild(const std::function<int()>& body) {
    // A child of a process with threads may start none of its own under ThreadSanitizer.
    waitForDroppedRuns();
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // What the child's runs left is given back before it ends, as a sanitizer checks.
        waitForDroppedRuns();
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool limitAddressSpace(std::size_t headroom) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0) return false;
    // The first field of statm is the size in pages: 1000 pages of 4096 bytes with a headroom of
    // 1000000 give a limit of 5096000.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + headroom;
    // The hard limit drops too, so an unprivileged process cannot raise it again.
    const rlimit rl{limit, limit};
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

std::string readOnlyFolderIn(const TempDir& dir, std::initializer_list<const char*> readable) {
    const std::string folder = dir / "program/";
    EXPECT_EQ(::mkdir(folder.c_str(), 0555), 0);
    // Without search permission on `dir`, nobody could not reach anything below it.
    EXPECT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const char* name : readable) EXPECT_EQ(::chmod((dir / name).c_str(), 0644), 0) << name;
    return folder;
}

void expectCleanFailureWithoutWriteAccess(int code, const std::string& folder) {
    // The skip returns from this function only; the calling test goes on after it.
    if (code == kCannotDropRoot)
        GTEST_SKIP() << "running as root and cannot become the user nobody";
    ASSERT_NE(code, kStillWritable) << "the folder is writable despite its mode";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listFolder(folder).empty());
}

int runWithoutWriteAccess(const std::string& folder, const std::function<int()>& body) {
    // The group changes first, since after setuid() the process lacks the right to change it.
    return runInChild([&] {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                return kCannotDropRoot;
        }
        if (::access(folder.c_str(), W_OK) == 0) return kStillWritable;
        return body();
    });
}

}  // namespace dedup::test
