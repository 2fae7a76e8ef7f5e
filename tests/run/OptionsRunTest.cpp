// The four options below the designed controls through whole runs: which lines the result keeps,
// what the removed lines' file holds, in every text form and on every path of the engine, and the
// save of both files or neither.
#include "ControllerFixture.h"

#include <QStringList>

namespace run {
namespace {

using platform::FileOp;
using platform::FileRole;

enum class Form { Utf8Mark, Utf16Le, Utf16Be };

const char* nameOf(Form form) {
    switch (form) {
        case Form::Utf8Mark:
            return "utf8Mark";
        case Form::Utf16Le:
            return "utf16le";
        case Form::Utf16Be:
            return "utf16be";
    }
    return "";
}

// `text` as a file of that form starts: its mark, then its characters.
QByteArray encoded(Form form, const QString& text, bool mark = true) {
    if (form == Form::Utf8Mark)
        return (mark ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    QByteArray bytes = !mark                   ? QByteArray()
                       : form == Form::Utf16Le ? QByteArray("\xFF\xFE")
                                               : QByteArray("\xFE\xFF");
    for (QChar c : text) {
        const char low = static_cast<char>(c.unicode() & 0xFF);
        const char high = static_cast<char>(c.unicode() >> 8);
        bytes += form == Form::Utf16Le ? low : high;
        bytes += form == Form::Utf16Le ? high : low;
    }
    return bytes;
}

// The lines of a result file or a removed lines' file in that form: the mark, then each line and
// CR LF; no line at all is 0 bytes.
QByteArray linesFile(Form form, const QStringList& lines) {
    if (lines.isEmpty()) return {};
    return encoded(form, lines.join(u"\r\n"_s) + u"\r\n"_s);
}

QByteArray removedFile(int n) {
    QFile file(AppFolder() + removedLinesFileName(n));
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

QString resultName(int n) {
    return u"DataFile%1.txt"_s.arg(n);
}

// Every line that one option or another makes a repeat of an earlier one, a line blank once
// trimmed and an empty line, with LF and CR LF breaks.
const QStringList kInput{
    u"Apple"_s,      u"apple"_s,  u"ＡＢＣ"_s,  u"ABC"_s,        u"ｶﾞｲﾄﾞ"_s,
    u""_s,           u"ガイド"_s, u" 東京　"_s, u"東京"_s,       u"　 \t"_s,
    u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s,    u"パン"_s,    u"Ａｐｐｌｅ"_s, u"Apple"_s,
};

QString inputText() {
    QString text;
    for (qsizetype i = 0; i < kInput.size(); ++i) text += kInput[i] + (i % 2 ? u"\r\n"_s : u"\n"_s);
    return text;
}

class OptionsRunTest : public RunControllerTest {};

struct OptionsCase {
    const char* name;
    RunOptions options;
    QStringList kept;
    QStringList removed;  // with saveRemoved
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsTableTest : public RunControllerTest,
                         public ::testing::WithParamInterface<OptionsCase> {};

// Each option alone and all four, in each form that has a mark: the kept lines as they first
// stood, and beside them (with the fourth) the removed ones as they stand, in input order.
TEST_P(OptionsTableTest, KeepsTheFirstOfEachKeyAndSavesTheRemovedLines) {
    const OptionsCase& c = GetParam();
    view_.options = c.options;
    for (const Form form : {Form::Utf8Mark, Form::Utf16Le, Form::Utf16Be}) {
        SCOPED_TRACE(nameOf(form));
        dialogs_.clearShown();
        runOn(input(encoded(form, inputText())));
        EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
        expectFinished(QString::number(c.kept.size()) + u"行"_s);
        EXPECT_EQ(resultFile(1), linesFile(form, c.kept));
        QStringList names{resultName(1)};
        if (c.options.saveRemoved) {
            EXPECT_EQ(removedFile(1), linesFile(form, c.removed));
            names.append(removedLinesFileName(1));
        }
        dedup::waitForDroppedRuns();
        EXPECT_EQ(programFolder(), names);
        for (const QString& name : names) QFile::remove(AppFolder() + name);
        dialogs_.setNextAnswer(Answer::Yes);
        controller_.Command4_Click();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTableTest,
    ::testing::Values(
        OptionsCase{
            "none",
            {},
            {u"Apple"_s, u"apple"_s, u"ＡＢＣ"_s, u"ABC"_s, u"ｶﾞｲﾄﾞ"_s, u"ガイド"_s, u" 東京　"_s,
             u"東京"_s, u"　 \t"_s, u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s, u"パン"_s, u"Ａｐｐｌｅ"_s},
            {}},
        OptionsCase{"ignoreCase",
                    {.ignoreCase = true},
                    {u"Apple"_s, u"ＡＢＣ"_s, u"ABC"_s, u"ｶﾞｲﾄﾞ"_s, u"ガイド"_s, u" 東京　"_s,
                     u"東京"_s, u"　 \t"_s, u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s, u"パン"_s},
                    {}},
        OptionsCase{"ignoreWidth",
                    {.ignoreWidth = true},
                    {u"Apple"_s, u"apple"_s, u"ＡＢＣ"_s, u"ｶﾞｲﾄﾞ"_s, u" 東京　"_s, u"東京"_s,
                     u"　 \t"_s, u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s},
                    {}},
        OptionsCase{"trim",
                    {.trim = true},
                    {u"Apple"_s, u"apple"_s, u"ＡＢＣ"_s, u"ABC"_s, u"ｶﾞｲﾄﾞ"_s, u"ガイド"_s,
                     u" 東京　"_s, u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s, u"パン"_s, u"Ａｐｐｌｅ"_s},
                    {}},
        // Only the exact repeat goes, and an empty line is no removed line.
        OptionsCase{
            "saveRemoved",
            {.saveRemoved = true},
            {u"Apple"_s, u"apple"_s, u"ＡＢＣ"_s, u"ABC"_s, u"ｶﾞｲﾄﾞ"_s, u"ガイド"_s, u" 東京　"_s,
             u"東京"_s, u"　 \t"_s, u"ＡＰＰＬＥ"_s, u"ﾊﾟﾝ"_s, u"パン"_s, u"Ａｐｐｌｅ"_s},
            {u"Apple"_s}},
        // The blank line once trimmed is dropped, neither kept nor removed.
        OptionsCase{"allFour",
                    {.ignoreCase = true, .ignoreWidth = true, .trim = true, .saveRemoved = true},
                    {u"Apple"_s, u"ＡＢＣ"_s, u"ｶﾞｲﾄﾞ"_s, u" 東京　"_s, u"ﾊﾟﾝ"_s},
                    {u"apple"_s, u"ABC"_s, u"ガイド"_s, u"東京"_s, u"ＡＰＰＬＥ"_s, u"パン"_s,
                     u"Ａｐｐｌｅ"_s, u"Apple"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file without a mark, in the system's encoding (ASCII reads alike in all of them), chosen
// outside the dialog as open-with does; and with the line-break option, whose working copy's
// lines the options then compare: a lone CR ends a line there.
TEST_F(OptionsRunTest, TheOptionsCompareTheLinesOfAFileWithoutAMarkAndOfTheWorkingCopy) {
    view_.options = {.ignoreCase = true, .trim = true, .saveRemoved = true};
    controller_.OpenFile(input("Apple\napple\r\n  APPLE\t\n \t \nB\n\tb\n"));
    EXPECT_EQ(dialogs_.shown(), QStringList{kDone});
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("Apple\r\nB\r\n"));
    EXPECT_EQ(removedFile(1), QByteArray("apple\r\n  APPLE\t\r\n\tb\r\n"));

    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    view_.ticked = true;
    runOn(input("Apple\rapple\r\n b\rB\r \r"));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(2), QByteArray("Apple\r\n b\r\n"));
    EXPECT_EQ(removedFile(2), QByteArray("apple\r\nB\r\n"));
    EXPECT_EQ(contentsOf(AppFolder() + u"LfCrReplace.txt"_s),
              QByteArray("Apple\r\napple\r\n b\r\nB\r\n \r\n\r\n"));
}

// Lines that are all blank once trimmed leave no kept line: the message of a file of empty lines,
// and nothing at all in the folder; without the option the same file has lines.
TEST_F(OptionsRunTest, AnInputOfOnlyBlankLinesOnceTrimmedGivesTheNoLineMessage) {
    const QByteArray blank = encoded(Form::Utf16Le, u" \t\r\n　\n\r\n"_s);
    view_.options = {.trim = true, .saveRemoved = true};
    runOn(input(blank));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kOpenFailed}));
    expectIdle();
    dedup::waitForDroppedRuns();
    EXPECT_EQ(programFolder(), QStringList());

    view_.options = {.saveRemoved = true};
    runOn(input(blank));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), encoded(Form::Utf16Le, u" \t\r\n　\r\n"_s));
}

// Nothing removed: the removed lines' file is there with 0 bytes, no mark, beside a result with
// one.
TEST_F(OptionsRunTest, NoRemovedLineLeavesAnEmptyFileBesideTheResult) {
    view_.options = {.saveRemoved = true};
    runOn(input(encoded(Form::Utf16Be, u"a\nb\n\n"_s)));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), linesFile(Form::Utf16Be, {u"a"_s, u"b"_s}));
    EXPECT_EQ(removedFile(1), QByteArray());
    EXPECT_EQ(programFolder(), (QStringList{resultName(1), removedLinesFileName(1)}));
}

// A file in variants: round 0 of the lines as they are kept, then three rounds of the same lines
// in capitals, padded, and in full width, all repeats under the three options.
struct VariantInput {
    QByteArray bytes;
    QByteArray kept;
    QByteArray removed;
};

VariantInput variantInput(int distinct) {
    VariantInput in;
    const QByteArray mark("\xEF\xBB\xBF");
    in.bytes = mark;
    in.kept = mark;
    in.removed = mark;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < distinct; ++i) {
            const QString number = QString::number(qint64(i) * 7919 % distinct);
            QString line;
            switch (round) {
                case 0:
                    line = u"Item "_s + number;
                    break;
                case 1:
                    line = u"ITEM "_s + number;
                    break;
                case 2:
                    line = u" \titem "_s + number + u"　"_s;
                    break;
                case 3:
                    line = u"ｉｔｅｍ　"_s;
                    for (QChar c : number) line += QChar(c.unicode() - u'0' + 0xFF10);
                    break;
            }
            const QByteArray bytes = line.toUtf8();
            in.bytes += bytes + (i % 3 ? "\n" : "\r\n");
            (round ? in.removed : in.kept) += bytes + "\r\n";
        }
    }
    return in;
}

