// The command line: GNU's conventions, every option into the request, and the usage errors with
// their messages and exit code.
#include "CommandTesting.h"
#include "cli/CommandLine.h"
#include "cli/ProcessEnd.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cli {
namespace {

using Action = ParsedCommandLine::Action;
using Args = std::vector<std::string>;

// One accepted command line. The function starts from a default Request and sets what the
// arguments should change, so an option that also disturbs some other compared field fails its
// row.
struct Valid {
    Args args;
    std::function<void(Request&)> expect;  // changes a default request into the expected one
};

// Compares field by field, so a field added to Request must be added here too, or the table test
// passes whatever the parser puts in it.
bool same(const Request& a, const Request& b) {
    return a.inputs == b.inputs && a.output == b.output && a.removed == b.removed &&
           a.excludes == b.excludes && a.lineEnd == b.lineEnd &&
           a.key.ignoreWidth == b.key.ignoreWidth && a.key.ignoreCase == b.key.ignoreCase &&
           a.key.trim == b.key.trim && a.unifyCrLf == b.unifyCrLf && a.threads == b.threads &&
           a.memoryLimit == b.memoryLimit && a.workFolder == b.workFolder && a.force == b.force &&
           a.quiet == b.quiet && a.stats == b.stats;
}

// The brackets keep argument boundaries visible in a failure message: {"-o", ""} becomes [-o][],
// where a plain join would hide the empty argument.
std::string joined(const Args& args) {
    std::string s;
    for (const std::string& a : args) s += "[" + a + "]";
    return s;
}

TEST(CommandLine, ValidCommandLinesGiveTheirRequest) {
    // Builds the expectation for rows that change the inputs alone. The inner lambda holds its own
    // copy of the names, because it is called in the loop below, long after this call has
    // returned.
    const auto in = [](std::vector<std::string> names) {
        return [names](Request& r) { r.inputs = names; };
    };
    // A command line without inputs is expected to read standard input, written "-", so those rows
    // set inputs to {"-"} themselves. The row with "-o -" expects no output to be set: naming
    // standard output equals leaving the option out.
    const Valid table[] = {
        {{}, in({"-"})},
        {{"a.txt"}, in({"a.txt"})},
        {{"-"}, in({"-"})},
        {{"b", "a", "-"}, in({"b", "a", "-"})},
        {{"-o", "out", "in"},
         [](Request& r) {
             r.inputs = {"in"};
             r.output = "out";
         }},
        {{"-oout", "in"},
         [](Request& r) {
             // A short option's value may be glued to it: "-oout" is -o with the value "out".
             r.inputs = {"in"};
             r.output = "out";
         }},
        {{"--output=out"},
         [](Request& r) {
             r.inputs = {"-"};
             r.output = "out";
         }},
        {{"--output", "out"},
         [](Request& r) {
             r.inputs = {"-"};
             r.output = "out";
         }},
        // Options after the inputs, as GNU's getopt reads them.
        {{"in", "-o", "out", "--force"},
         [](Request& r) {
             r.inputs = {"in"};
             r.output = "out";
             r.force = true;
         }},
        {{"--", "-o", "--force", "-"}, in({"-o", "--force", "-"})},
        {{"-o", "-", "in"}, in({"in"})},
        {{"-o", "--", "in"},
         [](Request& r) {
             // The argument after -o is its value whatever it looks like, so this "--" is a file
             // name and does not end the options.
             r.inputs = {"in"};
             r.output = "--";
         }},
        {{"--output=a=b"},
         [](Request& r) {
             r.inputs = {"-"};
             // Only the first '=' parts the name from the value; later ones belong to the file
             // name.
             r.output = "a=b";
         }},
        {{"--removed=r", "-o", "o", "i"},
         [](Request& r) {
             r.inputs = {"i"};
             r.output = "o";
             r.removed = "r";
         }},
        {{"-o", "o", "--removed", "-", "i"},
         [](Request& r) {
             r.inputs = {"i"};
             r.output = "o";
             // The removed lines may go to standard output here because the output goes to a file.
             // Without -o the same option is the error BothOnStandardOutput.
             r.removed = "-";
         }},
        {{"--exclude", "a", "i", "--exclude=b", "--exclude", "a"},
         [](Request& r) {
             r.inputs = {"i"};
             // Excludes add up in the order given, on either side of the input, and a name given
             // twice stays twice.
             r.excludes = {"a", "b", "a"};
         }},
        {{"--exclude", "-", "i"},
         [](Request& r) {
             r.inputs = {"i"};
             // Standard input is free for the exclude list because an input is named. With no
             // input it would be read twice, which the table of errors refuses.
             r.excludes = {"-"};
         }},
        {{"--eol", "crlf"},
         [](Request& r) {
             r.inputs = {"-"};
             r.lineEnd = LineEnd::CrLf;
         }},
        {{"--eol=LF"},
         [](Request& r) {
             r.inputs = {"-"};
             // The value is accepted in capitals as well.
             r.lineEnd = LineEnd::Lf;
         }},
        {{"--eol=lf", "--eol=crlf"},
         [](Request& r) {
             r.inputs = {"-"};
             // A repeated --eol is no error and the last one counts, unlike a repeated -o or
             // --removed.
             r.lineEnd = LineEnd::CrLf;
         }},
        {{"--ignore-case", "--ignore-width", "--trim", "--unify-crlf", "--quiet", "--stats",
          "--force"},
         [](Request& r) {
             r.inputs = {"-"};
             // The three members of the key are set by position; as all are true, their order does
             // not matter here.
             r.key = {true, true, true};
             r.unifyCrLf = r.quiet = r.stats = r.force = true;
         }},
        {{"--threads=1"},
         [](Request& r) {
             r.inputs = {"-"};
             r.threads = 1;
         }},
        {{"--threads", "4096"},
         [](Request& r) {
             r.inputs = {"-"};
             // The largest count accepted; the table of errors has its neighbour 4097, and 0 below
             // the smallest.
             r.threads = 4096;
         }},
        {{"--threads=2", "--threads=3"},
         [](Request& r) {
             r.inputs = {"-"};
             r.threads = 3;
         }},
        {{"--memory-limit", "64"},
         [](Request& r) {
             r.inputs = {"-"};
             // The option counts in MiB and the request in bytes: 64 becomes 64 * 2^20 = 67108864.
             r.memoryLimit = std::uint64_t(64) << 20;
         }},
        {{"--memory-limit=1099511627776"},
         [](Request& r) {
             r.inputs = {"-"};
             // The largest limit accepted: 1099511627776 is 2^40 MiB, which is 2^60 bytes and
             // still fits 64 bits. One more is refused. The cast comes before the shift because a
             // plain int cannot be shifted that far.
             r.memoryLimit = std::uint64_t(1) << 60;
         }},
        {{"--work-folder", "w"},
         [](Request& r) {
             r.inputs = {"-"};
             r.workFolder = "w";
         }},
    };
    // The checks are EXPECTs, so one bad row does not hide the rows after it; the joined arguments
    // tell which row failed.
    for (const Valid& v : table) {
        const ParsedCommandLine parsed = parseCommandLine(v.args);
        Request expected;
        v.expect(expected);
        EXPECT_EQ(parsed.action, Action::Run) << joined(v.args);
        EXPECT_TRUE(same(parsed.request, expected)) << joined(v.args);
    }
}

TEST(CommandLine, TheDefaultsAreThoseOfTheSystem) {
    const Request r = parseCommandLine({}).request;
    EXPECT_EQ(r.inputs, Args{"-"});
    EXPECT_TRUE(r.outputIsStandard());
    EXPECT_FALSE(r.removed);
#ifdef _WIN32
    EXPECT_EQ(r.lineEnd, LineEnd::CrLf);
#else
    EXPECT_EQ(r.lineEnd, LineEnd::Lf);
#endif
    // Options that were not given stay unset, rather than holding a number or a folder chosen by
    // the parser.
    EXPECT_FALSE(r.threads || r.memoryLimit || r.workFolder);
    EXPECT_FALSE(!r.key.exact() || r.unifyCrLf || r.force || r.quiet || r.stats);
}

TEST(CommandLine, HelpAndVersionEndTheReadingWhereTheyStand) {
    EXPECT_EQ(parseCommandLine({"--help"}).action, Action::Help);
    // The unknown option after --version is never judged, because reading has already stopped.
    EXPECT_EQ(parseCommandLine({"in", "--version", "--bogus"}).action, Action::Version);
    EXPECT_EQ(parseCommandLine({"--help", "--threads=0"}).action, Action::Help);
    // An error before them wins, as it does in GNU's tools.
    EXPECT_EQ(parseCommandLine({"--bogus", "--help"}).action, Action::UsageError);
    // After `--` it is a file name.
    EXPECT_EQ(parseCommandLine({"--", "--help"}).action, Action::Run);
}

// One refused command line, with the error and the text that goes with it. The text is empty where
// the error has none to quote, and also where the bad value itself is empty, as in "--threads=".
struct Invalid {
    Args args;
    Message error;
    std::string argument;
};

TEST(CommandLine, UsageErrorsNameTheirProblem) {
    // What is quoted depends on the error: an unknown long option whole, with its value; an
    // unknown short one as its letter; a missing, repeated or empty value by the option as typed;
    // a bad value by itself. So "-o a --output=b" reports "--output", since both spellings are one
    // option. Numbers must be plain digits: a sign, a space or a fraction is refused, and so is a
    // number too large for the type.
    const Invalid table[] = {
        {{"--bogus"}, Message::UnknownOption, "--bogus"},
        {{"--bogus=1"}, Message::UnknownOption, "--bogus=1"},
        {{"--outpu=x"}, Message::UnknownOption, "--outpu=x"},  // no abbreviations
        {{"-x"}, Message::UnknownShortOption, "x"},
        {{"-q", "in"}, Message::UnknownShortOption, "q"},
        {{"-o"}, Message::MissingValue, "-o"},
        {{"in", "--output"}, Message::MissingValue, "--output"},
        {{"--threads"}, Message::MissingValue, "--threads"},
        {{"--exclude"}, Message::MissingValue, "--exclude"},
        {{"--quiet=yes"}, Message::NoValueAllowed, "--quiet"},
        {{"--force="}, Message::NoValueAllowed, "--force"},
        {{"-o", "a", "-o", "b"}, Message::RepeatedOption, "-o"},
        {{"-o", "a", "--output=b"}, Message::RepeatedOption, "--output"},
        {{"--removed", "a", "--removed=b"}, Message::RepeatedOption, "--removed"},
        {{"-o", ""}, Message::EmptyName, "-o"},
        {{"--output="}, Message::EmptyName, "--output"},
        {{"--removed="}, Message::EmptyName, "--removed"},
        {{"--exclude="}, Message::EmptyName, "--exclude"},
        {{"--work-folder="}, Message::EmptyName, "--work-folder"},
        {{"--threads=0"}, Message::BadThreads, "0"},
        {{"--threads=4097"}, Message::BadThreads, "4097"},
        {{"--threads=x"}, Message::BadThreads, "x"},
        {{"--threads="}, Message::BadThreads, ""},
        {{"--threads=+4"}, Message::BadThreads, "+4"},
        {{"--threads", " 4"}, Message::BadThreads, " 4"},
        {{"--threads=99999999999999999999999"}, Message::BadThreads, "99999999999999999999999"},
        {{"--memory-limit=0"}, Message::BadMemoryLimit, "0"},
        {{"--memory-limit=1099511627777"}, Message::BadMemoryLimit, "1099511627777"},
        {{"--memory-limit=1.5"}, Message::BadMemoryLimit, "1.5"},
        {{"--memory-limit=-1"}, Message::BadMemoryLimit, "-1"},
        {{"--eol=cr"}, Message::BadLineEnd, "cr"},
        {{"--eol", "crlf "}, Message::BadLineEnd, "crlf "},
        {{"-", "-"}, Message::StandardInputTwice, ""},
        {{"--exclude=-"}, Message::StandardInputTwice, ""},  // no input: standard input
        {{"--exclude=-", "a", "--", "-"}, Message::StandardInputTwice, ""},
        {{"--removed=-", "in"}, Message::BothOnStandardOutput, ""},
        {{"-o", "-", "--removed", "-", "in"}, Message::BothOnStandardOutput, ""},
    };
    for (const Invalid& v : table) {
        const ParsedCommandLine parsed = parseCommandLine(v.args);
        EXPECT_EQ(parsed.action, Action::UsageError) << joined(v.args);
        EXPECT_EQ(parsed.error, v.error) << joined(v.args);
        EXPECT_EQ(parsed.errorArgument, v.argument) << joined(v.args);
    }
}

// Goes through the whole command rather than the parser alone, so that the wording, the stream and
// the exit code are checked together.
TEST(CommandLine, AUsageErrorPrintsItsMessageAndTheHelpHintAndExits2) {
    test::TestContext c(platform::systemFiles());
    EXPECT_EQ(c.run({"in", "--bogus"}), kUsage);
    EXPECT_EQ(c.error,
              "lapimervan-cli: unrecognized option '--bogus'\n"
              "Try 'lapimervan-cli --help' for more information.\n");
    EXPECT_EQ(c.output, "");

    // The language changes the text only: the exit code is the same, and the bad value is still
    // quoted.
    test::TestContext ja(platform::systemFiles(), Language::Japanese);
    EXPECT_EQ(ja.run({"--threads", "0"}), kUsage);
    EXPECT_EQ(ja.error,
              "lapimervan-cli: スレッド数が正しくありません: '0' (1 から 4096 までの整数)\n"
              "詳しくは 'lapimervan-cli --help' を実行してください。\n");
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputAndExit0) {
    test::TestContext c(platform::systemFiles());
    EXPECT_EQ(c.run({"--help"}), kDone);
    EXPECT_EQ(c.error, "");
    // With a start position of 0, rfind can match only at the very beginning, so this checks that
    // the help starts with the usage line.
    EXPECT_EQ(c.output.rfind("Usage: lapimervan-cli [OPTION]... [--] [INPUT]...\n", 0), 0u)
        << c.output;
    // Every option is explained.
    for (const char* option :
         {"-o, --output=FILE", "--removed=FILE", "--exclude=FILE", "--ignore-case",
          "--ignore-width", "--trim", "--unify-crlf", "--eol=crlf|lf", "--threads=N",
          "--memory-limit=MIB", "--work-folder=DIR", "--force", "--quiet", "--stats", "--help",
          "--version"})
        EXPECT_NE(c.output.find(option), std::string::npos) << option;

    test::TestContext v(platform::systemFiles());
    EXPECT_EQ(v.run({"--version"}), kDone);
    // Only the program's name is fixed here, so a new version number does not break the test.
    EXPECT_EQ(v.output.rfind("lapimervan-cli ", 0), 0u);
    EXPECT_EQ(v.output.back(), '\n');

    // A reader of the help that has gone ends the command quietly, as SIGPIPE would.
    test::TestContext closed(platform::systemFiles());
    // Set before the run, so that the help already meets a closed output when it is written.
    closed.outputClosed = true;
    EXPECT_EQ(closed.run({"--help"}), kClosedPipe);
    EXPECT_EQ(closed.error, "");
}

}  // namespace
}  // namespace cli
