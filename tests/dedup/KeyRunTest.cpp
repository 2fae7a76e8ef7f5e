// The key rule in a run: the cases of the line key's table through the single pass, the workers
// and out of core, in every form of text, with the removed lines and the counts.

#include "KeyForms.h"
#include "RunCases.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedup {
namespace {

using Status = LineFilter::Status;
using test::Form;
using test::Path;

using test::opts;

std::string markOf(TextForm form) {
    return std::string(byteOrderMarkBytes(form));
}

// A line, then another: with `same`, the second is a repeat of the first under the options. The
// second ends the file without a line break, so that it may end with a CR.
struct Pair {
    const char* options;  // w: width, c: case, t: trim
    std::string first, second;
    bool same;
    bool bytesOnly = false;  // bytes that are no UTF-8, only in the forms of bytes
};

std::ostream& operator<<(std::ostream& os, const Pair& p) {
    return os << "[" << p.options << "] \"" << p.first << "\" / \"" << p.second << "\"";
}

const Pair kPairs[] = {
    // Case: ASCII and full width, the final sigma, ß and İ.
    {"c", "Apple", "apple", true},
    {"", "Apple", "apple", false},
    {"c", "Ａｐｐｌｅ", "ａＰＰＬＥ", true},
    {"c", "ΣΑΣ", "σας", true},
    {"c", "ß", "ss", false},
    {"c", "İ", "i", false},
    // Width: full-width ASCII, U+3000, half-width katakana with and without marks, lone marks.
    {"w", "ＡＢＣ", "ABC", true},
    {"w", "ＡＢＣ", "abc", false},
    {"wc", "ＡＢＣ", "abc", true},
    {"w", "東京　都", "東京 都", true},
    {"w", "ｶﾞｲﾄﾞ", "ガイド", true},
    {"w", "ﾊﾟﾝ", "パン", true},
    {"w", "ｱｲｳ", "アイウ", true},
    {"w", "ﾞ", "゛", true},
    {"w", "かﾞ", "が", true},
    {"", "ｶﾞｲﾄﾞ", "ガイド", false},
    {"w", "～", "〜", false},
    // Trim: spaces, tabs and U+3000 at both ends, not a CR; lines blank once trimmed.
    {"t", " \t　東京　\t ", "東京", true},
    {"t", "東 京", "東京", false},
    {"t", "abc", "abc\r", false},
    {"t", "abc", " abc\t", true},
    {"t", "x", " \t　", false},
    {"t", "　", " ", true},
    {"", "abc", "abc ", false},
    {"wct", "　ＡＢＣ　", "abc", true},
    // Bytes that are no UTF-8: each one itself, never a character.
    {"c", "A\xFF", "a\xFF", true, true},
    {"c", "\xC3", "\xC3\xA9", false, true},
    {"wct", " \x80 ", "\x80", true, true},
};

bool blank(std::string_view text, bool trim) {
    if (!trim) return text.empty();
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
        } else if (text.substr(i, 3) == "\u3000") {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

class KeyRun : public ::testing::TestWithParam<Pair> {};

// Each pair in each form and on each path: the kept lines exactly as they first stood, the
// repeat among the removed lines exactly as it stands, and a blank line in neither.
TEST_P(KeyRun, EveryPathAndForm) {
    const Pair& p = GetParam();
    const KeyOptions options = opts(p.options);
    const bool blankFirst = blank(p.first, options.trim);
    const bool blankSecond = blank(p.second, options.trim);
    std::vector<std::string> kept, removed;
    if (!blankFirst) kept.push_back(p.first);
    if (!blankSecond) (p.same && !blankFirst ? removed : kept).push_back(p.second);
    for (const Form& form : test::kAllForms) {
        if (p.bytesOnly && !form.bytesAsTheyAre) continue;
        const std::string mark = markOf(form.form);
        std::string keptText, removedText;
        for (const std::string& line : kept) keptText += line + "\r\n";
        for (const std::string& line : removed) removedText += line + "\r\n";
        for (const Path path : test::kAllPaths) {
            SCOPED_TRACE(std::string(form.name) + ", " + test::nameOf(path));
            test::RunSetup setup;
            setup.inputs = {mark + form.encode(p.first + "\n" + p.second)};
            setup.key = options;
            setup.decoder = &form.decoder();
            setup.path = path;
            const test::RunOutcome run = test::runSetup(setup);
            EXPECT_EQ(run.status, kept.empty() ? Status::NoKeptLine : Status::Finished);
            if (!kept.empty()) {
                EXPECT_EQ(run.kept, mark + form.encode(keptText));
            }
            EXPECT_EQ(run.removed, removed.empty() ? "" : mark + form.encode(removedText));
            EXPECT_EQ(run.linesRead, 2u);
            EXPECT_EQ(run.keptLines, kept.size());
            EXPECT_EQ(run.removedLines, removed.size());
            EXPECT_EQ(run.emptyLines, 2 - kept.size() - removed.size());
            EXPECT_TRUE(run.left.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyRun, ::testing::ValuesIn(kPairs));

}  // namespace
}  // namespace dedup
