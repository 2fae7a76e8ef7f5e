#pragma once

#include "ScriptedFiles.h"
#include "dedup/LineFilter.h"
#include "platform/SymbolicLink.h"
#include "platform/TextEncoding.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dedup::test {

// The name of a file as the line engine takes it (UTF-8 on Windows) and as the standard library
// takes it, and back.
std::filesystem::path nativePath(const std::string& name);
std::string utf8Path(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Ends with '/'.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Every occurrence of `from` in `text` replaced by `to`, in one pass from the left.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
std::u16string replaceAll(const std::u16string& text, const std::u16string& from,
                          const std::u16string& to);

// UTF-16 text as the bytes of a file, low byte first or high byte first, without a mark.
std::string utf16le(std::u16string_view text);
std::string utf16be(std::u16string_view text);
// The bytes of a file as 16-bit units in that byte order (an odd final byte is left out).
std::u16string unitsOf(std::string_view bytes, bool bigEndian);

inline const std::string kUtf8Mark = "\xEF\xBB\xBF";
inline const std::string kUtf16LeMark = "\xFF\xFE";
inline const std::string kUtf16BeMark = "\xFE\xFF";

void writeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> readFile(const std::string& path);
// The names in a folder, sorted; hidden names included.
std::vector<std::string> listFolder(const std::string& folder);

// Makes the folder `path`; false when it cannot or something stands there.
bool makeFolder(const std::string& path);
using platform::test::makeSymbolicLink;
// What tells one file from every other on the machine (device and file number), or nothing when
// no file stands at `path`.
std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(const std::string& path);

// True once `condition` holds; false if it still does not after 30 s (so that a test that waits
// for something that never comes fails rather than hangs; no time bound of its own).
inline bool eventually(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct FilterRun {
    LineFilter::Status status = LineFilter::Status::More;
    std::uint64_t linesRead = 0;
    std::uint64_t countedLines = 0;
    std::uint64_t keptLines = 0;
    std::uint64_t resultLines = 0;
    std::string fileBytes;  // the result file's bytes after Finished
};

// Filters `input` (written to a file first) with the given encoding, read block size and worker
// threads.
FilterRun filterBytes(const std::string& input, const platform::TextEncoding& encoding,
                      std::size_t readBlockBytes = 0, unsigned threads = 1);

// The encoding most tests use, named explicitly so no test depends on the machine's locale.
const platform::TextEncoding& utf8();

// Writes `n` distinct lines to `path`: the numbers from 0 on, nine digits each, LF after each.
void writeNumberedLines(const std::string& path, int n);

#ifdef _WIN32
// A program started with `args` (UTF-8), its standard output read through a pipe and its errors
// dropped; killed, as a crash ends it, if it still runs when the object goes.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    // The next byte of its output; false once it has closed it.
    bool readByte(char& c);
    // All of its output until it closes it.
    std::string readAll();
    // Its exit code, once it has ended.
    int wait();
    // Ends it at once, without any clean-up of its own, and waits until it has ended.
    void kill();

private:
    void* process_ = nullptr;
    void* output_ = nullptr;
};
#else
// The threads of this process and the files it holds open (as /proc tells them).
std::size_t processThreads();
std::size_t openFiles();

// Runs `body` in a child process and returns its exit code (or 128 + signal). Used where a test
// must change process-wide limits or drop privileges.
int runInChild(const std::function<int()>& body);

// Limits the address space of this process to what it uses now plus `headroom` bytes (for a
// child of runInChild(), to see a run fail for want of memory); false when it cannot.
bool limitAddressSpace(std::size_t headroom);

// Exit codes of runWithoutWriteAccess() besides the body's own.
inline constexpr int kCannotDropRoot = 77;
inline constexpr int kStillWritable = 78;
// Runs `body` in a child process that cannot write into `folder`: root may write into a
// read-only folder, so a child of root first becomes the user nobody (kCannotDropRoot when it
// cannot); kStillWritable when the folder is writable all the same.
int runWithoutWriteAccess(const std::string& folder, const std::function<int()>& body);
// A new folder "program/" in `dir` that nobody may write into, with `dir` and its files
// `readable` open to all, as the child of runWithoutWriteAccess() may be the user nobody.
std::string readOnlyFolderIn(const TempDir& dir, std::initializer_list<const char*> readable = {});
// The verdict on such a child: it returned 0 and left `folder` empty; the test is skipped where
// root cannot become nobody.
void expectCleanFailureWithoutWriteAccess(int code, const std::string& folder);
#endif  // processes, limits and users of POSIX

// Something a test holds, as a slow disk would, until it lets go: at the latest after 30 s, so
// that a step that waits for it after all ends the test, failing, instead of hanging it.
class Hold {
public:
    Hold()
        : watchdog_([this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              changed_.wait_for(lock, stop, std::chrono::seconds(30), [this] { return letGo_; });
              lock.unlock();
              letGo();
          }) {}
    ~Hold() { letGo(); }
    // True until it is let go (by the test, or by its watchdog).
    bool holding() {
        std::lock_guard lock(mutex_);
        return !letGo_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return letGo_; });
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            letGo_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool letGo_ = false;
    std::jthread watchdog_;  // last: it goes first
};

}  // namespace dedup::test
