// The command as a started program: its streams, its language, its exit codes, a reader of its
// output that goes, and (POSIX) the signals that end it while it reads a pipe that stays open.
#include "../dedup/TestFiles.h"
#include "platform/Console.h"
#include "platform/Files.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using dedup::test::listFolder;
using dedup::test::readFile;
using dedup::test::TempDir;
using dedup::test::writeFile;
using Names = std::vector<std::string>;

struct Ran {
    int code = -1;  // the exit code, 128 + the signal that ended it
    QByteArray out;
    QByteArray err;
};

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The command's environment: the test's, its language settings replaced by `language`.
QProcessEnvironment environment(const QStringList& language) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith("LC_") || name == "LANG" || name == "LANGUAGE") env.remove(name);
    for (const QString& setting : language)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    return env;
}

void start(QProcess& process, const QStringList& args,
           const QStringList& language = {"LC_ALL=C.UTF-8"}) {
    if (process.processEnvironment().isEmpty())
        process.setProcessEnvironment(environment(language));
    process.start(QStringLiteral(LAPIMERVAN_CLI), args);
    ASSERT_TRUE(process.waitForStarted(60000));
}

int exitCodeOf(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                        : 128 + process.exitCode();
}

Ran finish(QProcess& process) {
    Ran ran;
    // Only against a hang.
    EXPECT_TRUE(process.waitForFinished(120000));
    ran.code = exitCodeOf(process);
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

Ran runCli(const QStringList& args, const QByteArray& input = {},
           const QStringList& language = {"LC_ALL=C.UTF-8"}) {
    QProcess process;
    start(process, args, language);
    process.write(input);
    process.closeWriteChannel();
    return finish(process);
}

// Text the command printed, as a person reads it, each line ending in "\n": on Windows, where it
// is in the code page of the console or of the system with Windows' line ends, in the code page
// the test's own narrow strings use.
QString shown(const QByteArray& text) {
#ifdef _WIN32
    return QString::fromLocal8Bit(text).replace("\r\n", "\n");
#else
    return QString::fromUtf8(text);
#endif
}

// The language the command speaks here: on Windows the user's (the same for the test), else the
// one of the environment the tests give it, English.
QString inLanguage(const char* english, const char* japanese) {
#ifdef _WIN32
    return QString::fromUtf8(platform::userReadsJapanese() ? japanese : english);
#else
    (void)japanese;
    return QString::fromUtf8(english);
#endif
}

TEST(CommandProcess, HelpGoesToStandardOutputAndErrorsToStandardError) {
    const Ran help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(
        shown(help.out).startsWith(inLanguage("Usage: lapimervan-cli", "使い方: lapimervan-cli")))
        << help.out.toStdString();
    EXPECT_EQ(help.err, "");
    const Ran wrong = runCli({"--bogus"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(shown(wrong.err),
              inLanguage("lapimervan-cli: unrecognized option '--bogus'\n"
                         "Try 'lapimervan-cli --help' for more information.\n",
                         "lapimervan-cli: 不明なオプションです: '--bogus'\n"
                         "詳しくは 'lapimervan-cli --help' を実行してください。\n"));
}

TEST(CommandProcess, StandardInputAndOutputCarryTheBytesAsTheyAre) {
    // No CR LF for LF and no end at Ctrl+Z on Windows.
    const Ran ran = runCli({"--eol=crlf"}, QByteArray("a\n\x1a\nb\r\na\n\nb", 11));
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_EQ(ran.out, QByteArray("a\r\n\x1a\r\nb\r\n"));
    EXPECT_EQ(ran.err, "");
}

TEST(CommandProcess, TheExitCodesOfEachOutcome) {
    TempDir dir;
    writeFile(dir / "in.txt", "a\na\n");
    writeFile(dir / "long.txt", std::string(5000001, 'x'));
    const std::pair<QStringList, int> table[] = {
        {{"--eol=crlf", q(dir / "in.txt")}, 0},
        {{"--eol=crlf", q(dir / "none.txt")}, 1},
        {{"--eol=crlf", "--threads=x", q(dir / "in.txt")}, 2},
        {{"--eol=crlf", q(dir / "in.txt"), "-o", q(dir / "in.txt")}, 2},
        {{"--eol=crlf", q(dir / "long.txt")}, 3},
    };
    for (const auto& [args, code] : table) {
        const Ran ran = runCli(args);
        EXPECT_EQ(ran.code, code) << args.join(' ').toStdString() << ran.err.toStdString();
        EXPECT_EQ(ran.err.isEmpty(), code == 0) << ran.err.toStdString();
    }
}

// Reads the process's standard output until it holds `want` (only against a hang, for a minute);
// what it read.
QByteArray readUntil(QProcess& process, QByteArray& out, const QByteArray& want) {
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!out.contains(want) && std::chrono::steady_clock::now() < watchdog) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return out;
}

// Each kept line reaches standard output while the input stays open, before the command waits
// for more: a pipe fed line by line gets its kept lines back one by one.
TEST(CommandProcess, KeptLinesComeOutWhileTheInputStaysOpen) {
    QProcess process;
    start(process, {"--eol=lf"});
    QByteArray out;
    process.write("x\n");
    EXPECT_EQ(readUntil(process, out, "x\n"), "x\n");
    process.write("x\ny\n\n");
    EXPECT_EQ(readUntil(process, out, "y\n"), "x\ny\n");
    process.write("z");
    process.closeWriteChannel();
    const Ran ran = finish(process);
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_EQ(out + ran.out, "x\ny\nz\n");
}

TEST(CommandProcess, AReaderOfTheOutputThatHasGoneEndsItQuietlyWith141) {
    // The reader is a program that reads nothing and ends at once.
    QProcess process, reader;
    process.setStandardOutputProcess(&reader);
    start(reader, {"--version"});
    ASSERT_TRUE(reader.waitForFinished(60000));
    // Nothing of it waits in the temporary folder.
    TempDir temporary;
    QProcessEnvironment env = environment({"LC_ALL=C.UTF-8"});
    env.insert("TMPDIR", q(temporary.path()));
    env.insert("TMP", q(temporary.path()));
    process.setProcessEnvironment(env);
    start(process, {"--eol=crlf"});
    std::string input;
    for (int i = 0; i < 200000; ++i) input += std::to_string(i) + "\n";
    process.write(QByteArray::fromStdString(input));
    process.closeWriteChannel();
    const Ran ran = finish(process);
    EXPECT_EQ(ran.code, 141);
    EXPECT_EQ(ran.err, "");
    dedup::waitForDroppedRuns();
    EXPECT_EQ(listFolder(temporary.path()), Names{});
}

#ifndef _WIN32
TEST(CommandProcess, MessagesAreInTheUsersLanguageAndCodeset) {
    const QByteArray japanese = "lapimervan-cli: 不明なオプションです: '--bogus'\n";
    const QByteArray english = "lapimervan-cli: unrecognized option '--bogus'\n";
    const std::pair<QStringList, QByteArray> table[] = {
        {{"LANG=ja_JP.UTF-8"}, japanese},
        {{"LC_ALL=C", "LANG=ja_JP.UTF-8"}, english},
        {{"LANG=C.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, japanese},
        {{"LANG=ja_JP.UTF-8", "LANGUAGE=en"}, english},
        {{}, english},
    };
    for (const auto& [language, first] : table) {
        const Ran ran = runCli({"--bogus"}, {}, language);
        EXPECT_EQ(ran.code, 2);
        EXPECT_TRUE(ran.err.startsWith(first))
            << language.join(' ').toStdString() << ": " << ran.err.toStdString();
    }
}

TEST(CommandProcess, JapaneseInAnEucJpLocaleIsWrittenInEucJp) {
    // The locale made for the test where the machine has the sources of Debian's locales.
    TempDir locales;
    QProcess make;
    make.start("localedef", {"-i", "ja_JP", "-f", "EUC-JP", q(locales / "ja_JP.eucJP")});
    if (!make.waitForFinished(120000) || make.exitStatus() != QProcess::NormalExit ||
        make.exitCode() != 0)
        GTEST_SKIP() << "localedef cannot make ja_JP.eucJP here";
    const Ran ran = runCli({"--bogus"}, {}, {"LANG=ja_JP.eucJP", "LOCPATH=" + q(locales.path())});
    EXPECT_EQ(ran.err, QByteArray("lapimervan-cli: \xC9\xD4\xCC\xC0\xA4\xCA\xA5\xAA\xA5\xD7"
                                  "\xA5\xB7\xA5\xE7\xA5\xF3\xA4\xC7\xA4\xB9: '--bogus'\n"
                                  "\xBE\xDC\xA4\xB7\xA4\xAF\xA4\xCF 'lapimervan-cli --help' "
                                  "\xA4\xF2\xBC\xC2\xB9\xD4\xA4\xB7\xA4\xC6\xA4\xAF"
                                  "\xA4\xC0\xA4\xB5\xA4\xA4\xA1\xA3\n"))
        << ran.err.toHex().toStdString();
}

// A FIFO that this process holds open for writing, so the command reading it waits for more.
class OpenFifo {
public:
    explicit OpenFifo(const std::string& path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fd_ = ::open(path.c_str(), O_RDWR);
        EXPECT_GE(fd_, 0);
    }
    ~OpenFifo() { ::close(fd_); }
    void write(const std::string& bytes) {
        EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int fd_ = -1;
};

// Waits, only against a hang for a minute, until a hidden file of the command stands in
// `folder`; its name.
std::string waitForHiddenFile(const std::string& folder) {
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < watchdog) {
        for (const std::string& name : listFolder(folder))
            if (name.rfind(".lapimervan-cli-", 0) == 0) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// A FIFO input that stays open, read by a command its signal ends: the hidden files of -o and
// --removed go, standard output keeps the kept lines it got already.
TEST(CommandProcess, ASignalWhileReadingAPipeRemovesItsFilesAndEndsWith128PlusIt) {
    const std::pair<int, int> table[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
    for (const auto& [signal, code] : table) {
        for (const bool toFile : {true, false}) {
            TempDir dir, temporary;
            OpenFifo fifo(dir / "fifo");
            fifo.write("a\nb\na\n");
            QProcess process;
            QStringList args{"--eol=crlf", q(dir / "fifo"), "--removed", q(dir / "removed.txt")};
            if (toFile) args << "-o" << q(dir / "out.txt");
            QProcessEnvironment env = environment({"LC_ALL=C.UTF-8"});
            env.insert("TMPDIR", q(temporary.path()));
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(LAPIMERVAN_CLI), args);
            ASSERT_TRUE(process.waitForStarted(60000));
            QByteArray out;
            if (toFile) {
                // The files under their hidden names beside their targets, which the program's
                // start-up sweep does not take for its own.
                ASSERT_FALSE(waitForHiddenFile(dir.path()).empty());
                EXPECT_EQ(platform::removeStaleHiddenFiles(dir.path()), 0u);
            } else {
                EXPECT_EQ(readUntil(process, out, "b\r\n"), "a\r\nb\r\n");
            }
            ::kill(static_cast<pid_t>(process.processId()), signal);
            const Ran ran = finish(process);
            EXPECT_EQ(ran.code, code) << signal;
            EXPECT_EQ(out + ran.out, toFile ? "" : "a\r\nb\r\n");
            EXPECT_EQ(ran.err, "");
            EXPECT_EQ(listFolder(dir.path()), Names{"fifo"}) << signal;
            EXPECT_EQ(listFolder(temporary.path()), Names{}) << signal;
        }
    }
}

TEST(CommandProcess, AHangUpIgnoredFromTheStartStaysIgnored) {
    TempDir dir;
    OpenFifo fifo(dir / "fifo");
    fifo.write("a\nb\na\n");
    // As nohup starts it.
    struct sigaction ignore {
    }, was{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &was);
    QProcess process;
    start(process, {"--eol=crlf", q(dir / "fifo"), "-o", q(dir / "out.txt")});
    ::sigaction(SIGHUP, &was, nullptr);
    ASSERT_FALSE(waitForHiddenFile(dir.path()).empty());
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still there: only the next signal ends it.
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const Ran ran = finish(process);
    EXPECT_EQ(ran.code, 143);
}
#else
TEST(CommandProcess, MessagesAreInTheUsersLanguageAndTheConsolesCodePage) {
    const Ran ran = runCli({"--bogus"}, {}, {});
    EXPECT_EQ(ran.code, 2);
    // Not a console here: the code page of the console, or of the system.
    EXPECT_TRUE(
        shown(ran.err).startsWith(inLanguage("lapimervan-cli: unrecognized option '--bogus'\n",
                                             "lapimervan-cli: 不明なオプションです: '--bogus'\n")))
        << ran.err.toHex().toStdString();
}
#endif

}  // namespace
