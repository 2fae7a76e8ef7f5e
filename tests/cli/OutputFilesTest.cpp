// The output files' protocol: hidden names with the command's prefix until the end, an existing
// file untouched or replaced as a whole, and a naming that fails taking back what it can.
#include "../dedup/ScriptedFiles.h"
#include "../dedup/TestFiles.h"
#include "cli/OutputFiles.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

namespace cli {
namespace {

using dedup::test::listFolder;
using dedup::test::readFile;
using dedup::test::TempDir;
using dedup::test::writeFile;
using platform::FileOp;
using platform::FileRole;
using Names = std::vector<std::string>;
using Outcome = Naming::Outcome;

// The file layer failing the `n`th operation of kind `op` (from 1), as a full disk would.
struct FailingNth {
    // Only operations of the kind `op` are counted, and just the nth throws. Later ones pass
    // again, so the clean-up after the failure runs on a working file layer.
    explicit FailingNth(FileOp op, int n = 1)
        : files([this, op, n](FileOp o, FileRole) {
              if (o == op && ++seen == n) throw platform::FileError("scripted failure");
          }) {}
    // Declared before `files`, whose hook uses it, so the counter exists before the first
    // operation and until after the last.
    std::atomic<int> seen{0};
    dedup::test::ScriptedFiles files;
};

TEST(OutputFiles, WrittenUnderAHiddenNameOfTheCommandUntilNamed) {
    TempDir dir;
    OutputFile out(platform::systemFiles(), dir / "out.txt");
    out.write("ab");
    out.write("c\n");
    out.flush();
    const Names before = listFolder(dir.path());
    ASSERT_EQ(before.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(before[0].rfind(".lapimervan-cli-", 0), 0u) << before[0];
    // The program's start-up sweep sees no file of its own there.
    EXPECT_FALSE(platform::isHiddenFileName(before[0]));
    EXPECT_EQ(platform::removeStaleHiddenFiles(dir.path()), 0u);
    EXPECT_EQ(listFolder(dir.path()), before);

    // The false means that an existing file is not to be replaced. Here the name is free, and the
    // hidden name is gone once the real one stands.
    EXPECT_EQ(nameAll(platform::systemFiles(), {&out}, false).outcome, Outcome::Named);
    EXPECT_EQ(listFolder(dir.path()), Names{"out.txt"});
    EXPECT_EQ(readFile(dir / "out.txt"), "abc\n");
}

TEST(OutputFiles, AFileThatGotNothingIsNamedEmpty) {
    TempDir dir;
    OutputFile out(platform::systemFiles(), dir / "out.txt");
    // Nothing was written, yet the flush alone must leave a file that can be named.
    out.flush();
    EXPECT_EQ(nameAll(platform::systemFiles(), {&out}, false).outcome, Outcome::Named);
    EXPECT_EQ(readFile(dir / "out.txt"), "");
}

TEST(OutputFiles, WithoutReplacingAnExistingFileStaysAsItWas) {
    TempDir dir;
    writeFile(dir / "out.txt", "old\n");
    // The identity is compared besides the content, as a file put back with the same bytes would
    // pass a check of the content alone.
    const auto identity = dedup::test::fileIdentity(dir / "out.txt");
    {
        // The block ends the OutputFile before the folder is listed: the refused file's hidden
        // name must be gone by then.
        OutputFile out(platform::systemFiles(), dir / "out.txt");
        out.write("new\n");
        out.flush();
        const Naming naming = nameAll(platform::systemFiles(), {&out}, false);
        EXPECT_EQ(naming.outcome, Outcome::Exists);
        // `failed` is the position in the list given to nameAll, so 0 is the first file.
        EXPECT_EQ(naming.failed, 0u);
    }
    EXPECT_EQ(readFile(dir / "out.txt"), "old\n");
    EXPECT_EQ(dedup::test::fileIdentity(dir / "out.txt"), identity);
    EXPECT_EQ(listFolder(dir.path()), Names{"out.txt"});
}

TEST(OutputFiles, ReplacingPutsTheWholeNewFileInTheOldOnesPlace) {
    TempDir dir;
    writeFile(dir / "out.txt", "old\n");
#ifndef _WIN32
    ::chmod((dir / "out.txt").c_str(), 0640);
#endif
#ifndef _WIN32
    // A reader of the old file reads it to its end: it is replaced, not rewritten. (The C
    // runtime on Windows opens a file without sharing its deletion, which no replacement passes.)
    std::ifstream reader(dir / "out.txt", std::ios::binary);
#endif
    OutputFile out(platform::systemFiles(), dir / "out.txt");
    out.write("new\n");
    out.flush();
    // Writing and flushing touch only the hidden file. The old content stays readable under the
    // name until nameAll.
    EXPECT_EQ(readFile(dir / "out.txt"), "old\n");
    EXPECT_EQ(nameAll(platform::systemFiles(), {&out}, true).outcome, Outcome::Named);
    EXPECT_EQ(readFile(dir / "out.txt"), "new\n");
    EXPECT_EQ(listFolder(dir.path()), Names{"out.txt"});
#ifndef _WIN32
    // The reader was opened before the replacement and still holds the old file, although the name
    // now leads to the new one.
    std::string old;
    std::getline(reader, old);
    EXPECT_EQ(old, "old");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.txt").c_str(), &st), 0);
    // The new file takes over the permissions of the one it replaces, here the 0640 set above. The
    // mask drops the bits that tell the kind of file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

TEST(OutputFiles, WhenTheSecondNamingFailsTheFirstIsRemovedAgain) {
    TempDir dir;
    // Both values must end alike: the name out.txt is free, so nothing is replaced even when
    // replacing is allowed, and the first naming can be undone.
    for (const bool replace : {false, true}) {
        // Made anew in each round, so the count of links starts from zero again. The first link
        // succeeds and the second, for removed.txt, throws.
        FailingNth failing(FileOp::Link, 2);
        {
            OutputFile out(failing.files, dir / "out.txt");
            OutputFile removed(failing.files, dir / "removed.txt");
            out.write("kept\n");
            removed.write("repeat\n");
            out.flush();
            removed.flush();
            const Naming naming = nameAll(failing.files, {&out, &removed}, replace);
            // Failed says that no name was left behind, unlike Replaced, where one of the files
            // stays.
            EXPECT_EQ(naming.outcome, Outcome::Failed) << replace;
            EXPECT_EQ(naming.failed, 1u);
        }
        // Nothing stood under the first name before: it is taken back, with or without --force.
        EXPECT_EQ(listFolder(dir.path()), Names{}) << replace;
    }
}

TEST(OutputFiles, AReplacementCannotBeTakenBackAndIsSaidToStay) {
    TempDir dir;
    writeFile(dir / "out.txt", "old\n");
    // out.txt exists here, and its naming still has to use up the first link for the second to be
    // that of removed.txt, which `failed` confirms below.
    FailingNth failing(FileOp::Link, 2);
    {
        OutputFile out(failing.files, dir / "out.txt");
        OutputFile removed(failing.files, dir / "removed.txt");
        out.write("kept\n");
        removed.write("repeat\n");
        out.flush();
        removed.flush();
        const Naming naming = nameAll(failing.files, {&out, &removed}, true);
        // The old content went with the replacement, so taking out.txt back would leave neither
        // file. The result names both positions: 1 could not be named, 0 stays.
        EXPECT_EQ(naming.outcome, Outcome::Replaced);
        EXPECT_EQ(naming.failed, 1u);
        EXPECT_EQ(naming.stays, 0u);
    }
    // The second file leaves neither its name nor its hidden one.
    EXPECT_EQ(listFolder(dir.path()), Names{"out.txt"});
    EXPECT_EQ(readFile(dir / "out.txt"), "kept\n");
}

// The taken name comes second, so out.txt has already been named when the conflict shows. It must
// go again, or the user would be left with half of the outputs.
TEST(OutputFiles, AnExistingSecondNameTakesBackTheFirst) {
    TempDir dir;
    writeFile(dir / "removed.txt", "theirs\n");
    {
        OutputFile out(platform::systemFiles(), dir / "out.txt");
        OutputFile removed(platform::systemFiles(), dir / "removed.txt");
        out.flush();
        removed.flush();
        const Naming naming = nameAll(platform::systemFiles(), {&out, &removed}, false);
        EXPECT_EQ(naming.outcome, Outcome::Exists);
        EXPECT_EQ(naming.failed, 1u);
    }
    EXPECT_EQ(listFolder(dir.path()), Names{"removed.txt"});
    EXPECT_EQ(readFile(dir / "removed.txt"), "theirs\n");
}

TEST(OutputFiles, AWriteOrFlushThatFailsLeavesNothing) {
    TempDir dir;
    // Each round makes the first operation of one kind throw: creating the file, writing to it or
    // flushing it.
    for (const FileOp op : {FileOp::Create, FileOp::Write, FileOp::Flush}) {
        FailingNth failing(op);
        {
            OutputFile out(failing.files, dir / "out.txt");
            // Write and flush stand in one block because the error may come from either: the test
            // does not fix which call creates the file or passes the bytes on.
            EXPECT_THROW(
                {
                    out.write("kept\n");
                    out.flush();
                },
                platform::FileError);
        }
        // Listed after the OutputFile has ended, so a hidden file left by the failed step would
        // show here.
        EXPECT_EQ(listFolder(dir.path()), Names{}) << static_cast<int>(op);
    }
}

// The folder keeps its closing separator, so a file name can be appended directly. A bare name
// gives an empty folder, and a file in the root gives "/" rather than nothing.
TEST(OutputFiles, TheFolderOfAPath) {
    EXPECT_EQ(folderOf("out.txt"), "");
    EXPECT_EQ(folderOf("a/b/out.txt"), "a/b/");
    EXPECT_EQ(folderOf("/out.txt"), "/");
#ifdef _WIN32
    // The backslash is tested as a separator on Windows only, since elsewhere it may be part of a
    // file name.
    EXPECT_EQ(folderOf("C:\\a\\out.txt"), "C:\\a\\");
#endif
}

}  // namespace
}  // namespace cli
