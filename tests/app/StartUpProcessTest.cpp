// Runs the built program itself: the folder-length limit and the single-copy lock only show in
// real processes. Each copy runs in a folder of its own, which its single-copy lock covers, with
// a runtime folder of its own.
#include "app/StartUp.h"
#include "platform/SingleCopy.h"
#include "support/ProcessLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

const QString kProgramName = u"lapimervan"_s;
// Only against a hang: no outcome here depends on how fast anything is.
constexpr int kRunLimitMs = 60000;

const QString kFolderTooLongLine =
    u"information: "_s + u"ラピコットメルヴァーン.exeのパスが長すぎます。"_s;
const QString kAlreadyRunningLine =
    u"information: "_s + u"ラピコットメルヴァーンはすでに起動しています。"_s;

QString canonical(const QString& path) {
    return QDir(path).canonicalPath();
}

// A folder below `base` whose program folder (the path with its final '/') is exactly `units`
// UTF-16 code units long. One part is in kana and kanji, which take three bytes each in the file
// system's UTF-8: only a count of UTF-16 units gives the lengths asked for.
QString folderWithLength(const QString& base, qsizetype units) {
    QString folder = canonical(base) + u"/重複チェック用のフォルダ"_s;
    qsizetype room = units - 1 - folder.size();
    while (room > 102) {
        folder += u'/' + QString(100, u'a');
        room -= 101;
    }
    if (room >= 2) folder += u'/' + QString(room - 1, u'b');
    return folder;
}

// A copy of the built program in `folder`, under the program's own name.
QString copyProgramInto(const QString& folder) {
    if (!QDir().mkpath(folder)) return {};
    const QString program = folder + u'/' + kProgramName;
    if (!QFile::copy(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM), program)) return {};
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    return program;
}

struct RunOptions {
    bool scriptedDialogs = true;
    bool exitAfterStart = true;
    bool holdAtMessage = false;
};

void startProgram(QProcess& process, const QString& program, const QString& runtimeFolder,
                  RunOptions options) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtimeFolder);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(program).path());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments;
    if (options.scriptedDialogs) arguments << u"--print-dialogs"_s;
    if (options.exitAfterStart) arguments << u"--exit-after-start"_s;
    if (options.holdAtMessage) arguments << u"--hold-at-message"_s;
    process.start(program, arguments);
}

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QStringList lines;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.finished ? "finished" : "not finished") << ", exit " << o.exitCode << ", output:\n"
        << o.lines.join(u'\n').toStdString();
}

Outcome runProgram(const QString& program, const QString& runtimeFolder, RunOptions options = {}) {
    QProcess process;
    startProgram(process, program, runtimeFolder, options);
    Outcome outcome;
    outcome.finished = process.waitForFinished(kRunLimitMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished();
    }
    outcome.status = process.exitStatus();
    outcome.exitCode = process.exitCode();
    outcome.lines = support::outputLines(process);
    return outcome;
}

bool endedNormally(const Outcome& o) {
    return o.finished && o.status == QProcess::NormalExit && o.exitCode == 0;
}

// A copy of the program kept running by the test and killed when the test ends.
class HeldCopy {
public:
    ~HeldCopy() { kill(); }
    QProcess process;
    void kill() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
};

class StartUpProcessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM)).isExecutable())
            << "the program is not built: " LAPIMERVAN_TEST_PROGRAM;
        ASSERT_TRUE(folders_.isValid());
        ASSERT_TRUE(runtime_.isValid());
    }

    QTemporaryDir folders_;
    QTemporaryDir runtime_;  // made private to its owner, as a runtime folder must be
};

struct LengthCase {
    qsizetype units;
    bool refused;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.units << " units";
}

class FolderLengthProcessTest : public StartUpProcessTest,
                                public testing::WithParamInterface<LengthCase> {};

TEST_P(FolderLengthProcessTest, ProgramFolderOfMoreThan228UnitsIsRefused) {
    const QString folder = folderWithLength(folders_.path(), GetParam().units);
    ASSERT_EQ(folder.size() + 1, GetParam().units);
    const QString program = copyProgramInto(folder);
    ASSERT_FALSE(program.isEmpty());

    const Outcome outcome = runProgram(program, runtime_.path());
    EXPECT_TRUE(endedNormally(outcome)) << testing::PrintToString(outcome);
    EXPECT_EQ(outcome.lines.contains(kFolderTooLongLine), GetParam().refused)
        << testing::PrintToString(outcome);
    EXPECT_FALSE(outcome.lines.contains(kAlreadyRunningLine));
    if (GetParam().refused) {
        // It left through the exit path: no question, and nothing was revealed.
        EXPECT_TRUE(outcome.lines.filter(u"question: "_s).isEmpty());
        EXPECT_TRUE(outcome.lines.filter(u"shown: "_s).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, FolderLengthProcessTest,
                         testing::Values(LengthCase{228, false}, LengthCase{229, true}));

TEST_F(StartUpProcessTest, SecondCopyIsRefusedAndTheFirstGoesOnWhileAKilledOneBlocksNothing) {
    // The first copy stops at its first message (its folder is too long), after it has taken
    // the lock: it runs until it is killed. The next copies start in the same folder.
    const QString folder = folderWithLength(folders_.path(), 229);
    const QString program = copyProgramInto(folder);
    ASSERT_FALSE(program.isEmpty());

    HeldCopy first;
    startProgram(first.process, program, runtime_.path(), {true, false, true});
    ASSERT_TRUE(first.process.waitForStarted(kRunLimitMs));
    QStringList firstLines;
    ASSERT_TRUE(support::waitForLine(first.process, u"holding"_s, firstLines))
        << firstLines.join(u'\n').toStdString();
    ASSERT_EQ(firstLines, (QStringList{kFolderTooLongLine, u"holding"_s}));

    const Outcome second = runProgram(program, runtime_.path());
    EXPECT_TRUE(endedNormally(second)) << testing::PrintToString(second);
    EXPECT_TRUE(second.lines.contains(kAlreadyRunningLine)) << testing::PrintToString(second);
    EXPECT_FALSE(second.lines.contains(kFolderTooLongLine)) << testing::PrintToString(second);
    EXPECT_TRUE(second.lines.filter(u"question: "_s).isEmpty());
    EXPECT_TRUE(second.lines.filter(u"shown: "_s).isEmpty());

    // The first copy is untouched: still running and still the holder of the lock.
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(platform::SingleCopy(folder).take(), platform::SingleCopy::State::HeldByAnotherCopy);

    first.kill();
    // A killed copy cleans nothing up: its lock file stays behind, and must not count.
    ASSERT_TRUE(QFileInfo::exists(folder + u"/.lapimervan.lock"_s));
    const Outcome third = runProgram(program, runtime_.path());
    EXPECT_TRUE(endedNormally(third)) << testing::PrintToString(third);
    EXPECT_FALSE(third.lines.contains(kAlreadyRunningLine)) << testing::PrintToString(third);
    EXPECT_TRUE(third.lines.contains(kFolderTooLongLine)) << testing::PrintToString(third);
}

}  // namespace
