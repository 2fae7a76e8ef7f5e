#include "platform/SingleCopy.h"
#include "platform/SymbolicLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <QCoreApplication>
#include <QProcess>

#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdlib>
#include <ostream>

using namespace Qt::StringLiterals;
using State = platform::SingleCopy::State;

namespace {

#ifdef _WIN32
// A second process (single_copy_holder) that takes the lock of `folder`, reports on its output
// what it found, then waits until it is killed.
class LockHolder {
public:
    explicit LockHolder(const QString& folder) {
        holder_.setProgram(QStringLiteral(LAPIMERVAN_SINGLE_COPY_HOLDER));
        holder_.setArguments({folder});
        holder_.start();
        if (!holder_.waitForStarted(-1)) return;
        started_ = true;
        if (!holder_.waitForReadyRead(-1)) return;
        const QByteArray answer = holder_.read(1);
        if (!answer.isEmpty()) answer_ = answer[0];
    }
    ~LockHolder() { kill(); }

    bool started() const { return started_; }
    char answer() const { return answer_; }

    // Ends the process like a crash would (TerminateProcess: no clean-up of its own) and waits
    // until it is gone.
    void kill() {
        if (!started_) return;
        holder_.kill();
        holder_.waitForFinished(-1);
        started_ = false;
    }

private:
    // QProcess wants an application object.
    int argc_ = 1;
    char name_[16] = "platform_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    QProcess holder_;
    bool started_ = false;
    char answer_ = '?';
};
#else
// A child process that takes the lock of `folder`, reports through a pipe what it found, then
// waits until it is killed.
class LockHolder {
public:
    explicit LockHolder(const QString& folder) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            platform::SingleCopy copy(folder);
            const char answer = copy.take() == State::Held ? 'h' : 'n';
            if (::write(fds[1], &answer, 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        if (pid_ > 0 && ::read(fds[0], &answer_, 1) != 1) answer_ = '?';
        ::close(fds[0]);
    }
    ~LockHolder() { kill(); }

    bool started() const { return pid_ > 0; }
    char answer() const { return answer_; }

    // Ends the child like a crash would (no clean-up of its own) and reaps it, so that its
    // process id is really gone.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    char answer_ = '?';
};
#endif

TEST(SingleCopy, FirstCopyTakesTheLockAndTheNextIsRefusedUntilItEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        platform::SingleCopy first(dir.path());
        EXPECT_EQ(first.take(), State::Held);
        EXPECT_TRUE(first.holdsLock());
#ifdef _WIN32
        const DWORD attributes = GetFileAttributesW(
            reinterpret_cast<const wchar_t*>(dir.filePath(u".lapimervan.lock"_s).utf16()));
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN));
#endif
        // Asking again does not make the holder see itself as another copy.
        EXPECT_EQ(first.take(), State::Held);

        // Spelled with its final separator, the folder is the same.
        platform::SingleCopy second(dir.path() + u'/');
        EXPECT_EQ(second.take(), State::HeldByAnotherCopy);
        EXPECT_FALSE(second.holdsLock());
    }
    platform::SingleCopy afterwards(dir.path());
    EXPECT_EQ(afterwards.take(), State::Held);
}

TEST(SingleCopy, LockOfAKilledProcessDoesNotBlock) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LockHolder holder(dir.path());
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.answer(), 'h');

    platform::SingleCopy whileAlive(dir.path());
    EXPECT_EQ(whileAlive.take(), State::HeldByAnotherCopy);

    holder.kill();
    // The killed copy left its lock file behind.
    ASSERT_TRUE(QFileInfo::exists(dir.filePath(u".lapimervan.lock"_s)));

    platform::SingleCopy next(dir.path());
    EXPECT_EQ(next.take(), State::Held);
    EXPECT_TRUE(next.holdsLock());
}

TEST(SingleCopy, LockIsAHiddenFileInTheFolderItself) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/somewhere/else");
    const QString path = platform::SingleCopy(u"/opt/ツール"_s).lockPath();
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(path, u"/opt/ツール/.lapimervan.lock"_s);
}

// What stands in the lock's place when no lock can be made: the start goes on without one.
enum class Obstacle { NoFolder, Folder, Link };

void PrintTo(Obstacle o, std::ostream* os) {
    *os << (o == Obstacle::NoFolder ? "no folder" : o == Obstacle::Folder ? "a folder" : "a link");
}

class LockThatCannotBeMade : public testing::TestWithParam<Obstacle> {};

TEST_P(LockThatCannotBeMade, IsUnavailableAndLeavesWhatStandsThere) {
    QTemporaryDir dir, elsewhere;
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    QString folder = dir.path();
    const QString lock = dir.filePath(u".lapimervan.lock"_s);
    const QString target = elsewhere.filePath(u"target"_s);
    switch (GetParam()) {
        case Obstacle::NoFolder:
            folder = dir.filePath(u"missing"_s);
            break;
        case Obstacle::Folder:
            ASSERT_TRUE(QDir().mkdir(lock));
            break;
        case Obstacle::Link: {
            const bool linked =
                platform::test::makeSymbolicLink(target.toStdString(), lock.toStdString());
#ifdef _WIN32
            if (!linked) GTEST_SKIP() << "no symbolic link can be made here";
#endif
            ASSERT_TRUE(linked);
            break;
        }
    }
    platform::SingleCopy copy(folder);
    EXPECT_EQ(copy.take(), State::Unavailable);
    EXPECT_FALSE(copy.holdsLock());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"missing"_s)));
    EXPECT_FALSE(QFileInfo::exists(target)) << "the lock followed the link";
}

INSTANTIATE_TEST_SUITE_P(Obstacles, LockThatCannotBeMade,
                         testing::Values(Obstacle::NoFolder, Obstacle::Folder, Obstacle::Link));

}  // namespace
