// A run's inputs and outputs: the lone CR against the working copy's breaks, several inputs one
// after the other, mixed forms refused before anything is written, streams read and written as
// the run goes, and the file each failure names.

#include "FakeStreams.h"
#include "RunCases.h"
#include "ScriptedFiles.h"
#include "TestFiles.h"
#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dedup {
namespace {

using Status = LineFilter::Status;
using Kind = LineFilter::FailedFile::Kind;
using test::Path;
using test::RunSetup;

std::string inForm(const std::string& text, TextForm form) {
    const std::string mark(byteOrderMarkBytes(form));
    if (unitBytes(form) == 1) return mark + text;
    std::u16string units(text.begin(), text.end());
    return mark + (form == TextForm::Utf16Be ? test::utf16be(units) : test::utf16le(units));
}

// Filters `input` as a file: the result's bytes (or the status's number when it is no result),
// and the lines read.
std::pair<std::string, std::uint64_t> filtered(const std::string& input, std::size_t block,
                                               unsigned threads, bool loneCr) {
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    LineFilter filter(test::utf8(), block, threads);
    if (loneCr) filter.setLoneCrBreaks();
    filter.open(dir / "in.txt");
    const Status status = filter.run();
    if (status != Status::Finished)
        return {"status " + std::to_string(static_cast<int>(status)), filter.linesRead()};
    return {filter.takeResult().toString(), filter.linesRead()};
}

// The lone CR as a line end gives the lines of the working copy, whose breaks the window's
// option unifies: CR LF as one break, a lone CR and a lone LF each as one, also where a CR ends a
// read block and where it ends the input, in every form and on both paths.
TEST(Inputs, ALoneCrEndsLinesAsTheWorkingCopysBreaksDo) {
    std::mt19937_64 rng(20270103);
    const char pieces[][3] = {"a", "b", "\r", "\n", "\r\n", "\r\r", "\n\r", "ab"};
    const TextForm forms[] = {TextForm::Bytes, TextForm::Utf8, TextForm::Utf16Le,
                              TextForm::Utf16Be};
    for (int n = 0; n < 40; ++n) {
        std::string text;
        const int length = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) text += pieces[rng() % 8];
        const std::string input = inForm(text, forms[n % 4]);
        auto expected = filtered(unifyLineBreaksText(input), 0, 1, false);
        // The working copy ends with a break of its own: after a break, one more empty line.
        if (text.back() == '\r' || text.back() == '\n') --expected.second;
        for (const std::size_t block : {1, 2, 3, 5, 64, 0}) {
            SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block));
            EXPECT_EQ(filtered(input, block, 1, true), expected);
            if (block > 1 && block < 64) {
                EXPECT_EQ(filtered(input, block, 4, true), expected);
            }
        }
    }
}

struct InputsCase {
    const char* name;
    std::vector<std::string> inputs;
    bool loneCr;
    std::string kept;  // "" for no kept line
};

void PrintTo(const InputsCase& c, std::ostream* os) {
    *os << c.name;
}

class SeveralInputs : public ::testing::TestWithParam<InputsCase> {};

