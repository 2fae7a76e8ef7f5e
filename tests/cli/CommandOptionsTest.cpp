// The command's options as the engine honours them, in this process: the rule, the line ends,
// several inputs and standard input, exclude lists, the removed lines, the forms of a run and
// --stats; each output complete or absent.
#include "../dedup/ScriptedFiles.h"
#include "../dedup/TestFiles.h"
#include "CommandTesting.h"
#include "cli/ProcessEnd.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cli {
namespace {

using dedup::test::listFolder;
using dedup::test::readFile;
using dedup::test::TempDir;
using dedup::test::writeFile;
using Names = std::vector<std::string>;

// The replacement puts the folder's path straight before the name, so "@in.txt" matches dir /
// "in.txt" only because path() ends the way the / operator needs. Any "@" in a row's arguments or
// expected error is taken as the folder.
std::string inFolder(const std::string& text, const TempDir& dir) {
    return dedup::test::replaceAll(text, "@", dir.path());
}

// One row of the table below, filled by position, so the order of the members is part of how the
// rows are written.
struct OptionCase {
    const char* name;
    // Pairs of name and bytes; the names carry no "@" because they are joined to the folder when
    // written.
    std::vector<std::pair<std::string, std::string>> files;  // in the folder
    std::string input;                                       // standard input
    std::vector<std::string> args;                           // "@" for the folder
    std::string output;                                      // standard output, or -o's file
    // Left empty, nothing is checked; an engaged "" still demands that the file reads as empty,
    // which is how a run that removed nothing is told from one without --removed.
    std::optional<std::string> removed;                      // --removed's file
    std::string error;                                       // standard error
};

// GoogleTest finds this through the namespace of OptionCase; without it a failing case would be
// shown as a dump of the object's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// The plain TESTs below share the name but not this fixture. That works because the table's cases
// are registered under Cases/CommandOptions, so no suite mixes two fixture classes.
class CommandOptions : public ::testing::TestWithParam<OptionCase> {};

// Each option as the command's contract says, on one thread and on several (read blocks of the
// default size keep these small inputs with the single pass), to standard output and to -o.
TEST_P(CommandOptions, DoWhatTheySay) {
    const OptionCase& c = GetParam();
    // Each round gets its own folder, so an out.txt or removed.txt of the first cannot stand in
    // the way of the second.
    for (const bool toFile : {false, true}) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files) writeFile(dir / name, bytes);
        // A callback that does nothing lets every file operation pass, as no failure is wanted
        // here.
        dedup::test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
        test::TestContext t(files);
        t.input = c.input;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(inFolder(a, dir));
        // The option is put after the inputs, so every case also relies on options being accepted
        // behind file names.
        if (toFile) args.insert(args.end(), {"-o", dir / "out.txt"});
        EXPECT_EQ(t.run(args), kDone) << t.error;
        // The whole text is compared: a case with an empty error demands silence, and a case with
        // --stats demands exactly the one line of counts.
        EXPECT_EQ(t.error, inFolder(c.error, dir));
        if (toFile) {
            EXPECT_EQ(readFile(dir / "out.txt"), c.output);
            // With -o nothing may reach standard output as well.
            EXPECT_EQ(t.output, "");
        } else {
            EXPECT_EQ(t.output, c.output);
        }
        if (c.removed) {
            EXPECT_EQ(readFile(dir / "removed.txt"), *c.removed);
        }
        // The listings must come after this wait, or a hidden file still on its way out could fail
        // them by chance.
        dedup::waitForDroppedRuns();
        // rfind with position 0 can match only at the start, so this is a test for the prefix. The
        // folder also holds inputs and outputs, hence no comparison with an empty list as for the
        // temporary folder.
        for (const std::string& name : listFolder(dir.path()))
            EXPECT_NE(name.rfind(".lapimervan", 0), 0u) << name;
        EXPECT_EQ(listFolder(t.temporary.path()), Names{});
    }
}

// The UTF-8 byte order mark.
const std::string kU8 = "\xEF\xBB\xBF";
// The UTF-16 little-endian byte order mark. Text after it holds zero bytes, so the rows give
// std::string an explicit length; without one it would stop at the first zero.
const std::string kLe = "\xFF\xFE";

