// The command's run in this process, through its context and the file seam: what it writes
// where, what it refuses before reading anything, what every failure leaves (nothing) and says,
// and its exit codes.
#include "../dedup/ScriptedFiles.h"
#include "../dedup/TestFiles.h"
#include "CommandTesting.h"
#include "cli/ProcessEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// The system's files, counting the opens of the input and failing one kind of operation on one
// kind of file when asked.
struct Files {
    // The callback captures this, so the object has to stay where it was built. Its steps have an
    // order: an open is counted before it may be failed, so inputOpens covers failed attempts too,
    // and a read that is to fail throws instead of waiting.
    Files()
        : scripted([this](FileOp op, FileRole role) {
              if (op == FileOp::Open && role == FileRole::Input) ++inputOpens;
              // Every matching operation fails, not just the first, so a retry would fail as well.
              if (failOp && op == *failOp && role == failRole)
                  throw platform::FileError("scripted failure", role);
              // Blocks the thread that reads the input until the test lets go.
              if (op == FileOp::Read && role == FileRole::Input && hold) hold->wait();
          }) {}
    // Atomic because the callback may run on a thread other than the test's.
    std::atomic<int> inputOpens{0};
    // Empty means that nothing fails; it is set before the run starts.
    std::optional<FileOp> failOp;
    // Has no effect until failOp is set.
    FileRole failRole = FileRole::Result;
    // Not owned: the test declares its Hold before its Files, so that it outlives them. Null means
    // reads do not wait.
    dedup::test::Hold* hold = nullptr;
    // Declared last, so the members its callback uses are built before it and destroyed after it.
    dedup::test::ScriptedFiles scripted;
};

// The lines b, empty, a, b with mixed ends: the empty line and the second b drop out, and
// --eol=crlf gives both kept lines the same end.
constexpr const char* kInput = "b\r\n\r\na\nb\n";
constexpr const char* kKept = "b\r\na\r\n";

TEST(CommandRun, TheKeptLinesGoToStandardOutput) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    Files files;
    test::TestContext c(files.scripted);
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt"}), kDone);
    EXPECT_EQ(c.output, kKept);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(listFolder(dir.path()), Names{"in.txt"});
    // The result waited in the temporary folder until it was written out.
    dedup::waitForDroppedRuns();
    EXPECT_EQ(listFolder(c.temporary.path()), Names{});
}

TEST(CommandRun, StandardInputIsReadWithoutAFileOrForADash) {
    // No file at all and a lone dash must give the same result.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--eol=crlf"}, std::vector<std::string>{"--eol=crlf", "-"}}) {
        Files files;
        test::TestContext c(files.scripted);
        // The first x ends in LF and the second in CR LF, yet they are one line, since the end
        // takes no part in the comparison. The y without an end gets one.
        c.input = "x\nx\r\n\ny";
        EXPECT_EQ(c.run(args), kDone);
        EXPECT_EQ(c.output, "x\r\ny\r\n");
        EXPECT_EQ(c.error, "");
    }
}

TEST(CommandRun, TheOutputFileAppearsUnderItsName) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    Files files;
    test::TestContext c(files.scripted);
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "out.txt"}), kDone);
    EXPECT_EQ(readFile(dir / "out.txt"), kKept);
    // The exact listing also shows that no hidden file stayed beside the result.
    EXPECT_EQ(listFolder(dir.path()), (Names{"in.txt", "out.txt"}));
    EXPECT_EQ(c.output, "");
    EXPECT_EQ(c.error, "");
}

TEST(CommandRun, AnExistingOutputIsRefusedUntouchedBeforeTheInputIsRead) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    writeFile(dir / "out.txt", "theirs\n");
    Files files;
    test::TestContext c(files.scripted);
    // Without --force an existing target is a usage error, found while the input is still
    // unopened.
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "out.txt"}), kUsage);
    EXPECT_EQ(c.error, "lapimervan-cli: " + dir / "out.txt" +
                           " already exists; give --force to replace it\n");
    EXPECT_EQ(files.inputOpens, 0);
    EXPECT_EQ(readFile(dir / "out.txt"), "theirs\n");
    EXPECT_EQ(listFolder(dir.path()), (Names{"in.txt", "out.txt"}));
}

