// Starts the real program on the offscreen platform, with its publisher's page served on loopback,
// and checks that it comes up showing the main window and ends cleanly through the exit path.
#include "publisher/PublisherConfig.h"
#include "support/ProcessLines.h"
#include "support/QtPrinters.h"
#include "support/TestWebServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#ifndef _WIN32
#include <signal.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The publisher's page of this build, when a test can serve it on loopback.
std::optional<quint16> loopbackPort() {
    const QUrl page(publisher::publisherPageUrl());
    if (page.scheme() != u"http"_s || page.host() != u"127.0.0.1"_s || page.port() <= 0)
        return std::nullopt;
    return static_cast<quint16>(page.port());
}

// `runtime` becomes the program's runtime folder, so that its single-copy lock does not meet a
// copy that something else runs at the same time.
void startProgram(QProcess& program, const QTemporaryDir& runtime, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    program.setProcessEnvironment(environment);
    program.start(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM), arguments);
}

void startProgram(QProcess& program, const QTemporaryDir& runtime, bool exitAfterStart) {
    startProgram(program, runtime,
                 exitAfterStart ? QStringList{u"--exit-after-start"_s} : QStringList{});
}

bool waitForEnd(QProcess& program) {
    const bool finished = program.waitForFinished(60000);
    if (!finished) {
        program.kill();
        program.waitForFinished();
    }
    return finished;
}

// One fixed page at the publisher page's path, at 127.0.0.1:<its port>.
#define SERVE_THE_PUBLISHER_PAGE(server)                                          \
    const auto port = loopbackPort();                                             \
    if (!port)                                                                    \
        GTEST_SKIP() << "the publisher's page of this build is not on loopback: " \
                     << publisher::publisherPageUrl().toStdString();              \
    support::TestWebServer server(*port);                                         \
    if (!server.listening()) GTEST_SKIP() << "port " << *port << " is taken";     \
    server.setPage(QUrl(publisher::publisherPageUrl()).path().toStdString(),      \
                   {"<HTML><BODY>ok</BODY></HTML>", "text/html; charset=utf-8"});

TEST(ProgramStartTest, StartsShowsTheMainWindowAndEndsCleanly) {
    SERVE_THE_PUBLISHER_PAGE(server);
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcess program;
    startProgram(program, runtime, true);
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();
    ASSERT_TRUE(waitForEnd(program)) << "the program did not end; it may wait in a message box";

    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_GE(server.requests(), 1);
    const QStringList lines = support::outputLines(program);
    EXPECT_TRUE(lines.contains(u"shown: frmMain"_s)) << lines.join(u'\n').toStdString();
}

// SIGTERM: Windows has no such signal, and the end of its session reaches only a program with
// native windows, which the offscreen platform does not make.
#ifndef _WIN32
TEST(ProgramStartTest, SigtermEndsTheRunningProgramWithoutAQuestion) {
    SERVE_THE_PUBLISHER_PAGE(server);
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcess program;
    startProgram(program, runtime, false);
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();
    // The page is asked for after the signal handling is in place.
    for (int i = 0; i < 600 && server.requests() == 0; ++i) program.waitForFinished(100);
    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_GE(server.requests(), 1);
    program.terminate();  // SIGTERM
    ASSERT_TRUE(waitForEnd(program)) << "the program did not end; it may wait in a message box";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// A server that takes the request and never answers: the start-up waits in the page fetch, and
// a close request must still end the program at once, with no message.
TEST(ProgramStartTest, SigtermDuringAStalledFetchEndsTheProgramAtOnceAndSilently) {
    SERVE_THE_PUBLISHER_PAGE(server);
    server.setSilent(QUrl(publisher::publisherPageUrl()).path().toStdString());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcess program;
    startProgram(program, runtime, QStringList{u"--print-dialogs"_s});
    ASSERT_TRUE(program.waitForStarted(10000)) << program.errorString().toStdString();
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(60)));
    ASSERT_EQ(program.state(), QProcess::Running);
    program.terminate();  // SIGTERM
    // Far less than the fetch's own bounds (20 s for the answer alone): only a fetch that keeps
    // serving the window thread's events ends this soon.
    const bool ended = program.waitForFinished(10000);
    if (!ended) program.kill();
    ASSERT_TRUE(ended) << "the program went on waiting for the page";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()), QString());
}
#endif

