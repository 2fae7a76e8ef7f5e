// Runs with every setting against the plain model of the rule (RunCases.h), on every path: the
// line ends, the lone CR as a line end, several inputs, exclude lists and the removed lines, in
// every form of text.

#include "KeyForms.h"
#include "RunCases.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dedup {
namespace {

using Status = LineFilter::Status;
using test::Path;
using test::RunOutcome;
using test::RunSetup;

void expectAsTheModel(const RunSetup& setup) {
    const RunOutcome model = test::modelOf(setup);
    const RunOutcome run = test::runSetup(setup);
    EXPECT_EQ(run.status, model.status);
    EXPECT_TRUE(run.kept == model.kept) << "kept lines differ:\n"
                                        << testing::PrintToString(run.kept) << "\n"
                                        << testing::PrintToString(model.kept);
    EXPECT_TRUE(run.removed == model.removed) << "removed lines differ";
    EXPECT_EQ(run.linesRead, model.linesRead);
    EXPECT_EQ(run.keptLines, model.keptLines);
    EXPECT_EQ(run.emptyLines, model.emptyLines);
    EXPECT_EQ(run.removedLines, model.removedLines);
    EXPECT_TRUE(run.left.empty());
}

// Text of lines that repeat under the options in every way: case, width, padding, blank lines,
// a CR in a line or at its end, CR LF and LF breaks and lone CRs, and the last line with a break
// or without.
std::string randomText(std::mt19937_64& rng, int lines) {
    static const char* const kWords[] = {"apple", "APPLE", "Ａｐｐｌｅ", "ｶﾞｲﾄﾞ", "ガイド", "東京",
                                         "a\rb",  "x\r",   "ΣΑΣ",        "σας",   "ß",      "ss"};
    static const char* const kPads[] = {"", "", " ", "\t", "\u3000"};
    static const char* const kBreaks[] = {"\n", "\r\n", "\r", "\n", "\r\n"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (pick(10) == 0) {
            text += kPads[pick(5)];  // empty, or blank once trimmed
        } else {
            text += kPads[pick(5)];
            text += kWords[pick(12)];
            if (pick(3) == 0) text += kWords[pick(12)];
            text += kPads[pick(5)];
        }
        if (i + 1 < lines || pick(2)) text += kBreaks[pick(5)];
    }
    return text;
}

std::string inForm(const std::string& text, TextForm form) {
    const std::string mark(byteOrderMarkBytes(form));
    if (unitBytes(form) == 1) return mark + text;
    return mark + test::utf16Bytes(test::utf16(text), form == TextForm::Utf16Be);
}

TEST(RunRules, SeededRunsAsTheModelSaysOnEveryPath) {
    std::mt19937_64 rng(20270102);
    const TextForm forms[] = {TextForm::Bytes, TextForm::Utf8, TextForm::Utf16Le,
                              TextForm::Utf16Be};
    for (int n = 0; n < 40; ++n) {
        RunSetup setup;
        const TextForm form = forms[n % 4];
        setup.key.ignoreCase = rng() % 2;
        setup.key.ignoreWidth = rng() % 2;
        setup.key.trim = rng() % 2;
        setup.lineEnd = rng() % 2 ? LineEnd::Lf : LineEnd::CrLf;
        setup.loneCr = rng() % 2;
        const int inputs = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < inputs; ++i)
            setup.inputs.push_back(inForm(randomText(rng, static_cast<int>(rng() % 60)), form));
        const int excludes = static_cast<int>(rng() % 3);
        for (int i = 0; i < excludes; ++i)
            setup.excludes.push_back(inForm(randomText(rng, static_cast<int>(rng() % 8)), form));
        // Some runs read streams (the single pass on every path), some write to one.
        setup.streamPieces = n % 5 == 1 ? 1 + rng() % 9 : 0;
        setup.outputStream = n % 3 == 2;
        for (const Path path : test::kAllPaths) {
            SCOPED_TRACE(
                "run " + std::to_string(n) + ", " + test::nameOf(path) + ", options " +
                std::to_string(setup.key.ignoreCase) + std::to_string(setup.key.ignoreWidth) +
                std::to_string(setup.key.trim) + ", lone CR " + std::to_string(setup.loneCr) + ", " +
                std::to_string(inputs) + " inputs, " + std::to_string(excludes) + " exclude lists");
            setup.path = path;
            expectAsTheModel(setup);
        }
    }
}

}  // namespace
}  // namespace dedup