TEST(CommandRun, ForceReplacesTheOutputSoItMayNameTheInput) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    writeFile(dir / "out.txt", "theirs\n");
    Files files;
    test::TestContext c(files.scripted);
    EXPECT_EQ(c.run({"--eol=crlf", "--force", dir / "in.txt", "-o", dir / "out.txt"}), kDone);
    EXPECT_EQ(readFile(dir / "out.txt"), kKept);
    // Here the input is its own target. Opening it for writing at once would empty it before it
    // was read, so the complete result shows that the name was taken over only afterwards. --force
    // works before the names and after them.
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "in.txt", "--force"}), kDone);
    EXPECT_EQ(readFile(dir / "in.txt"), kKept);
    EXPECT_EQ(listFolder(dir.path()), (Names{"in.txt", "out.txt"}));
    EXPECT_EQ(c.error, "");
}

TEST(CommandRun, AnOutputThatIsNoRegularFileIsRefusedEvenWithForce) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    ASSERT_TRUE(dedup::test::makeFolder(dir / "folder"));
    std::vector<std::string> targets{dir / "folder"};
    // Making a symbolic link can be refused by the system, so this target joins only where it
    // worked.
    if (dedup::test::makeSymbolicLink(dir / "in.txt", dir / "link"))
        targets.push_back(dir / "link");
    for (const std::string& target : targets) {
        Files files;
        test::TestContext c(files.scripted);
        EXPECT_EQ(c.run({"--eol=crlf", "--force", dir / "in.txt", "-o", target}), kUsage);
        EXPECT_EQ(c.error,
                  "lapimervan-cli: " + target + " is not a regular file and cannot be replaced\n");
        EXPECT_EQ(files.inputOpens, 0);
    }
    // The link points to in.txt, so unchanged bytes prove that nothing was written through it.
    EXPECT_EQ(readFile(dir / "in.txt"), kInput);
}

// One pair of names that may not go together, with the message expected for it.
struct Clash {
    std::vector<std::string> args;  // after the input; "@" stands for the folder
    std::string message;            // "@" as well
};

// Both test files define this helper; each does so in an unnamed namespace, so the definitions do
// not collide when linked together.
std::string inFolder(const std::string& text, const TempDir& dir) {
    return dedup::test::replaceAll(text, "@", dir.path());
}

TEST(CommandRun, TheOutputsMayNotNameOneFileNorAnExcludeList) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    writeFile(dir / "list.txt", "a\n");
    // "@./a" and "@a" are two spellings of one file, so comparing the text of the names would miss
    // the clash. Messages repeat a name as it was given. The last row here has no --force although
    // list.txt exists, and still expects the message about the exclude list.
    std::vector<Clash> table = {
        {{"-o", "@a", "--removed", "@a"}, "-o and --removed name the same file: @a"},
        {{"-o", "@a", "--removed", "@./a"}, "-o and --removed name the same file: @a"},
        {{"-o", "@list.txt", "--exclude", "@list.txt", "--force"},
         "@list.txt is an exclude list and cannot be written"},
        {{"-o", "@b", "--removed", "@./list.txt", "--exclude", "@list.txt"},
         "@./list.txt is an exclude list and cannot be written"},
    };
