// The standard streams as files and what a path or a stream is: a file standard input stands
// in read from where it stood, standard output written where it stands, a reader that has gone.
#include "platform/Console.h"
#include "platform/Streams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using platform::StandardStream;
using platform::StreamKind;

// The final "/" lets callers append a name directly, so the folder itself is also asked about with
// its separator: "/tmp/t" gives "/tmp/t/".
std::string folderOf(const QTemporaryDir& dir) {
    return QFile::encodeName(dir.path()).toStdString() + "/";
}

// Binary mode keeps "\n" one byte on Windows too, so sizes and offsets in the tests hold. The
// temporary stream closes at the end of the statement, so the file is complete on return.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary again, so that a "\r\n" in the file reaches the comparison as it is. A file that cannot
// be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

#ifdef _WIN32
// A standard stream put on a handle for as long as it lives.
class Redirected {
public:
    // Takes over `h`, which the destructor closes. Any stream other than Input is taken as
    // standard output.
    Redirected(StandardStream stream, HANDLE h)
        : which_(stream == StandardStream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE),
          saved_(GetStdHandle(which_)),
          handle_(h) {
        std::fflush(stdout);  // the test's own output stays where it goes
        SetStdHandle(which_, h);
    }
    // The old handle goes back first, so the standard stream does not name a closed handle in
    // between.
    ~Redirected() {
        SetStdHandle(which_, saved_);
        CloseHandle(handle_);
    }

private:
    // Must stay declared before saved_, whose initializer reads it: members are initialized in the
    // order of their declaration.
    DWORD which_;
    HANDLE saved_;
    HANDLE handle_;
};

// With `append` the handle may only add at the end of the file, so `at` is ignored; otherwise it
// reads from byte `at`. The file must already exist.
HANDLE openFile(const std::string& path, bool append, std::uint64_t at) {
    const HANDLE h = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    if (!append) SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
    return h;
}
#else
class Redirected {
public:
    // After dup2 the standard descriptor shares the open file, with the position openFile gave it,
    // so `fd` itself can be closed here and the caller must not use it again.
    Redirected(StandardStream stream, int fd)
        : which_(stream == StandardStream::Input ? STDIN_FILENO : STDOUT_FILENO),
          saved_(::dup(which_)) {
        std::fflush(stdout);  // the test's own output stays where it goes
        ::dup2(fd, which_);
        ::close(fd);
    }
    ~Redirected() {
        ::dup2(saved_, which_);
        ::close(saved_);
    }

private:
    // Declared before saved_, because dup(which_) runs in that member's initializer.
    int which_;
    int saved_;
};

// The same contract as the Windows version: `at` counts only for reading, and O_APPEND sends each
// write to the end.
int openFile(const std::string& path, bool append, std::uint64_t at) {
    const int fd = ::open(path.c_str(), append ? O_WRONLY | O_APPEND : O_RDONLY);
    if (!append) ::lseek(fd, static_cast<off_t>(at), SEEK_SET);
    return fd;
}
#endif

TEST(Streams, WhatStandsAtAPath) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = folderOf(dir);
    writeFile(folder + "file.txt", "x");
    EXPECT_EQ(platform::kindAt(folder + "file.txt"), StreamKind::Regular);
    EXPECT_EQ(platform::kindAt(folder), StreamKind::Directory);
    EXPECT_EQ(platform::kindAt(folder + "none"), StreamKind::Missing);
    EXPECT_EQ(platform::kindAt(""), StreamKind::Missing);
#ifndef _WIN32
    // Nothing opens the other end of this FIFO, so a kindAt that opened it for reading and waited
    // would hang here.
    ASSERT_EQ(::mkfifo((folder + "fifo").c_str(), 0600), 0);
    EXPECT_EQ(platform::kindAt(folder + "fifo"), StreamKind::Pipe);
    EXPECT_EQ(platform::kindAt("/dev/null"), StreamKind::Other);
#endif
}