// Kept lines come out with their original bytes; the options change only the comparison. In the
// --trim case the second 東京 equals the first and the blank line trims to nothing: read 3, kept 1,
// removed 1, empty 1. In the exclude case the lists drop "a" (through "A") and "c", and the second
// "b" is a repeat: read 5, kept 2, removed 3. Inputs with a mark give one mark at the start of the
// output, and an empty input among them does not count as another form.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandOptions,
    ::testing::Values(
        OptionCase{"LfIsTheDefaultHere",
                   {{"in.txt", "b\r\na\nb\n"}},
                   "",
                   {"@in.txt"},
#ifdef _WIN32
                   "b\r\na\r\n",
#else
                   "b\na\n",
#endif
                   {},
                   ""},
        OptionCase{"CrLfOnRequest",
                   {{"in.txt", "b\na\r\nb"}},
                   "",
                   {"--eol=crlf", "@in.txt"},
                   "b\r\na\r\n",
                   {},
                   ""},
        OptionCase{"IgnoreCase",
                   {{"in.txt", "Apple\napple\nÄ\nä\n"}},
                   "",
                   {"--eol=lf", "--ignore-case", "@in.txt"},
                   "Apple\nÄ\n",
                   {},
                   ""},
        OptionCase{"IgnoreWidth",
                   {{"in.txt", "ｶﾞｲﾄﾞ\nガイド\nＡＢＣ\nABC\n"}},
                   "",
                   {"--eol=lf", "--ignore-width", "@in.txt"},
                   "ｶﾞｲﾄﾞ\nＡＢＣ\n",
                   {},
                   ""},
        OptionCase{"Trim",
                   {{"in.txt", " 東京　\n東京\n \t\n"}},
                   "",
                   {"--eol=lf", "--trim", "--stats", "@in.txt"},
                   " 東京　\n",
                   {},
                   "read=3 kept=1 removed=1 empty=1\n"},
        OptionCase{"AllThreeInTheirOrder",
                   {{"in.txt", "　ＡＢＣ　\nabc\n"}},
                   "",
                   {"--eol=lf", "--trim", "--ignore-case", "--ignore-width", "@in.txt"},
                   "　ＡＢＣ　\n",
                   {},
                   ""},
        OptionCase{"UnifyCrLf",
                   {{"in.txt", "a\rb\r\na\nb\r"}},
                   "",
                   {"--eol=lf", "--unify-crlf", "@in.txt"},
                   "a\nb\n",
                   {},
                   ""},
        OptionCase{"WithoutUnifyALoneCrStays",
                   {{"in.txt", "a\rb\r\na\nb\r"}},
                   "",
                   {"--eol=lf", "@in.txt"},
                   "a\rb\na\nb\r\n",
                   {},
                   ""},
        OptionCase{"SeveralInputsAndStandardInputInOrder",
                   {{"a.txt", "1\n2"}, {"b.txt", "3\n1\n"}},
                   "4\n2\n5",
                   {"--eol=lf", "@a.txt", "-", "@b.txt"},
                   "1\n2\n4\n5\n3\n",
                   {},
                   ""},
        OptionCase{"ExcludeListsAndTheRemovedLines",
                   {{"in.txt", "a\nb\nc\nb\nd\n"}, {"x.txt", "c\n"}, {"y.txt", "A\n"}},
                   "",
                   {"--eol=lf", "--ignore-case", "--exclude", "@x.txt", "--exclude=@y.txt",
                    "--removed", "@removed.txt", "--stats", "@in.txt"},
                   "b\nd\n",
                   "a\nc\nb\n",
                   "read=5 kept=2 removed=3 empty=0\n"},
        OptionCase{"AnExcludeListOnStandardInput",
                   {{"in.txt", "a\nb\n"}},
                   "b\n",
                   {"--eol=lf", "--exclude", "-", "@in.txt"},
                   "a\n",
                   {},
                   ""},
        OptionCase{"NothingRemovedIsAnEmptyFile",
                   {{"in.txt", kU8 + "a\nb\n"}},
                   "",
                   {"--eol=lf", "--removed=@removed.txt", "@in.txt"},
                   kU8 + "a\nb\n",
                   "",
                   ""},
        OptionCase{"TheMarkOfTheInputs",
                   {{"a.txt", kLe + std::string("a\0\n\0", 4)},
                    {"b.txt", ""},
                    {"c.txt", kLe + std::string("a\0b\0", 4)}},
                   "",
                   {"--eol=crlf", "@a.txt", "@b.txt", "@c.txt", "--removed", "@removed.txt"},
                   kLe + std::string("a\0\r\0\n\0a\0b\0\r\0\n\0", 14),
                   "",
                   ""}),
    [](const testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// Of the lines a, b, a, empty, a, the first a and b are kept and the two later ones are reported;
// the empty line appears in neither output.
TEST(CommandOptions, TheRemovedLinesGoToStandardOutputBesideAnOutputFile) {
    TempDir dir;
    writeFile(dir / "in.txt", "a\nb\na\n\na\n");
    dedup::test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
    test::TestContext t(files);
    // After --removed a dash means standard output, while as an input or an exclude list it means
    // standard input.
    EXPECT_EQ(t.run({"--eol=lf", dir / "in.txt", "-o", dir / "out.txt", "--removed", "-"}), kDone);
    EXPECT_EQ(t.output, "a\na\n");
    EXPECT_EQ(readFile(dir / "out.txt"), "a\nb\n");
}

// Files of two forms in one run: a usage error that names both, with nothing written anywhere,
// in either language.
TEST(CommandOptions, MixedFormsAreRefusedWithNothingWritten) {
    TempDir dir;
    writeFile(dir / "a.txt", "a\n");
    writeFile(dir / "b.txt", kU8 + "b\n");
    // The four rounds share one folder, so a file left by any of them would also show in the
    // listings after it.
    for (const Language language : {Language::English, Language::Japanese}) {
        for (const bool toFile : {false, true}) {
            dedup::test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
            test::TestContext t(files, language);
            std::vector<std::string> args{dir / "a.txt", dir / "b.txt", "--removed", dir / "r.txt"};
            if (toFile) args.insert(args.end(), {"-o", dir / "out.txt"});
            EXPECT_EQ(t.run(args), kUsage);
            // The message names the file that differs first, then the earlier one it was compared
            // with.
            EXPECT_EQ(t.error,
                      "lapimervan-cli: " +
                          text(language, Message::MixedForms, {dir / "b.txt", dir / "a.txt"}) +
                          "\n");
            EXPECT_EQ(t.output, "");
            dedup::waitForDroppedRuns();
            EXPECT_EQ(listFolder(dir.path()), (Names{"a.txt", "b.txt"}));
        }
    }
    // Standard input's first bytes count as well.
    dedup::test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
    test::TestContext t(files);
    // The length of 2 keeps the zero byte that completes the UTF-16 letter.
    t.input = kLe + std::string("a\0", 2);
    EXPECT_EQ(t.run({dir / "b.txt", "-"}), kUsage);
    EXPECT_EQ(t.error,
              "lapimervan-cli: " +
                  text(Language::English, Message::MixedForms, {"standard input", dir / "b.txt"}) +
                  "\n");
    EXPECT_EQ(t.output, "");
}

// A line over the limit after lines went to standard output: those stay, and the command exits
// 3 naming the file; an exclude list is named as well.
TEST(CommandOptions, ALineOverTheLimitAfterStreamedLinesExits3) {
    TempDir dir;
    // One character over the limit of 5,000,000, with no line end after it.
    writeFile(dir / "long.txt", std::string(5000001, 'x'));
    writeFile(dir / "list.txt", "y\n" + std::string(5000001, 'x'));
    dedup::test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
    test::TestContext t(files);
    t.input = "a\nb\n";
    // Standard input stands first, so its lines are already out when the long one is met.
    EXPECT_EQ(t.run({"--eol=lf", "-", dir / "long.txt"}), kTooLong);
    EXPECT_EQ(t.output, "a\nb\n");
    EXPECT_EQ(t.error, "lapimervan-cli: " + dir / "long.txt" +
                           " has a line longer than 5,000,000 characters\n");
    test::TestContext e(files);
    // Both files hold a line that is too long; that the list is named shows that lists are read
    // before inputs.
    EXPECT_EQ(e.run({"--eol=lf", "--exclude", dir / "list.txt", dir / "long.txt"}), kTooLong);
    EXPECT_EQ(e.error, "lapimervan-cli: " + dir / "list.txt" +
                           " has a line longer than 5,000,000 characters\n");
    EXPECT_EQ(e.output, "");
}

TEST(CommandOptions, AMissingExcludeListFailsBeforeAnythingIsRead) {
    TempDir dir;
    writeFile(dir / "in.txt", "a\n");
    // Atomic, so the count holds whichever thread the callback runs on.
    std::atomic<int> opens{0};
    dedup::test::ScriptedFiles files([&](platform::FileOp op, platform::FileRole role) {
        if (op == platform::FileOp::Open && role == platform::FileRole::Input) ++opens;
    });
    test::TestContext t(files);
    // A list that cannot be opened is a failure, not a usage error.
    EXPECT_EQ(t.run({"--exclude", dir / "none.txt", dir / "in.txt"}), kFailed);
    EXPECT_EQ(t.error, "lapimervan-cli: cannot open " + dir / "none.txt" + "\n");
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(t.output, "");
}

}  // namespace
}  // namespace cli