#ifndef _WIN32
    // Another name of the same file.
    ASSERT_EQ(::link((dir / "list.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    // A hard link shares no part of its name with the list, so only the identity of the file can
    // reveal this clash.
    table.push_back({{"-o", "@hard.txt", "--exclude", "@list.txt", "--force"},
                     "@hard.txt is an exclude list and cannot be written"});
#endif
    // Taken after the hard link is made, so that hard.txt counts as already there.
    const Names before = listFolder(dir.path());
    for (const Clash& clash : table) {
        std::vector<std::string> args{"--eol=crlf", dir / "in.txt"};
        for (const std::string& a : clash.args) args.push_back(inFolder(a, dir));
        Files files;
        test::TestContext c(files.scripted);
        EXPECT_EQ(c.run(args), kUsage) << clash.message;
        EXPECT_EQ(c.error, "lapimervan-cli: " + inFolder(clash.message, dir) + "\n");
        EXPECT_EQ(files.inputOpens, 0);
        EXPECT_EQ(listFolder(dir.path()), before);
    }
}

// One operation on one kind of file that fails, and how the command must report it.
struct Failing {
    FileOp op;
    FileRole role;
    int exitCode;
    std::string message;  // "@" for the folder
};

TEST(CommandRun, EveryFailureOfAFileSaysWhichAndLeavesNothing) {
    // The failures of the result run from creating it to giving it its name, and all read the same
    // to the user: the target is named, not the hidden file or the step.
    const Failing table[] = {
        {FileOp::Open, FileRole::Input, kFailed, "cannot open @in.txt"},
        {FileOp::Read, FileRole::Input, kFailed, "cannot read @in.txt"},
        {FileOp::Create, FileRole::Result, kFailed, "cannot write @out.txt"},
        {FileOp::Write, FileRole::Result, kFailed, "cannot write @out.txt"},
        {FileOp::Flush, FileRole::Result, kFailed, "cannot write @out.txt"},
        {FileOp::Link, FileRole::Result, kFailed, "cannot write @out.txt"},
    };
    // With and without --force the result may take its name in different ways, so each failure is
    // tried under both.
    for (const bool force : {false, true}) {
        for (const Failing& f : table) {
            TempDir dir;
            writeFile(dir / "in.txt", kInput);
            Files files;
            files.failOp = f.op;
            files.failRole = f.role;
            test::TestContext c(files.scripted);
            std::vector<std::string> args{"--eol=crlf", dir / "in.txt", "-o", dir / "out.txt"};
            if (force) args.push_back("--force");
            EXPECT_EQ(c.run(args), f.exitCode) << f.message;
            // The text thrown by the callback must not show; the message is made by the command
            // itself.
            EXPECT_EQ(c.error, "lapimervan-cli: " + inFolder(f.message, dir) + "\n");
            dedup::waitForDroppedRuns();
            // Neither out.txt nor a hidden file may remain, even when the failure comes after all
            // bytes were written.
            EXPECT_EQ(listFolder(dir.path()), Names{"in.txt"}) << f.message;
        }
    }
}

TEST(CommandRun, AMissingInputOrAFolderFailsWithItsName) {
    TempDir dir;
    Files files;
    test::TestContext c(files.scripted);
    EXPECT_EQ(c.run({"--eol=crlf", dir / "none.txt"}), kFailed);
    EXPECT_EQ(c.error, "lapimervan-cli: cannot open " + dir / "none.txt" + "\n");
    ASSERT_TRUE(dedup::test::makeFolder(dir / "sub"));
    test::TestContext d(files.scripted, Language::Japanese);
    // A folder given as input gets its own message, here in Japanese, rather than the general one
    // for a file that cannot be opened.
    EXPECT_EQ(d.run({"--eol=crlf", dir / "sub", "-o", dir / "out.txt"}), kFailed);
    EXPECT_EQ(d.error, "lapimervan-cli: " + dir / "sub" + " はフォルダーです\n");
    EXPECT_EQ(listFolder(dir.path()), Names{"sub"});
}

TEST(CommandRun, AMissingFolderFailsBeforeTheInputIsRead) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    Files files;
    test::TestContext c(files.scripted);
    // The missing folder of an output counts as a failure to write, while a missing --work-folder
    // below is a usage error.
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "no/out.txt"}), kFailed);
    EXPECT_EQ(c.error, "lapimervan-cli: cannot write " + dir / "no/out.txt" + "\n");
    test::TestContext w(files.scripted);
    EXPECT_EQ(w.run({"--eol=crlf", dir / "in.txt", "--work-folder", dir / "no"}), kUsage);
    EXPECT_EQ(w.error, "lapimervan-cli: no such folder: " + dir / "no" + "\n");
    // Both runs share files, so this one count covers them both.
    EXPECT_EQ(files.inputOpens, 0);
    EXPECT_EQ(listFolder(dir.path()), Names{"in.txt"});
}