TEST(Streams, OneFileHasOneIdentityWhateverItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = folderOf(dir);
    writeFile(folder + "a.txt", "a");
    // The same content as a.txt, so an identity made from the bytes would fail the comparison
    // below.
    writeFile(folder + "b.txt", "a");
    // The folder has to exist for "sub/../a.txt" to resolve on POSIX systems.
    QDir().mkpath(dir.path() + "/sub");
    const auto a = platform::fileIdentity(folder + "a.txt");
    // Without this check two empty results would compare equal and the test would prove nothing.
    ASSERT_TRUE(a);
    EXPECT_EQ(platform::fileIdentity(folder + "sub/../a.txt"), a);
    EXPECT_NE(platform::fileIdentity(folder + "b.txt"), a);
    EXPECT_FALSE(platform::fileIdentity(folder + "none"));
#ifndef _WIN32
    ASSERT_EQ(::link((folder + "a.txt").c_str(), (folder + "hard.txt").c_str()), 0);
    EXPECT_EQ(platform::fileIdentity(folder + "hard.txt"), a);
#endif
}

TEST(Streams, AFileOnStandardInputIsReadFromWhereItStood) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = folderOf(dir) + "in.txt";
    // The stream is placed after the 4 bytes of "skip", and that place is offset 0 for the file
    // object: 10 - 4 = 6 bytes remain.
    writeFile(path, "skipabcdef");
    const Redirected in(StandardStream::Input, openFile(path, false, 4));
    EXPECT_EQ(platform::kindOf(StandardStream::Input), StreamKind::Regular);
    const auto file = platform::standardInput();
    EXPECT_EQ(file->role(), platform::FileRole::Input);
    EXPECT_EQ(file->regularSize(), 6u);
    char bytes[8] = {};
    // Offset 1 is counted from "a", so three bytes are "bcd". The read that follows still starts
    // at "a": readAt does not move the position.
    EXPECT_EQ(file->readAt(bytes, 3, 1), 3u);
    EXPECT_EQ(std::string(bytes, 3), "bcd");
    EXPECT_EQ(file->read(bytes, 8), 6u);
    EXPECT_EQ(std::string(bytes, 6), "abcdef");
    EXPECT_EQ(file->read(bytes, 8), 0u);
    // Seeking counts from the same start: 4 is byte 8 of the file, which leaves "ef".
    file->seek(4);
    EXPECT_EQ(file->read(bytes, 8), 2u);
    EXPECT_EQ(std::string(bytes, 2), "ef");
}

TEST(Streams, StandardOutputIsWrittenInOrderWhereItStands) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = folderOf(dir) + "out.txt";
    writeFile(path, "old\n");
    {
        // The inner scope ends the redirection, and closes the file, before its content is read
        // back.
        const Redirected out(StandardStream::Output, openFile(path, true, 0));
        const auto file = platform::standardOutput();
        // Offsets count from the first write, not from the start of the file: "old\n" is already
        // there, yet this is offset 0, and its 3 bytes make 3 the next one.
        file->writeAt("a\nb", 3, 0);
        file->writeAt("\n", 1, 3);
        // After 4 bytes only offset 4 would continue the output. Going back to 0 throws, and the
        // "x" must not show up in the file.
        EXPECT_THROW(file->writeAt("x", 1, 0), platform::FileError);
        platform::writeText(StandardStream::Output, "text\n");
    }
#ifdef _WIN32
    // Only writeText turns "\n" into "\r\n" here; the bytes given to writeAt stay as they were.
    EXPECT_EQ(readFile(path), "old\na\nb\ntext\r\n");
#else
    EXPECT_EQ(readFile(path), "old\na\nb\ntext\n");
#endif
}

TEST(Streams, AReaderOfStandardOutputThatHasGoneIsAClosedPipe) {
#ifdef _WIN32
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    CloseHandle(read);
    const Redirected out(StandardStream::Output, write);
#else
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The write end now belongs to Redirected. With the read end closed, a write to it can only
    // fail.
    const Redirected out(StandardStream::Output, fds[1]);
    // The test's own process is not ended by it.
    struct sigaction ignore {
    }, was{};
    // By default SIGPIPE would end the process at the first write. Ignored, it lets the write
    // return an error, which is what has to arrive as ClosedPipe.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &was);
#endif
    EXPECT_EQ(platform::kindOf(StandardStream::Output), StreamKind::Pipe);
    const auto file = platform::standardOutput();
    EXPECT_THROW(file->writeAt("a\n", 2, 0), platform::ClosedPipe);
    EXPECT_THROW(platform::writeText(StandardStream::Output, "a\n"), platform::ClosedPipe);
#ifndef _WIN32
    ::sigaction(SIGPIPE, &was, nullptr);
#endif
}

}  // namespace