// "Open with": the program started on a file, as a file manager starts it, runs on that file
// once its window is up, writes the result beside itself and ends through the exit path. A copy
// of the program in a folder of its own keeps the result files apart.
struct OpenWithCase {
    const char* name;
    QByteArray bytes;  // the file's contents; null: no such file
    QString message;
    QByteArray result;  // DataFile1.txt; null: none
};

class OpenWithTest : public testing::TestWithParam<OpenWithCase> {};

TEST_P(OpenWithTest, RunsOnTheFileGivenOnTheCommandLine) {
    const OpenWithCase& c = GetParam();
    SERVE_THE_PUBLISHER_PAGE(server);
    QTemporaryDir runtime, folder, inputs;
    ASSERT_TRUE(runtime.isValid() && folder.isValid() && inputs.isValid());
    const QString program = folder.filePath(u"lapimervan"_s);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM), program));
    const QString input = inputs.filePath(u"重複あり.txt"_s);
    if (!c.bytes.isNull()) {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
    }

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    process.setProcessEnvironment(environment);
    // The test program's own options anywhere on the line; a second argument is ignored.
    process.start(program, {u"--print-dialogs"_s, input, u"--exit-after-run"_s,
                            inputs.filePath(u"ignored.txt"_s)});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    ASSERT_TRUE(waitForEnd(process)) << "the program did not end; the run may not have started";

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QStringList lines = support::outputLines(process);
    // Only the run's message: no file dialog, no question on the way out.
    EXPECT_EQ(lines, QStringList{c.message}) << lines.join(u'\n').toStdString();
    QFile result(folder.filePath(u"DataFile1.txt"_s));
    if (c.result.isNull()) {
        EXPECT_FALSE(result.exists());
    } else {
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.readAll(), c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWithTest,
    testing::Values(OpenWithCase{"aFile", "b\n\na\nb\nA\na \n",
                                 u"information: 重複チェックが完了しました。"_s,
                                 "b\r\na\r\nA\r\na \r\n"},
                    OpenWithCase{"noSuchFile", QByteArray(),
                                 u"warning: エラーまたはファイルを開けませんでした。"_s,
                                 QByteArray()}),
    [](const testing::TestParamInfo<OpenWithCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The lock of the program folder holds whatever the runtime folder: a copy started in another
// session (another XDG_RUNTIME_DIR) while the first copy is in the middle of a run, with its
// result in a hidden file, is refused before it touches anything, and the first copy's run
// completes and saves its result.
TEST(SingleCopyProcessTest, SecondCopyWithAnotherRuntimeFolderIsRefusedAndTheRunCompletes) {
    SERVE_THE_PUBLISHER_PAGE(server);
    QTemporaryDir firstRuntime, secondRuntime, folder, inputs;
    ASSERT_TRUE(firstRuntime.isValid() && secondRuntime.isValid() && folder.isValid() &&
                inputs.isValid());
    const QString program = folder.filePath(u"lapimervan"_s);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM), program));
    QByteArray input, expected;
    for (int i = 0; i < 4000; ++i) {
        const QByteArray line = "行 " + QByteArray::number(i);
        input += line + '\n';
        expected += line + "\r\n";
    }
    input += input;
    const QString inputPath = inputs.filePath(u"input.txt"_s);
    {
        QFile file(inputPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(input), input.size());
    }

    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, firstRuntime.path());
    first.setProcessEnvironment(environment);
    first.start(program, {u"--print-dialogs"_s, u"--exit-after-run"_s, u"--hold-run"_s, inputPath});
    ASSERT_TRUE(first.waitForStarted(10000)) << first.errorString().toStdString();
    QStringList firstLines;
    const bool holding = support::waitForLine(first, u"holding: "_s, firstLines);
    if (!holding) first.kill();
    ASSERT_TRUE(holding) << "the first copy's run never held with its hidden file:\n"
                         << firstLines.join(u'\n').toStdString();

    QProcess second;
    environment.insert(u"XDG_RUNTIME_DIR"_s, secondRuntime.path());
    second.setProcessEnvironment(environment);
    second.start(program, {u"--print-dialogs"_s, u"--exit-after-start"_s});
    ASSERT_TRUE(second.waitForStarted(10000)) << second.errorString().toStdString();
    const bool secondEnded = waitForEnd(second);
    // The first copy's run goes on.
    first.write("\n");
    first.closeWriteChannel();
    const bool firstEnded = waitForEnd(first);

    ASSERT_TRUE(secondEnded);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(
        support::outputLines(second),
        (QStringList{u"beep"_s, u"information: ラピコットメルヴァーンはすでに起動しています。"_s}));

    ASSERT_TRUE(firstEnded);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    firstLines += support::outputLines(first);
    EXPECT_EQ(firstLines.filter(u"information: "_s),
              QStringList{u"information: 重複チェックが完了しました。"_s})
        << firstLines.join(u'\n').toStdString();
    EXPECT_TRUE(firstLines.filter(u"warning: "_s).isEmpty())
        << firstLines.join(u'\n').toStdString();
    QFile result(folder.filePath(u"DataFile1.txt"_s));
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), expected);
    // Nothing of the run is left; the lock file stays for the next start.
    EXPECT_TRUE(QDir(folder.path())
                    .entryList({u".lapimervan-*.tmp"_s}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// Every orderly end of the program during a run (the close box answered Yes, SIGTERM, SIGINT,
// SIGHUP) removes the run's hidden result file before the process ends, as an abort does: only a
// crash or a kill may leave it, for the next start to remove.
struct OrderlyEnd {
    const char* name;
    int signal;  // 0: the close box
};

void PrintTo(const OrderlyEnd& end, std::ostream* os) {
    *os << end.name;
}

class OrderlyEndTest : public ::testing::TestWithParam<OrderlyEnd> {};

TEST_P(OrderlyEndTest, DuringARunLeavesNothingOfIt) {
    SERVE_THE_PUBLISHER_PAGE(server);
    QTemporaryDir runtime, folder, inputs;
    ASSERT_TRUE(runtime.isValid() && folder.isValid() && inputs.isValid());
    const QString program = folder.filePath(u"lapimervan"_s);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(LAPIMERVAN_TEST_PROGRAM), program));
    QByteArray input;
    for (int i = 0; i < 20000; ++i) input += "line " + QByteArray::number(i % 15000) + '\n';
    const QString inputPath = inputs.filePath(u"input.txt"_s);
    {
        QFile file(inputPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(input), input.size());
    }
    QStringList arguments{u"--print-dialogs"_s, u"--slow-run"_s};
    if (!GetParam().signal) arguments += u"--close-when-running"_s;
    QProcess running;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    running.setProcessEnvironment(environment);
    running.start(program, arguments + QStringList{inputPath});
    ASSERT_TRUE(running.waitForStarted(10000)) << running.errorString().toStdString();
    QStringList lines;
    const bool inTheRun = support::waitForLine(running, u"running: "_s, lines);
    if (!inTheRun) running.kill();
    ASSERT_TRUE(inTheRun) << lines.join(u'\n').toStdString();
#ifndef _WIN32
    if (GetParam().signal) {
        ASSERT_EQ(::kill(static_cast<pid_t>(running.processId()), GetParam().signal), 0);
    }
#endif
    ASSERT_TRUE(waitForEnd(running));
    lines += support::outputLines(running);
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
    // The run was still going: it showed no outcome.
    EXPECT_TRUE(lines.filter(u"information: "_s).isEmpty()) << lines.join(u'\n').toStdString();
    const QStringList left =
        QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    EXPECT_EQ(left.filter(u".lapimervan-"_s), QStringList()) << left.join(u' ').toStdString();
    EXPECT_EQ(left.filter(u"DataFile"_s), QStringList());
}

const OrderlyEnd kOrderlyEnds[] = {
    {"CloseBox", 0},
#ifndef _WIN32
    {"Sigterm", SIGTERM},
    {"Sigint", SIGINT},
    {"Sighup", SIGHUP},
#endif
};

INSTANTIATE_TEST_SUITE_P(Ends, OrderlyEndTest, ::testing::ValuesIn(kOrderlyEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