TEST(CommandRun, ALineOverTheLimitExits3WithNothingWritten) {
    TempDir dir;
    // The good line before the long one would be kept, but unlike lines sent to standard output it
    // must not survive in a partial out.txt.
    writeFile(dir / "in.txt", "a\n" + std::string(5000001, 'x') + "\n");
    Files files;
    test::TestContext c(files.scripted);
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "out.txt"}), kTooLong);
    EXPECT_EQ(c.error, "lapimervan-cli: " + dir / "in.txt" +
                           " has a line longer than 5,000,000 characters\n");
    dedup::waitForDroppedRuns();
    EXPECT_EQ(listFolder(dir.path()), Names{"in.txt"});
}

TEST(CommandRun, AClosedOutputPipeEndsItQuietly) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    Files files;
    test::TestContext c(files.scripted, Language::English, dir.path());
    // Set before the run, so its first write already finds the reader gone. That has an exit code
    // of its own and no message.
    c.outputClosed = true;
    EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt"}), kClosedPipe);
    EXPECT_EQ(c.error, "");
}

TEST(CommandRun, AnInputWithoutALineGivesAnEmptyOutput) {
    // No bytes at all, and bytes that hold only empty lines, must end the same way: as a success
    // with an empty result.
    for (const char* input : {"", "\n\r\n\n"}) {
        TempDir dir;
        writeFile(dir / "in.txt", input);
        Files files;
        test::TestContext c(files.scripted);
        EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt", "-o", dir / "out.txt"}), kDone);
        EXPECT_EQ(readFile(dir / "out.txt"), "");
        // The same input again without -o, so that standard output is covered too.
        EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt"}), kDone);
        EXPECT_EQ(c.output, "");
        EXPECT_EQ(c.error, "");
    }
}

// Distinct numbered lines with a repeat after each, CR LF, and the result they give.
void writeRepeats(const std::string& path, int lines, std::string& kept) {
    std::string input;
    // Adding 1000000 keeps the numbers at seven digits, so each line has 9 bytes with its CR LF.
    // For 150000 lines the input is 150000 × 18 = 2,700,000 bytes and the result half of that. The
    // result is appended to kept, which the caller passes in empty.
    for (int i = 0; i < lines; ++i) {
        const std::string line = std::to_string(1000000 + i) + "\r\n";
        input += line + line;
        kept += line;
    }
    writeFile(path, input);
}

TEST(CommandRun, PastTheMemoryLimitTheWorkFilesGoToTheWorkFolderAndLeaveNothing) {
    TempDir dir, work, temporary;
    std::string kept;
    // The amount matters: with too few lines the limit would not be passed and the work files
    // would go untested.
    writeRepeats(dir / "in.txt", 150000, kept);
    Files files;
    test::TestContext c(files.scripted, Language::English, temporary.path());
    EXPECT_EQ(c.run({"--eol=crlf", "--memory-limit=1", dir / "in.txt", "-o", dir / "out.txt",
                     "--work-folder", work.path()}),
              kDone);
    EXPECT_EQ(readFile(dir / "out.txt"), kept);
    // The second run names no work folder and uses one thread, so it covers the other place for
    // work files and the other way of running. The listings below then check all three folders.
    EXPECT_EQ(c.run({"--eol=crlf", "--memory-limit=1", "--threads=1", dir / "in.txt"}), kDone);
    EXPECT_EQ(c.output, kept);
    EXPECT_EQ(c.error, "");
    dedup::waitForDroppedRuns();
    EXPECT_EQ(listFolder(dir.path()), (Names{"in.txt", "out.txt"}));
    EXPECT_EQ(listFolder(work.path()), Names{});
    EXPECT_EQ(listFolder(temporary.path()), Names{});
}

