/*
 * Runs the lapimervan-bench program as a separate process on files in a temporary folder and
 * checks its exit code, its standard output and the files it leaves. Each test writes an input,
 * passes the arguments through runTool(), which has one form for Windows and one for POSIX, and
 * compares the resulting bytes. Successful runs are separate tests with their counts worked out by
 * hand. Failing runs share a table of cases, and each must print nothing and leave the folder's
 * listing as it was.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;
#endif

#include <cstdio>

namespace dedup {
namespace {

using test::listFolder;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct ToolRun {
    // Stays at -1 when the POSIX form cannot start the tool, which matches none of the codes the
    // tests expect.
    int exitCode = -1;
    std::string out;
};

#ifdef _WIN32
// Runs lapimervan-bench with `args`, its output's line breaks (CR LF on Windows) read as LF.
ToolRun runTool(const std::vector<std::string>& args) {
    test::Child tool(LAPIMERVAN_BENCH, args);
    ToolRun run;
    // The output is read to its end before the wait, because a child blocked on a full pipe would
    // not exit.
    run.out = test::replaceAll(tool.readAll(), "\r\n", "\n");
    run.exitCode = tool.wait();
    return run;
}
#else
// Runs lapimervan-bench with `args` in the C locale (so no test depends on the machine's).
ToolRun runTool(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child in this order: the pipe's write end becomes standard output,
    // the unused read end is closed, and error messages are discarded so that only standard output
    // is captured.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The array holds pointers into `args`, which outlives the call, and has to end with a null
    // pointer.
    std::vector<char*> argv{const_cast<char*>(LAPIMERVAN_BENCH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Every inherited LC_ and LANG variable is dropped, LANGUAGE included, so the one LC_ALL set
    // here has no rival.
    std::vector<std::string> env{"LC_ALL=C"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LC_", 0) != 0 && std::string(*e).rfind("LANG", 0) != 0)
            env.emplace_back(*e);
    // Filled only once `env` is complete, since a growing vector may move its strings and leave
    // earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, LAPIMERVAN_BENCH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ToolRun run;
    char buf[4096];
    // The loop ends when no write end is open any more. That is why the parent closes its own copy
    // first; otherwise it would wait for itself.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
    ::close(pipeFds[0]);
    // Without a child, `pid` holds nothing to wait for.
    if (rc != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as shells do, 128 plus the signal number, so signal 9 gives
    // 137 and cannot pass for an ordinary exit code.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
#endif

TEST(BenchTool, WritesTheResultFileBytesAndReportsTheCounts) {
    TempDir dir;
    // Six lines: "b", empty, "a", "b", "A" and "a " with a space. The empty line and the second
    // "b" go, four stay in order of first appearance, and both case and the trailing space make a
    // line different.
    writeFile(dir / "in.txt", "b\r\n\r\na\r\nb\r\nA\r\na \r\n");
    const ToolRun run = runTool({dir / "in.txt", dir / "out.txt"});
    EXPECT_EQ(run.exitCode, 0);
    unsigned long long read = 0, kept = 0;
    double seconds = -1;
    char end = 0;
    // Four conversions succeed only if a character follows the seconds, which is then checked to
    // be the line feed.
    EXPECT_EQ(std::sscanf(run.out.c_str(), "read=%llu kept=%llu seconds=%lf%c", &read, &kept,
                          &seconds, &end),
              4)
        << run.out;
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(kept, 4u);
    EXPECT_GE(seconds, 0);
    EXPECT_EQ(end, '\n');
    EXPECT_EQ(readFile(dir / "out.txt"), "b\r\na\r\nA\r\na \r\n");
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in.txt", "out.txt"}));
}

TEST(BenchTool, UnifiesLineBreaksFirstWhenAsked) {
    TempDir dir;
    // Unified, this is "a", "b", "a", empty and "c": five read, three kept.
    writeFile(dir / "in.txt", "a\rb\ra\n\rc");
    const ToolRun run = runTool({"--unify-crlf", dir / "in.txt", dir / "out.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, 15), "read=5 kept=3 s");
    EXPECT_EQ(readFile(dir / "out.txt"), "a\r\nb\r\nc\r\n");
    // Without the flag a lone CR stays inside the line.
    const ToolRun plain = runTool({dir / "in.txt", dir / "plain.txt"});
    EXPECT_EQ(plain.exitCode, 0);
    // Only LF, with a CR before it if there is one, ends a line here, so the input is two lines,
    // "a\rb\ra" and "\rc", and both are kept.
    EXPECT_EQ(readFile(dir / "plain.txt"), "a\rb\ra\r\n\rc\r\n");
}

TEST(BenchTool, ReadsAndWritesUtf16WithItsMark) {
    TempDir dir;
    const std::string mark = "\xFF\xFE";
    // Without unifying there are five lines, the first with a CR inside, and only the empty one is
    // dropped. Unified, that first line splits in two, so six are read and only three differ.
    writeFile(dir / "in.txt", mark + test::utf16le(u"りんご\rみかん\r\nりんご\n\nバナナ\nみかん"));
    const ToolRun plain = runTool({dir / "in.txt", dir / "plain.txt"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out.substr(0, 15), "read=5 kept=4 s");
    EXPECT_EQ(readFile(dir / "plain.txt"),
              mark + test::utf16le(u"りんご\rみかん\r\nりんご\r\nバナナ\r\nみかん\r\n"));
    const ToolRun unified = runTool({"--unify-crlf", dir / "in.txt", dir / "unified.txt"});
    EXPECT_EQ(unified.exitCode, 0);
    EXPECT_EQ(unified.out.substr(0, 15), "read=6 kept=3 s");
    EXPECT_EQ(readFile(dir / "unified.txt"),
              mark + test::utf16le(u"りんご\r\nみかん\r\nバナナ\r\n"));
}

TEST(BenchTool, TheSameResultOnEveryThreadCount) {
    TempDir dir;
    // 30011 is prime: the first 30011 lines are the distinct ones, the rest repeat them.
    std::string input, expected;
    for (int i = 0; i < 100000; ++i) {
        // 7 shares no factor with 30011, so i * 7 % 30011 takes each value once before it repeats.
        const std::string line = "line " + std::to_string(i * 7 % 30011) + "\r\n";
        input += line;
        if (i < 30011) expected += line;
    }
    writeFile(dir / "in.txt", input);
    const ToolRun one = runTool({"--threads", "1", dir / "in.txt", dir / "one.txt"});
    EXPECT_EQ(one.exitCode, 0);
    // With --threads the report has a further line that starts with "filter=" and ends with the
    // thread count.
    EXPECT_NE(one.out.find("\nfilter="), std::string::npos) << one.out;
    EXPECT_NE(one.out.find(" threads=1\n"), std::string::npos) << one.out;
    const ToolRun four =
        runTool({"--threads", "4", "--unify-crlf", dir / "in.txt", dir / "four.txt"});
    EXPECT_EQ(four.exitCode, 0);
    // The working copy ends with one more, empty, line.
    EXPECT_EQ(four.out.substr(0, 26), "read=100001 kept=30011 sec");
    EXPECT_NE(four.out.find(" threads=4\n"), std::string::npos) << four.out;
    const ToolRun plain = runTool({dir / "in.txt", dir / "default.txt"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out.substr(0, 26), "read=100000 kept=30011 sec");
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print whole files.
    EXPECT_TRUE(readFile(dir / "one.txt") == expected);
    EXPECT_TRUE(readFile(dir / "four.txt") == expected);
    EXPECT_TRUE(readFile(dir / "default.txt") == expected);
}

// Lines enough to go past a budget of 1 MiB.
std::string manyLines() {
    std::string s;
    // The products stay below 2^31: the largest is 199999 * 7919 = 1583792081. The first 120001
    // lines are distinct and the rest repeat them, at about 12 bytes a line or 2.4 million bytes
    // in all.
    for (int i = 0; i < 200000; ++i) s += "line " + std::to_string(i * 7919 % 120001) + "\r\n";
    return s;
}

TEST(BenchTool, MemoryLimitGivesTheSameOutputAndLeavesNothingElse) {
    TempDir dir;
    writeFile(dir / "in.txt", manyLines());
    const ToolRun unlimited = runTool({dir / "in.txt", dir / "unlimited.txt"});
    const ToolRun limited = runTool({"--memory-limit", "1", dir / "in.txt", dir / "limited.txt"});
    EXPECT_EQ(unlimited.exitCode, 0);
    EXPECT_EQ(limited.exitCode, 0);
    EXPECT_EQ(limited.out.substr(0, 27), "read=200000 kept=120001 sec");
    EXPECT_EQ(unlimited.out.substr(0, 27), limited.out.substr(0, 27));
    EXPECT_TRUE(readFile(dir / "limited.txt") == readFile(dir / "unlimited.txt"));
    // The listing shows that whatever the limited run may have put in this folder is gone again.
    EXPECT_EQ(listFolder(dir.path()),
              (std::vector<std::string>{"in.txt", "limited.txt", "unlimited.txt"}));
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files below
    std::string input;              // written to IN unless empty and `noInput`
    // Tells a missing input from an empty one, which end with different codes.
    bool noInput;
    bool outputExists;
    // In the table, 2 is a refused command line, 3 a line that is too long, 4 an input without a
    // non-empty line, 5 a file of no bytes, and 1 an input that is missing or an output that
    // cannot be created.
    int exitCode;
};

// GoogleTest finds this through the type's namespace and prints the name instead of the object's
// raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

// Inputs with zero bytes are given with an explicit length, since a plain literal would end at the
// first zero. The last case puts its long line after enough data to pass the budget, so the
// failure comes once the limit is already in play.
const ExitCase kExitCases[] = {
    {"NoArguments", {}, "a\n", false, false, 2},
    {"OneArgument", {"IN"}, "a\n", false, false, 2},
    {"ThreeArguments", {"IN", "OUT", "OUT"}, "a\n", false, false, 2},
    {"UnknownOption", {"--crlf", "IN", "OUT"}, "a\n", false, false, 2},
    {"ThreadsWithoutACount", {"--threads", "IN", "OUT"}, "a\n", false, false, 2},
    {"ZeroThreads", {"--threads", "0", "IN", "OUT"}, "a\n", false, false, 2},
    {"ThreadsNotANumber", {"--threads", "2x", "IN", "OUT"}, "a\n", false, false, 2},
    {"TooManyThreads", {"--threads", "5000", "IN", "OUT"}, "a\n", false, false, 2},
    {"ThreadsAfterTheFiles", {"IN", "OUT", "--threads", "2"}, "a\n", false, false, 2},
    {"LineTooLong", {"IN", "OUT"}, "a\n" + std::string(5000001, 'x') + "\n", false, false, 3},
    {"NoNonEmptyLine", {"IN", "OUT"}, "\r\n\n", false, false, 4},
    {"NoNonEmptyLineAfterUnifying", {"--unify-crlf", "IN", "OUT"}, "\r\r", false, false, 4},
    {"Utf16MarkOnly", {"IN", "OUT"}, "\xFF\xFE", false, false, 4},
    {"Utf16MarkAndEmptyLines",
     {"IN", "OUT"},
     std::string("\xFE\xFF\0\r\0\n\0\n", 8),
     false,
     false,
     4},
    {"Utf8MarkOnlyAfterUnifying", {"--unify-crlf", "IN", "OUT"}, "\xEF\xBB\xBF", false, false, 4},
    {"Utf16MarkOnlyAfterUnifying", {"--unify-crlf", "IN", "OUT"}, "\xFF\xFE", false, false, 4},
    {"EmptyInput", {"IN", "OUT"}, "", false, false, 5},
    {"EmptyInputWithUnifying", {"--unify-crlf", "IN", "OUT"}, "", false, false, 5},
    {"MissingInput", {"IN", "OUT"}, "", true, false, 1},
    {"OutputExists", {"IN", "OUT"}, "a\n", false, true, 1},
    {"OutputFolderMissing", {"IN", "missing/OUT"}, "a\n", false, false, 1},
    {"MemoryLimitWithoutANumber", {"--memory-limit", "IN", "OUT"}, "a\n", false, false, 2},
    {"MemoryLimitOfZero", {"--memory-limit", "0", "IN", "OUT"}, "a\n", false, false, 2},
    {"MemoryLimitNotANumber", {"--memory-limit", "12x", "IN", "OUT"}, "a\n", false, false, 2},
    {"LineTooLongPastTheBudget",
     {"--memory-limit", "1", "IN", "OUT"},
     manyLines() + std::string(5000001, 'x') + "\n",
     false,
     false,
     3},
};

class BenchExits : public testing::TestWithParam<ExitCase> {};

TEST_P(BenchExits, ExitCodeAndNothingWrittenOnFailure) {
    const ExitCase& c = GetParam();
    TempDir dir;
    if (!c.noInput) writeFile(dir / "IN", c.input);
    if (c.outputExists) writeFile(dir / "OUT", "keep");
    // A leading dash or digit marks an option or a count, so "2x" is passed on unchanged, while
    // "missing/OUT" becomes a path below the test folder.
    std::vector<std::string> args;
    // Options and counts stay as they are; the rest name files in the folder.
    for (const auto& a : c.args)
        args.push_back(a[0] == '-' || (a[0] >= '0' && a[0] <= '9') ? a : dir / a);
    // Taken after the setup, so the files the case itself planted belong to the expected listing.
    const auto before = listFolder(dir.path());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(listFolder(dir.path()), before);
    if (c.outputExists) {
        // The listing compares names only, so an existing output is also checked for its content.
        EXPECT_EQ(readFile(dir / "OUT"), "keep");
    }
}

// Each case's name becomes part of its test name, so names have to be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BenchTool, BenchExits, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& i) { return i.param.name; });

}  // namespace
}  // namespace dedup