// Each input's end ends its last line, on every path: nothing of one input joins a line of the
// next, not even a CR at its end with the LF that starts the next.
TEST_P(SeveralInputs, OneAfterTheOther) {
    const InputsCase& c = GetParam();
    for (const Path path : test::kAllPaths) {
        SCOPED_TRACE(test::nameOf(path));
        RunSetup setup;
        setup.inputs = c.inputs;
        setup.loneCr = c.loneCr;
        setup.path = path;
        const test::RunOutcome run = test::runSetup(setup);
        EXPECT_EQ(run.status, c.kept.empty() ? Status::NoKeptLine : Status::Finished);
        EXPECT_EQ(run.kept, c.kept);
        EXPECT_TRUE(run.left.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeveralInputs,
    ::testing::Values(InputsCase{"NoFinalBreak", {"a\nb", "c\nb"}, false, "a\r\nb\r\nc\r\n"},
                      InputsCase{"NoFinalBreakThenALine", {"ab", "c"}, false, "ab\r\nc\r\n"},
                      InputsCase{"ACrAtTheEndStays", {"x\r", "\ny"}, false, "x\r\r\ny\r\n"},
                      InputsCase{"ACrAtTheEndEndsTheLine", {"x\r", "\nx"}, true, "x\r\n"},
                      InputsCase{
                          "EmptyOnesBetween", {"", "a", "", "", "a\nb"}, false, "a\r\nb\r\n"},
                      InputsCase{"TheMarkOfEach",
                                 {"\xEF\xBB\xBF"
                                  "a\n",
                                  "\xEF\xBB\xBF"
                                  "b\na"},
                                 false,
                                 "\xEF\xBB\xBF"
                                 "a\r\nb\r\n"},
                      InputsCase{"AnOddByteEndsEach",
                                 {std::string("\xFF\xFE"
                                              "a\0\n\0b\0x",
                                              9),
                                  std::string("\xFF\xFE"
                                              "b\0c\0y",
                                              7)},
                                 false,
                                 std::string("\xFF\xFE"
                                             "a\0\r\0\n\0b\0\r\0\n\0b\0c\0\r\0\n\0",
                                             22)},
                      InputsCase{"NothingButEmptyLines", {"\n\n", "\r\n"}, false, ""}),
    [](const testing::TestParamInfo<InputsCase>& i) { return std::string(i.param.name); });

struct MixCase {
    const char* name;
    std::vector<std::string> excludes, inputs;
    LineFilter::FailedFile failed, formFile;  // Kind::None: no mix
};

void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.name;
}

class MixedForms : public ::testing::TestWithParam<MixCase> {};

// Every input and exclude list of a run has one form, a 0-byte file none: a file of another form
// than one before it is refused, named with that one, before anything is written, whether it
// comes first or last, and on every path.
TEST_P(MixedForms, RefusedWithNothingWritten) {
    const MixCase& c = GetParam();
    for (const Path path : test::kAllPaths) {
        SCOPED_TRACE(test::nameOf(path));
        for (const bool stream : {false, true}) {
            RunSetup setup;
            setup.inputs = c.inputs;
            setup.excludes = c.excludes;
            setup.path = path;
            setup.streamPieces = stream ? 1 : 0;
            setup.outputStream = stream;
            const test::RunOutcome run = test::runSetup(setup);
            if (c.failed.kind == Kind::None) {
                EXPECT_NE(run.status, Status::MixedForms);
                continue;
            }
            EXPECT_EQ(run.status, Status::MixedForms);
            EXPECT_EQ(run.failed, c.failed);
            EXPECT_EQ(run.formFile, c.formFile);
            EXPECT_EQ(run.kept, "");
            EXPECT_TRUE(run.left.empty());
        }
    }
}

const std::string kU8 =
    "\xEF\xBB\xBF"
    "a\n";
const std::string kLe = std::string(
    "\xFF\xFE"
    "a\0\n\0",
    6);
const std::string kBe = std::string("\xFE\xFF\0a\0\n", 6);

INSTANTIATE_TEST_SUITE_P(
    Cases, MixedForms,
    ::testing::Values(
        MixCase{"MarkAfterNone", {}, {"a\n", kU8}, {Kind::Input, 1}, {Kind::Input, 0}},
        MixCase{"NoneAfterMark", {}, {kU8, "b\n"}, {Kind::Input, 1}, {Kind::Input, 0}},
        MixCase{"LittleAfterBig", {}, {kBe, "", kLe}, {Kind::Input, 2}, {Kind::Input, 0}},
        MixCase{"TheExcludeListFirst", {kLe}, {kU8}, {Kind::Input, 0}, {Kind::ExcludeList, 0}},
        MixCase{
            "AnExcludeList", {"", kLe, kBe}, {kLe}, {Kind::ExcludeList, 2}, {Kind::ExcludeList, 1}},
        MixCase{"HalfAMarkIsBytes",
                {},
                {"\xEF\xBB"
                 "a\n",
                 kU8},
                {Kind::Input, 1},
                {Kind::Input, 0}},
        MixCase{"EmptyFilesMixWithAny", {""}, {"", kLe, "", kLe}, {}, {}},
        MixCase{"SameMarks", {kU8}, {kU8, kU8}, {}, {}}),
    [](const testing::TestParamInfo<MixCase>& i) { return std::string(i.param.name); });

// Read from a stream, each kept line reaches the output stream before the run reads on: before
// every read, the output holds every kept line of what was read so far, however the pieces cut
// the lines.
TEST(Inputs, AStreamsKeptLinesGoOutBeforeTheNextRead) {
    const std::vector<std::string> pieces = {"alpha\nbeta\nal", "pha\n", "gamma", "\n\n",
                                             "beta\ndelta\n",   "eps"};
    // What the output must hold once the first k pieces are read.
    const std::vector<std::string> expected = {
        "",
        "alpha\r\nbeta\r\n",
        "alpha\r\nbeta\r\n",
        "alpha\r\nbeta\r\n",
        "alpha\r\nbeta\r\ngamma\r\n",
        "alpha\r\nbeta\r\ngamma\r\ndelta\r\n",
        "alpha\r\nbeta\r\ngamma\r\ndelta\r\n",
    };
    const auto taken = std::make_shared<test::Taken>();
    std::vector<std::string> seen;
    {
        LineFilter filter(test::utf8(), 0, 4);
        filter.addInput({"-", [&] {
                             return std::make_unique<test::PieceStream>(
                                 pieces, [&](std::size_t given) {
                                     if (given == seen.size()) seen.push_back(taken->read());
                                 });
                         }});
        filter.setOutput([taken] { return std::make_unique<test::TakingStream>(taken); });
        ASSERT_EQ(filter.run(), Status::Finished);
        EXPECT_TRUE(filter.takeResult().empty());
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(taken->read(), "alpha\r\nbeta\r\ngamma\r\ndelta\r\neps\r\n");
}

// The output stream gets the form's mark before the first kept line, and nothing at all when no
// line is kept.
TEST(Inputs, AnOutputStreamHasItsMarkOnlyWithALine) {
    for (const auto& [input, output] :
         std::vector<std::pair<std::string, std::string>>{{"\xEF\xBB\xBF", ""},
                                                          {"\xEF\xBB\xBF\n\n", ""},
                                                          {"\xEF\xBB\xBF"
                                                           "a",
                                                           "\xEF\xBB\xBF"
                                                           "a\n"}}) {
        RunSetup setup;
        setup.inputs = {input};
        setup.lineEnd = LineEnd::Lf;
        setup.outputStream = true;
        setup.streamPieces = 1;
        const test::RunOutcome run = test::runSetup(setup);
        EXPECT_EQ(run.status, output.empty() ? Status::NoKeptLine : Status::Finished);
        EXPECT_EQ(run.kept, output);
    }
}

struct OutputFailure {
    bool removed;  // the removed lines' stream fails, not the output
    bool closed;
};

// An output stream that cannot be written fails the run and says which one; one whose reader
// has gone says so.
TEST(Inputs, AFailingOutputStreamIsNamed) {
    for (const OutputFailure f : {OutputFailure{false, false}, OutputFailure{false, true},
                                  OutputFailure{true, false}, OutputFailure{true, true}}) {
        for (const unsigned threads : {1u, 4u}) {
            test::TempDir dir;
            std::string input;
            for (int i = 0; i < 2000; ++i) input += std::to_string(i % 700) + "\n";
            test::writeFile(dir / "in.txt", input);
            LineFilter filter(test::utf8(), 64, threads);
            filter.open(dir / "in.txt");
            const auto taken = std::make_shared<test::Taken>();
            const auto failing = [taken, f] {
                return std::make_unique<test::TakingStream>(taken, 100, f.closed);
            };
            if (f.removed) {
                filter.setRemovedLines(failing);
                filter.setMemoryBudget(std::uint64_t(1) << 40, dir.path());
            } else {
                filter.setOutput(failing);
            }
            const Status status = filter.run();
            EXPECT_EQ(status, f.closed ? Status::OutputClosed : Status::WriteFailed);
            EXPECT_EQ(filter.failedFile().kind, f.removed ? Kind::RemovedLines : Kind::Output);
        }
    }
}

// A line over the limit names the file it is in, an exclude list's too.
TEST(Inputs, ALineOverTheLimitNamesItsFile) {
    const std::string tooLong(kMaxLineChars + 1, 'x');
    for (const Path path : {Path::SinglePass, Path::Workers, Path::OutOfCore}) {
        SCOPED_TRACE(test::nameOf(path));
        RunSetup setup;
        setup.path = path;
        setup.excludes = {"a\n", tooLong};
        setup.inputs = {"b\n"};
        test::RunOutcome run = test::runSetup(setup);
        EXPECT_EQ(run.status, Status::LineTooLong);
        EXPECT_EQ(run.failed, (LineFilter::FailedFile{Kind::ExcludeList, 1}));
        setup.excludes = {"a\n"};
        setup.inputs = {"b\n", "c\n" + tooLong};
        run = test::runSetup(setup);
        EXPECT_EQ(run.status, Status::LineTooLong);
        EXPECT_EQ(run.failed, (LineFilter::FailedFile{Kind::Input, 1}));
        EXPECT_TRUE(run.left.empty());
    }
}

// An input that ends before its size once the run reads it names itself, the second of two as
// well.
TEST(Inputs, AChangedInputIsNamed) {
    for (const unsigned threads : {1u, 4u}) {
        test::TempDir dir;
        test::writeFile(dir / "a.txt", "a\nb\n");
        std::string big;
        for (int i = 0; i < 5000; ++i) big += std::to_string(i) + "\n";
        test::writeFile(dir / "b.txt", big);
        test::ScriptedFiles files([](platform::FileOp, platform::FileRole) {});
        files.cutAt(platform::FileRole::Input, 100);
        {
            LineFilter filter(test::utf8(), 64, threads);
            filter.setFiles(files);
            filter.addInput({dir / "a.txt", {}});
            filter.addInput({dir / "b.txt", {}});
            EXPECT_EQ(filter.run(), Status::ReadError);
            EXPECT_EQ(filter.failedFile(), (LineFilter::FailedFile{Kind::Input, 1}));
        }
        waitForDroppedRuns();
    }
}

}  // namespace
}  // namespace dedup
