#include "ScriptedFiles.h"
#include "TestFiles.h"
#include "dedup/LineBreaks.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/WorkingCopy.h"
#include "platform/Files.h"
#include "platform/HiddenNames.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

namespace dedup {
namespace {

using test::listFolder;
using test::readFile;
using test::replaceAll;
using test::TempDir;
using test::writeFile;
using Outcome = detail::WorkingCopyOutcome;

// Makes the working copy of the file at `path` in `folder` as a run does, in blocks of `block`
// bytes, through `files`; `stop` asks the copy to stop as an abandoned run does.
Outcome makeCopy(const std::string& path, const std::string& folder,
                 std::size_t block = kUnifyBlockBytes,
                 platform::FileSystem& files = platform::systemFiles(),
                 const std::stop_source& stop = {}) {
    std::unique_ptr<platform::File> input;
    try {
        input = files.open(path, platform::FileRole::Input);
    } catch (const platform::FileError&) {
        return Outcome::Failed;
    }
    detail::WriteBehind writes(std::size_t(1) << 20, stop.get_token());
    return detail::writeWorkingCopy(*input, input->state(), folder, files,
                                    platform::HiddenNames::make(), writes, stop.get_token(), block);
}

struct UnifyCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const UnifyCase& c, std::ostream* os) {
    *os << c.name;
}

const UnifyCase kUnifyCases[] = {
    {"MixedBreaksWithoutFinalBreak", "a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
    // Two breaks each, and the final one that every working copy gets.
    {"CrCrLfIsTwoBreaks", "\r\r\n", "\r\n\r\n\r\n"},
    {"LfCrIsTwoBreaks", "\n\r", "\r\n\r\n\r\n"},
    {"FinalCrLfGainsAnother", "x\r\n", "x\r\n\r\n"},
    {"NoBreakAtAll", "abc", "abc\r\n"},
    {"Nothing", "", "\r\n"},
    {"CrLfPairsStay", "a\r\nb\r\n", "a\r\nb\r\n\r\n"},
    {"OtherBytesStay", std::string("\0\xff\x82\xa0\xef\xbb\xbf", 7) + "\r",
     std::string("\0\xff\x82\xa0\xef\xbb\xbf", 7) + "\r\n\r\n"},
};

class UnifyCases : public testing::TestWithParam<UnifyCase> {};

TEST_P(UnifyCases, Bytes) {
    EXPECT_EQ(unifyLineBreaksBytes(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LineBreaks, UnifyCases, testing::ValuesIn(kUnifyCases),
                         [](const testing::TestParamInfo<UnifyCase>& i) { return i.param.name; });

TEST(LineBreaks, SameAsThreeReplacementPasses) {
    std::mt19937_64 rng(7);
    const char alphabet[] = {'a', '\r', '\n', '\0'};
    for (int n = 0; n < 2000; ++n) {
        std::string input(std::uniform_int_distribution<std::size_t>(0, 12)(rng), ' ');
        for (char& c : input) c = alphabet[std::uniform_int_distribution<int>(0, 3)(rng)];
        const std::string expected =
            replaceAll(replaceAll(replaceAll(input, "\r\n", "\n"), "\r", "\n"), "\n", "\r\n") +
            "\r\n";
        ASSERT_EQ(unifyLineBreaksBytes(input), expected) << testing::PrintToString(input);
    }
}

// Whole files: the byte-order mark decides the form of the breaks.
std::string le(std::u16string_view text) {
    return test::kUtf16LeMark + test::utf16le(text);
}

std::string be(std::u16string_view text) {
    return test::kUtf16BeMark + test::utf16be(text);
}

const UnifyCase kFileCases[] = {
    {"Utf16LeMixedBreaks", le(u"a\rb\nc\r\nd"), le(u"a\r\nb\r\nc\r\nd\r\n")},
    {"Utf16BeMixedBreaks", be(u"a\rb\nc\r\nd"), be(u"a\r\nb\r\nc\r\nd\r\n")},
    {"Utf16LeCrCrLfAndLfCr", le(u"\r\r\n\n\r"), le(u"\r\n\r\n\r\n\r\n\r\n")},
    {"Utf16BeFinalCrLfGainsAnother", be(u"x\r\n"), be(u"x\r\n\r\n")},
    // Units whose bytes look like CR and LF, a surrogate pair whose low half ends in 0A.
    {"Utf16LeLookAlikeUnitsStay", le(u"\u0A0D\u0D0A\u0A30\u0D00😊"),
     le(u"\u0A0D\u0D0A\u0A30\u0D00😊\r\n")},
    {"Utf16BeLookAlikeUnitsStay", be(u"\u0A0D\u0D0A\u0A30\u0D00😊"),
     be(u"\u0A0D\u0D0A\u0A30\u0D00😊\r\n")},
    {"Utf16MarkOnly", test::kUtf16LeMark, le(u"\r\n")},
    // The odd final byte stays the file's last byte, so the filter reads the same last line.
    {"Utf16OddFinalByteStaysLast", le(u"a\r") + "\n", le(u"a\r\n\r\n") + "\n"},
    {"Utf8MarkStaysAtTheStart", test::kUtf8Mark + "a\rb", test::kUtf8Mark + "a\r\nb\r\n"},
    {"WithoutAMarkBytes", test::utf16le(u"a\r"), std::string("a\0\r\n\0\r\n", 7)},
};

class FileCases : public testing::TestWithParam<UnifyCase> {};

TEST_P(FileCases, WorkingCopy) {
    EXPECT_EQ(unifyLineBreaksText(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LineBreaks, FileCases, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<UnifyCase>& i) { return i.param.name; });

TEST(LineBreaks, Utf16SameAsThreeReplacementPassesOnUnits) {
    std::mt19937_64 rng(11);
    const char16_t alphabet[] = {u'a', u'\r', u'\n', u'\u0A0D', u'\u0D0A', u'\0'};
    for (bool bigEndian : {false, true}) {
        for (int n = 0; n < 2000; ++n) {
            // Long enough now and then for the sixteen-byte compares.
            std::u16string input(
                std::uniform_int_distribution<std::size_t>(0, n % 10 ? 12 : 80)(rng), u' ');
            for (char16_t& c : input)
                c = alphabet[std::uniform_int_distribution<int>(0, std::size(alphabet) - 1)(rng)];
            const std::u16string expected =
                replaceAll(replaceAll(replaceAll(input, u"\r\n", u"\n"), u"\r", u"\n"), u"\n",
                           u"\r\n") +
                u"\r\n";
            ASSERT_EQ(unifyLineBreaksText(bigEndian ? be(input) : le(input)),
                      bigEndian ? be(expected) : le(expected))
                << testing::PrintToString(input);
        }
    }
}

TEST(LineBreaks, WritesTheWorkingCopy) {
    TempDir in, program;
    writeFile(in / "a.txt", "a\rb\nc");
    ASSERT_EQ(makeCopy(in / "a.txt", program.path()), Outcome::Written);
    EXPECT_EQ(readFile(program / kWorkingCopyName), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(readFile(in / "a.txt"), "a\rb\nc");  // the chosen file is never changed
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});

    // A second run overwrites the first copy whole.
    writeFile(in / "b.txt", "z");
    ASSERT_EQ(makeCopy(in / "b.txt", program.path()), Outcome::Written);
    EXPECT_EQ(readFile(program / kWorkingCopyName), "z\r\n");
}

// Written block by block, the copy is the same as the whole file unified at once, wherever the
// blocks end: between a CR and its LF, inside a mark, before an odd final byte.
TEST(LineBreaks, TheCopyWrittenInBlocksIsTheWholeFileUnified) {
    TempDir in, program;
    std::mt19937_64 rng(29);
    const std::string marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    const char alphabet[] = {'a', '\r', '\n', '\0', '\r', '\n'};
    for (int n = 0; n < 160; ++n) {
        std::string file = marks[n % 4];
        const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
        for (std::size_t i = 0; i < length; ++i)
            file += alphabet[std::uniform_int_distribution<int>(0, std::size(alphabet) - 1)(rng)];
        writeFile(in / "a.txt", file);
        for (std::size_t block : {4, 6, 10, 16}) {
            ASSERT_EQ(makeCopy(in / "a.txt", program.path(), block), Outcome::Written);
            ASSERT_EQ(readFile(program / kWorkingCopyName), unifyLineBreaksText(file))
                << testing::PrintToString(file) << " in blocks of " << block;
        }
    }
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
}

// A copy abandoned at any block (its run asked to stop, as an abort or a close does) leaves the
// old copy as it was and nothing beside it.
TEST(LineBreaks, AnAbandonedCopyLeavesTheOldOne) {
    TempDir in, program;
    writeFile(in / "a.txt", std::string(20, 'x'));  // blocks of 8, 8 and 4 bytes
    writeFile(program / kWorkingCopyName, "old");
    for (int stopAt = 1; stopAt <= 3; ++stopAt) {
        SCOPED_TRACE(stopAt);
        std::stop_source stop;
        int reads = 0;
        test::ScriptedFiles files([&](platform::FileOp op, platform::FileRole role) {
            if (op == platform::FileOp::Read && role == platform::FileRole::Input &&
                ++reads == stopAt)
                stop.request_stop();
        });
        EXPECT_THROW(makeCopy(in / "a.txt", program.path(), 8, files, stop), detail::RunStopped);
        EXPECT_EQ(readFile(program / kWorkingCopyName), "old");
        EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
    }
}

TEST(LineBreaks, TheWorkingCopyCanBeItsOwnInput) {
    TempDir program;
    const std::string copy = program / kWorkingCopyName;
    writeFile(copy, "a\rb");
    ASSERT_EQ(makeCopy(copy, program.path()), Outcome::Written);
    EXPECT_EQ(readFile(copy), "a\r\nb\r\n");
    ASSERT_EQ(makeCopy(copy, program.path()), Outcome::Written);
    EXPECT_EQ(readFile(copy), "a\r\nb\r\n\r\n");
}

TEST(LineBreaks, WorkingCopyOfAUtf16FileIsUtf16) {
    TempDir in, program;
    writeFile(in / "a.txt", be(u"りんご\rみかん\nりんご"));
    ASSERT_EQ(makeCopy(in / "a.txt", program.path()), Outcome::Written);
    EXPECT_EQ(readFile(program / kWorkingCopyName), be(u"りんご\r\nみかん\r\nりんご\r\n"));
}

TEST(LineBreaks, RefusedInputsLeaveTheOldCopy) {
    TempDir in, program;
    writeFile(program / kWorkingCopyName, "old");
    writeFile(in / "empty.txt", "");
    ASSERT_TRUE(test::makeFolder(in / "folder.txt"));
    for (const std::string& path :
         {std::string(), in / "missing.txt", in / "empty.txt", in / "folder.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(makeCopy(path, program.path()), Outcome::Failed);
        EXPECT_EQ(readFile(program / kWorkingCopyName), "old");
    }
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
}

TEST(LineBreaks, WriteFailuresLeaveNothingBehind) {
    TempDir in, program;
    writeFile(in / "a.txt", "a\n");
    // No such program folder.
    EXPECT_EQ(makeCopy(in / "a.txt", program / "missing/"), Outcome::Failed);
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{});
}

// A folder in the working copy's place is not the program's to touch: the copy is not made, and
// the folder stays as it is.
TEST(LineBreaks, AFolderInTheCopysPlaceStays) {
    TempDir in, program;
    writeFile(in / "a.txt", "a\n");
    ASSERT_TRUE(test::makeFolder(program / kWorkingCopyName));
    writeFile(program / kWorkingCopyName + "/inside.txt", "kept");
    EXPECT_EQ(makeCopy(in / "a.txt", program.path()), Outcome::Blocked);
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
    EXPECT_EQ(readFile(program / kWorkingCopyName + "/inside.txt"), "kept");
}

// Whatever else stands in the working copy's place is replaced without being opened: a pipe, whose
// opening would wait for a writer forever, a socket, and a link, whose target stays as it is.
// Windows has no pipes or sockets in a folder, and a link only where one may be made.
TEST(LineBreaks, APipeASocketOrALinkInTheCopysPlaceIsReplaced) {
    TempDir in, program, elsewhere;
    writeFile(in / "a.txt", "a\rb");
    writeFile(elsewhere / "target.txt", "not ours");
    const std::string place = program / kWorkingCopyName;
    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    std::vector<Case> cases = {
        {"link", [&] { return test::makeSymbolicLink(elsewhere / "target.txt", place); }},
        {"dangling link", [&] { return test::makeSymbolicLink(elsewhere / "none.txt", place); }},
    };
#ifndef _WIN32
    const auto socketAt = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    cases.insert(cases.begin(), {{"pipe", [&] { return ::mkfifo(place.c_str(), 0600) == 0; }},
                                 {"socket", [&] { return socketAt(place); }}});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(test::nativePath(place));
        const bool planted = c.plant();
#ifdef _WIN32
        if (!planted) GTEST_SKIP() << "no symbolic link can be made here";
#endif
        ASSERT_TRUE(planted);
        // A watchdog rather than a time limit: an opened pipe would hold the copy for good.
        test::Hold watchdog;
        bool openedThePipe = false;
        std::jthread unblock([&] {
            watchdog.wait();
#ifndef _WIN32
            struct stat st {};
            if (::lstat(place.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
            const int fd = ::open(place.c_str(), O_WRONLY | O_NONBLOCK);
            openedThePipe = fd >= 0;
            if (fd >= 0) ::close(fd);
#endif
        });
        EXPECT_EQ(makeCopy(in / "a.txt", program.path()), Outcome::Written);
        watchdog.letGo();
        unblock.join();
        EXPECT_FALSE(openedThePipe) << "the copy waited for a writer of the pipe";
        EXPECT_EQ(platform::systemFiles().kindOf(place, platform::FileRole::WorkingCopy),
                  platform::PathKind::Regular);
        EXPECT_EQ(readFile(place), "a\r\nb\r\n");
        EXPECT_EQ(readFile(elsewhere / "target.txt"), "not ours");
        EXPECT_EQ(listFolder(elsewhere.path()), std::vector<std::string>{"target.txt"});
        EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
    }
}

#ifndef _WIN32  // a file size limit in a child process
TEST(LineBreaks, FailedWriteKeepsTheOldCopyWhole) {
    TempDir in, program;
    writeFile(in / "big.txt", std::string(1 << 20, 'x'));
    writeFile(program / kWorkingCopyName, "old copy\r\n");
    // A file size limit makes the write fail part way, as a full disk would.
    const int code = test::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        return makeCopy(in / "big.txt", program.path()) == Outcome::Failed ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(program / kWorkingCopyName), "old copy\r\n");
    EXPECT_EQ(listFolder(program.path()), std::vector<std::string>{kWorkingCopyName});
}
#endif

}  // namespace
}  // namespace dedup