TEST(CommandRun, PastTheMemoryLimitAFailureOfTheOutputNamesItAndLeavesNothing) {
    TempDir dir, work;
    std::string kept;
    writeRepeats(dir / "in.txt", 150000, kept);
    // Only files in the role of the result fail, so the work files are written normally and the
    // error has to name the output, not one of them.
    for (const FileOp op : {FileOp::Create, FileOp::Write, FileOp::Flush}) {
        Files files;
        files.failOp = op;
        files.failRole = FileRole::Result;
        test::TestContext c(files.scripted);
        EXPECT_EQ(c.run({"--eol=crlf", "--memory-limit=1", dir / "in.txt", "-o", dir / "out.txt",
                         "--work-folder", work.path()}),
                  kFailed);
        EXPECT_EQ(c.error, "lapimervan-cli: cannot write " + (dir / "out.txt") + "\n");
        dedup::waitForDroppedRuns();
        EXPECT_EQ(listFolder(dir.path()), Names{"in.txt"});
        EXPECT_EQ(listFolder(work.path()), Names{});
    }
}

TEST(CommandRun, ATerminalSeesTheProgressUntilTheEndUnlessQuiet) {
    TempDir dir;
    writeFile(dir / "in.txt", kInput);
    {
        // Declared before files and c, so it still exists for any read that waits on it.
        dedup::test::Hold hold;
        Files files;
        files.hold = &hold;
        test::TestContext c(files.scripted);
        c.context.errorIsTerminal = true;
        // The read waits until the progress line shows.
        c.onError = [&hold](const std::string& error) {
            // Releasing the input only once the progress has been printed makes the test
            // independent of the machine's speed: the run cannot finish before a progress line was
            // shown.
            if (error.find(" lines") != std::string::npos) hold.letGo();
        };
        EXPECT_EQ(c.run({"--eol=crlf", dir / "in.txt"}), kDone);
        EXPECT_EQ(c.output, kKept);
        // The input's size is known: the percent comes first.
        EXPECT_EQ(c.error.rfind("\r  0%  0 lines", 0), 0u) << c.error;
        // Erased at the end.
        const std::size_t erase = c.error.rfind('\r', c.error.size() - 2);
        ASSERT_NE(erase, std::string::npos);
        // Between the two carriage returns there may be only spaces. With a size of 16 and erase
        // at 10, that is 16 - 10 - 2 = 4 of them.
        EXPECT_EQ(c.error.substr(erase),
                  "\r" + std::string(c.error.size() - erase - 2, ' ') + "\r");
    }
    // The two reasons for silence, each alone: a terminal with --quiet, and no terminal without
    // it.
    for (const bool terminalButQuiet : {true, false}) {
        dedup::test::Hold hold;
        Files files;
        files.hold = &hold;
        test::TestContext c(files.scripted);
        c.context.errorIsTerminal = terminalButQuiet;
        // No progress will come to release the read, so a timer does. The delay gives a wrongly
        // shown progress line time to appear. Declared after hold, the thread is joined before
        // hold is destroyed.
        std::jthread letGo([&hold] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            hold.letGo();
        });
        std::vector<std::string> args{"--eol=crlf", dir / "in.txt"};
        if (terminalButQuiet) args.push_back("--quiet");
        EXPECT_EQ(c.run(args), kDone);
        EXPECT_EQ(c.error, "");
    }
}

}  // namespace
}  // namespace cli
