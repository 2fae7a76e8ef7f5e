#include "platform/SingleCopy.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

QString lockIn(const QTemporaryDir& dir) {
    return dir.filePath(u"lapimervan.lock"_s);
}

// A child process that takes the lock at `path`, reports through a pipe whether another copy
// held it, then waits until it is killed.
class LockHolder {
public:
    explicit LockHolder(const QString& path) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            platform::SingleCopy copy(path);
            const char answer = copy.anotherCopyIsRunning() ? 'y' : 'n';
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

TEST(SingleCopy, FirstCopyTakesTheLockAndTheNextIsRefusedUntilItEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        platform::SingleCopy first(lockIn(dir));
        EXPECT_FALSE(first.anotherCopyIsRunning());
        EXPECT_TRUE(first.holdsLock());
        // Asking again does not make the holder see itself as another copy.
        EXPECT_FALSE(first.anotherCopyIsRunning());

        platform::SingleCopy second(lockIn(dir));
        EXPECT_TRUE(second.anotherCopyIsRunning());
        EXPECT_FALSE(second.holdsLock());
    }
    platform::SingleCopy afterwards(lockIn(dir));
    EXPECT_FALSE(afterwards.anotherCopyIsRunning());
}

TEST(SingleCopy, LockOfAKilledProcessDoesNotBlock) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LockHolder holder(lockIn(dir));
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.answer(), 'n');

    platform::SingleCopy whileAlive(lockIn(dir));
    EXPECT_TRUE(whileAlive.anotherCopyIsRunning());

    holder.kill();
    // The killed copy left its lock file behind.
    ASSERT_TRUE(QFileInfo::exists(lockIn(dir)));

    platform::SingleCopy next(lockIn(dir));
    EXPECT_FALSE(next.anotherCopyIsRunning());
    EXPECT_TRUE(next.holdsLock());
}

TEST(SingleCopy, LockLivesInTheUsersRuntimeFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    const QString path = platform::SingleCopy::defaultLockPath();
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(path, lockIn(dir));
}

TEST(SingleCopy, LockThatCannotBeMadeLetsTheStartGoOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::SingleCopy copy(dir.filePath(u"missing/lapimervan.lock"_s));
    EXPECT_FALSE(copy.anotherCopyIsRunning());
    EXPECT_FALSE(copy.holdsLock());
}

}  // namespace
