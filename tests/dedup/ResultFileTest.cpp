/*
 * Runs the search for a free result number, the result write and the removal of leftovers against
 * real folders, and judges each by its return value and by what the folder then holds. Most write
 * tests build their text with resultOf, which puts an input through a whole LineFilter run, and
 * hand it to writeResultFile with a number to start from. The search and the write are separate
 * steps, so several tests change the folder between them or give the write a number already taken.
 * Comparing the exact folder listing also shows that no temporary file stays behind.
 */
#include "TestFiles.h"
#include "dedup/LineFilter.h"
#include "dedup/ResultFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace dedup {
namespace {

using test::listFolder;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Names = std::vector<std::string>;

// The filter and its folder end with this function, so the returned text has to stand without
// them. A run that does not finish gives an empty ResultText, which a byte comparison in the
// caller then shows as a mismatch.
ResultText resultOf(const std::string& input) {
    TempDir dir;
    writeFile(dir / "in.txt", input);
    LineFilter filter(test::utf8());
    filter.open(dir / "in.txt");
    if (filter.run() != LineFilter::Status::Finished) return {};
    return filter.takeResult();
}

TEST(ResultFile, NameIsPlainDecimal) {
    EXPECT_EQ(resultFileName(1), "DataFile1.txt");
    EXPECT_EQ(resultFileName(kMaxResultNumber), "DataFile200000000.txt");
}

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only characters that GoogleTest accepts there.
struct FreeCase {
    const char* name;
    Names files;    // regular files made first
    Names folders;  // folders made first
    std::uint32_t expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in FreeCase's namespace. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const FreeCase& c, std::ostream* os) {
    *os << c.name;
}

// The whole file name decides, not the number read out of it: DataFile01.txt leaves 1 free. With 1
// and 3 taken the answer is 2, not one past the highest. A folder does not count as taken here;
// the write is what fails on it later.
const FreeCase kFreeCases[] = {
    {"EmptyFolder", {}, {}, 1},
    {"GapIsFilled", {"DataFile1.txt", "DataFile3.txt"}, {}, 2},
    {"AfterARun", {"DataFile1.txt", "DataFile2.txt", "DataFile3.txt"}, {}, 4},
    {"LeadingZeroTakesNothing", {"DataFile01.txt", "DataFile001.txt"}, {}, 1},
#ifdef _WIN32
    // Names differing in case only are one name there: the file takes 1.
    {"OtherNamesTakeNothing", {"DataFile01.txt", "DataFile1.txt.bak"}, {}, 1},
    {"OtherCaseTakesTheName", {"datafile1.txt", "DATAFILE2.TXT"}, {}, 3},
#else
    {"OtherNamesTakeNothing", {"datafile1.txt", "DataFile1.TXT", "DataFile1.txt.bak"}, {}, 1},
#endif
    {"FolderIsNotSeen", {}, {"DataFile1.txt"}, 1},
};

class FreeNumbers : public testing::TestWithParam<FreeCase> {};

TEST_P(FreeNumbers, SmallestFreeNumber) {
    TempDir dir;
    for (const auto& f : GetParam().files) writeFile(dir / f, "x");
    for (const auto& f : GetParam().folders) ASSERT_TRUE(test::makeFolder(dir / f));
    EXPECT_EQ(findFreeResultNumber(dir.path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ResultFile, FreeNumbers, testing::ValuesIn(kFreeCases),
                         [](const testing::TestParamInfo<FreeCase>& i) { return i.param.name; });

TEST(ResultFile, EveryTryIsAnnouncedAndCanStopTheSearch) {
    TempDir dir;
    for (int i = 1; i <= 4; ++i) writeFile(dir / resultFileName(i), "x");
    std::vector<std::uint32_t> tries;
    // Files 1 to 4 exist, so 5 is the answer, and it is announced like the taken ones before it.
    EXPECT_EQ(findFreeResultNumber(dir.path(),
                                   [&](std::uint32_t n) {
                                       tries.push_back(n);
                                       return true;
                                   }),
              5u);
    EXPECT_EQ(tries, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

    tries.clear();
    // The callback accepts 1 and 2 and refuses 3, which ends the search with no number and no
    // further try.
    EXPECT_EQ(findFreeResultNumber(dir.path(),
                                   [&](std::uint32_t n) {
                                       tries.push_back(n);
                                       return n < 3;
                                   }),
              std::nullopt);
    EXPECT_EQ(tries, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(ResultFile, SearchNeverGoesPastTheLastNumber) {
    TempDir dir;
    writeFile(dir / resultFileName(kMaxResultNumber), "x");
    std::vector<std::uint32_t> tries;
    auto onTry = [&](std::uint32_t n) {
        tries.push_back(n);
        return true;
    };
    // The third argument is the number to start from, which spares the test a walk through
    // 200000000 names. The last number is taken, so one try is made and nothing is found; starting
    // one lower finds that number free.
    EXPECT_EQ(findFreeResultNumber(dir.path(), onTry, kMaxResultNumber), std::nullopt);
    EXPECT_EQ(tries, std::vector<std::uint32_t>{kMaxResultNumber});
    EXPECT_EQ(findFreeResultNumber(dir.path(), onTry, kMaxResultNumber - 1), kMaxResultNumber - 1);
}

TEST(ResultFile, WritesTheResultBytes) {
    TempDir dir;
#ifdef _WIN32
    // The lines are a, b, a, c: the second a is dropped, and each kept line ends in CR LF whatever
    // its ending was, even the last, which had none.
    EXPECT_EQ(writeResultFile(dir.path(), 1, resultOf("a\nb\r\na\nc")), 1u);
    EXPECT_EQ(readFile(dir / "DataFile1.txt"), "a\r\nb\r\nc\r\n");
    // Not hidden as the file was under its temporary name.
    const DWORD attributes = GetFileAttributesW(test::nativePath(dir / "DataFile1.txt").c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this stop a missing file would be
    // reported as a hidden one.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN);
#else
    // The mask is set for the whole process, so it is fixed only around the write and then put
    // back. With 022 a file created with 0666 gets 0644, whatever mask the tests were started
    // with.
    const mode_t old = ::umask(022);
    EXPECT_EQ(writeResultFile(dir.path(), 1, resultOf("a\nb\r\na\nc")), 1u);
    ::umask(old);
    EXPECT_EQ(readFile(dir / "DataFile1.txt"), "a\r\nb\r\nc\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "DataFile1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // the usual mode, not a private temporary file's
#endif

    // An empty result is still written, as a single line ending.
    EXPECT_EQ(writeResultFile(dir.path(), 2, ResultText()), 2u);
    EXPECT_EQ(readFile(dir / "DataFile2.txt"), "\r\n");
    EXPECT_EQ(listFolder(dir.path()), (Names{"DataFile1.txt", "DataFile2.txt"}));
}

TEST(ResultFile, FileThatAppearedAfterTheSearchIsNeverOverwritten) {
    TempDir dir;
    const auto n = findFreeResultNumber(dir.path());
    // Stops the test before n is dereferenced if the search found nothing.
    ASSERT_EQ(n, 1u);
    // Another program takes the names 1 and 2 between the search and the write.
    writeFile(dir / "DataFile1.txt", "someone else's 1");
    writeFile(dir / "DataFile2.txt", "someone else's 2");
    // The write starts at 1, passes both taken names and returns 3, so a caller must use the
    // returned number and not the one it asked for.
    EXPECT_EQ(writeResultFile(dir.path(), *n, resultOf("mine")), 3u);
    EXPECT_EQ(readFile(dir / "DataFile1.txt"), "someone else's 1");
    EXPECT_EQ(readFile(dir / "DataFile2.txt"), "someone else's 2");
    EXPECT_EQ(readFile(dir / "DataFile3.txt"), "mine\r\n");
    EXPECT_EQ(listFolder(dir.path()), (Names{"DataFile1.txt", "DataFile2.txt", "DataFile3.txt"}));
}

TEST(ResultFile, FolderThatHoldsTheNameIsAFailure) {
    TempDir dir;
    ASSERT_TRUE(test::makeFolder(dir / "DataFile1.txt"));
    const auto n = findFreeResultNumber(dir.path());
    ASSERT_EQ(n, 1u);
    // Unlike a regular file, a folder in the way ends the write instead of moving it on to 2. The
    // listings show that nothing was put beside the folder or inside it.
    EXPECT_EQ(writeResultFile(dir.path(), *n, resultOf("a")), std::nullopt);
    EXPECT_EQ(listFolder(dir.path()), Names{"DataFile1.txt"});
    EXPECT_TRUE(listFolder(dir / "DataFile1.txt").empty());
}

TEST(ResultFile, SymbolicLinkThatHoldsTheNameIsAFailure) {
    TempDir dir;
    const bool linked = test::makeSymbolicLink("nowhere", dir / "DataFile1.txt");
#ifdef _WIN32
    if (!linked) GTEST_SKIP() << "no symbolic link can be made here";
#endif
    ASSERT_TRUE(linked);
    // The link's target does not exist, so writing through the link would create a file called
    // nowhere in this folder. The listing below rules that out.
    EXPECT_EQ(writeResultFile(dir.path(), 1, resultOf("a")), std::nullopt);
    EXPECT_EQ(listFolder(dir.path()), Names{"DataFile1.txt"});
}

TEST(ResultFile, MissingFolderIsAFailure) {
    TempDir dir;
    // The write does not create the folder it is given.
    EXPECT_EQ(writeResultFile(dir / "missing/", 1, resultOf("a")), std::nullopt);
    EXPECT_TRUE(listFolder(dir.path()).empty());
}

#ifndef _WIN32  // a folder the user nobody may not write
TEST(ResultFile, ReadOnlyFolderIsAFailureWithNothingLeft) {
    TempDir dir;
    const std::string folder = test::readOnlyFolderIn(dir);
    // Built before write access is taken away, so that only the write itself runs without it.
    const ResultText result = resultOf("a");
    const int code = test::runWithoutWriteAccess(
        folder, [&] { return writeResultFile(folder, 1, result) ? 1 : 0; });
    test::expectCleanFailureWithoutWriteAccess(code, folder);
}
#endif

#ifndef _WIN32  // a file size limit in a child process
TEST(ResultFile, FullDiskIsAFailureWithNothingLeft) {
    TempDir dir;
    std::string big;
    // The lines all differ, so none is dropped: with CR LF the result is 228890 bytes, well over
    // the limit of 65536.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    const ResultText result = resultOf(big);
    ASSERT_GT(result.fileSize(), 65536u);
    // A file size limit stops the write part way, as a full disk does.
    const int code = test::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Lowering the hard limit cannot be undone without privilege, hence the child process.
        // SIGXFSZ would kill that child by default; ignored, it lets the write return an error
        // that the code has to handle.
        const rlimit rl{65536, 65536};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        // 1 means the file was written, 0 that the write was refused, and 2 above that the limit
        // could not be set, so a broken setup does not pass as the expected failure.
        return writeResultFile(dir.path(), 1, result) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listFolder(dir.path()).empty());
}
#endif

TEST(ResultFile, NewFileNeverReplacesAnything) {
    TempDir dir;
    // The pieces are joined with nothing between them, and an empty one adds nothing. A taken name
    // and a missing folder give different statuses below, Exists and Failed.
    EXPECT_EQ(writeNewFile(dir / "out.txt", {"ab", "", "c"}), WriteStatus::Written);
    EXPECT_EQ(readFile(dir / "out.txt"), "abc");
    EXPECT_EQ(writeNewFile(dir / "out.txt", {"new"}), WriteStatus::Exists);
    EXPECT_EQ(readFile(dir / "out.txt"), "abc");
    EXPECT_EQ(writeNewFile(dir / "missing/out.txt", {"x"}), WriteStatus::Failed);
    EXPECT_EQ(listFolder(dir.path()), Names{"out.txt"});
}

#ifdef _WIN32
// A name that differs in case only, or one held open by a program that shares it with nobody,
// is the name taken: the save neither replaces nor waits for it, and leaves nothing beside it.
TEST(ResultFile, NewFileNeverReplacesTheSameNameInAnotherCaseNorAnOpenFile) {
    TempDir dir;
    writeFile(dir / "OUT.TXT", "theirs");
    EXPECT_EQ(writeNewFile(dir / "out.txt", {"mine"}), WriteStatus::Exists);
    EXPECT_EQ(readFile(dir / "OUT.TXT"), "theirs");
    EXPECT_EQ(listFolder(dir.path()), Names{"OUT.TXT"});

    writeFile(dir / "DataFile1.txt", "open elsewhere");
    // Share mode 0 makes other attempts to open the file fail while this handle is open. The write
    // must still take that as a used name and go on to 2.
    const HANDLE held = CreateFileW(test::nativePath(dir / "DataFile1.txt").c_str(), GENERIC_READ,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writeResultFile(dir.path(), 1, resultOf("a")), 2u);
    // Has to come before the file is read back, which the open handle would prevent.
    CloseHandle(held);
    EXPECT_EQ(readFile(dir / "DataFile1.txt"), "open elsewhere");
    EXPECT_EQ(readFile(dir / "DataFile2.txt"), "a\r\n");
    EXPECT_EQ(listFolder(dir.path()), (Names{"DataFile1.txt", "DataFile2.txt", "OUT.TXT"}));
}
#endif

TEST(ResultFile, LeftoversOfAKilledWriteAreRemovedAndNothingElse) {
    TempDir dir;
    // The two names to be removed have 16 lowercase hexadecimal digits between the dash and the
    // ending. One file is empty, as size plays no part.
    writeFile(dir / ".lapimervan-0123456789abcdef.tmp", "partial");
    writeFile(dir / ".lapimervan-fedcba9876543210.tmp", "");
    // Not ours by name: other digits, no dot, upper case, a longer name, the program's files.
    const Names others{".lapimervan-0123456789abcdeg.tmp",
                       "lapimervan-0123456789abcdef.tmp",
#ifndef _WIN32  // where case tells names apart
                       ".lapimervan-0123456789ABCDEF.tmp",
#endif
                       ".lapimervan-0123456789abcdef.tmp~",
                       ".lapimervan-.tmp",
                       "DataFile1.txt",
                       "LfCrReplace.txt",
                       "InfoLog.txt"};
    for (const std::string& name : others) writeFile(dir / name, "keep");
    // Ours by name but not a regular file of this user: a folder and a link.
    const std::string folder = ".lapimervan-1111111111111111.tmp";
    ASSERT_TRUE(test::makeFolder(dir / folder));
    const std::string link = ".lapimervan-2222222222222222.tmp";
    // Points at a file that must stay, so reading DataFile1.txt at the end also shows that the
    // link was not followed.
    const bool linked = test::makeSymbolicLink(dir / "DataFile1.txt", dir / link);
#ifndef _WIN32  // where a link may be made without a privilege
    ASSERT_TRUE(linked);
#endif
    Names expected = others;
    expected.push_back(folder);
    if (linked) expected.push_back(link);
#ifndef _WIN32
    // Another user's file, when we may give it away (as root).
    const std::string foreign = ".lapimervan-3333333333333333.tmp";
    writeFile(dir / foreign, "theirs");
    // If the owner cannot be changed, the file is deleted here: left as our own, it would be a
    // third leftover and break the count of 2.
    if (::geteuid() == 0 && ::chown((dir / foreign).c_str(), 65534, 65534) == 0)
        expected.push_back(foreign);
    else
        ::unlink((dir / foreign).c_str());
#endif

    EXPECT_EQ(removeLeftoverTemporaryFiles(dir.path()), 2u);
    // The listing is compared in order, while the expected names were gathered in the order they
    // were made.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFolder(dir.path()), expected);
    EXPECT_EQ(readFile(dir / "DataFile1.txt"), "keep");
    // A folder that does not exist counts as nothing removed, not as an error.
    EXPECT_EQ(removeLeftoverTemporaryFiles(dir / "missing/"), 0u);
}

}  // namespace
}  // namespace dedup