struct PathCase {
    const char* name;
    int distinct;
    std::uint64_t budget;  // 0: the default
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionsPathTest : public RunControllerTest, public ::testing::WithParamInterface<PathCase> {};

// The same options on the engine's other paths: a file large enough for the workers (where the
// machine has more than one core), and one past the memory budget, out of core.
TEST_P(OptionsPathTest, GivesTheSameResultAndRemovedLines) {
    const PathCase& c = GetParam();
    const VariantInput in = variantInput(c.distinct);
    if (!c.budget) {
        ASSERT_GE(in.bytes.size(), 32 << 20);
    }
    services_->memoryBudget = c.budget;
    view_.options = {.ignoreCase = true, .ignoreWidth = true, .trim = true, .saveRemoved = true};
    runOn(input(in.bytes));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(QString::number(c.distinct) + u"行"_s);
    EXPECT_TRUE(resultFile(1) == in.kept);
    EXPECT_TRUE(removedFile(1) == in.removed);
    dedup::waitForDroppedRuns();
    EXPECT_EQ(programFolder(), (QStringList{resultName(1), removedLinesFileName(1)}));
}

INSTANTIATE_TEST_SUITE_P(Paths, OptionsPathTest,
                         ::testing::Values(PathCase{"workers", 480000, 0},
                                           PathCase{"outOfCore", 20000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace run
