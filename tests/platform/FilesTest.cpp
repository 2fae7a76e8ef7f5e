// The file layer's hidden and unnamed files: the names a set of hidden names removes at once,
// while their files stay usable, and at the end of the process; work files that leave nothing.
#include "platform/Files.h"
#include "platform/HiddenNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

namespace {

std::string folderOf(const QTemporaryDir& dir) {
    return QFile::encodeName(dir.path()).toStdString() + "/";
}

QStringList namesIn(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

TEST(HiddenNames, RemovedAtOnceWhileTheFilesStayUsableAndNoneIsMadeAfter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    platform::FileSystem& files = platform::systemFiles();
    const auto names = platform::HiddenNames::make();
    auto first = files.createHidden(folderOf(dir), platform::FileRole::Result, names);
    auto second = files.createHidden(folderOf(dir), platform::FileRole::WorkingCopy, names);
    first->writeAt("abc", 3, 0);
    ASSERT_EQ(namesIn(dir).size(), 2);
    for (const QString& name : namesIn(dir))
        EXPECT_TRUE(platform::isHiddenFileName(name.toStdString())) << name.toStdString();

    names->removeAll();
#ifdef _WIN32
    // Where the system keeps a removed name until the file's last handle closes (wine, FAT).
    if (!namesIn(dir).isEmpty()) GTEST_SKIP() << "removed names of open files stay here";
#endif
    EXPECT_TRUE(namesIn(dir).isEmpty());
    char back[3] = {};
    EXPECT_EQ(first->readAt(back, 3, 0), 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    // A file of the set made afterwards is never made, and a name that went cannot be linked.
    EXPECT_THROW(files.createHidden(folderOf(dir), platform::FileRole::Result, names),
                 platform::FileError);
    EXPECT_EQ(second->linkTo(folderOf(dir) + "kept.txt"), platform::LinkResult::Failed);
    EXPECT_TRUE(namesIn(dir).isEmpty());
}

TEST(HiddenNames, AFileGivenItsNameLeavesTheSet) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto names = platform::HiddenNames::make();
    auto file =
        platform::systemFiles().createHidden(folderOf(dir), platform::FileRole::Result, names);
    file->writeAt("x", 1, 0);
    ASSERT_EQ(file->linkTo(folderOf(dir) + "DataFile1.txt"), platform::LinkResult::Linked);
    names->removeAll();
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("DataFile1.txt")});
}

TEST(Files, AnUnnamedWorkFileLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        auto work = platform::systemFiles().createUnnamed(folderOf(dir), platform::FileRole::Part);
        work->writeAt("part", 4, 0);
#ifndef _WIN32
        // Windows names a work file that is deleted on close until then.
        EXPECT_TRUE(namesIn(dir).isEmpty());
#endif
        char back[4];
        EXPECT_EQ(work->readAt(back, 4, 0), 4u);
    }
    EXPECT_TRUE(namesIn(dir).isEmpty());
}

#ifndef _WIN32
// The end of the process removes the names of every set, of files still open.
TEST(HiddenNames, TheEndOfTheProcessRemovesEverySetsNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto one = platform::HiddenNames::make();
        const auto other = platform::HiddenNames::make();
        auto a =
            platform::systemFiles().createHidden(folderOf(dir), platform::FileRole::Result, one);
        auto b =
            platform::systemFiles().createHidden(folderOf(dir), platform::FileRole::Result, other);
        if (namesIn(dir).size() != 2) ::_exit(2);
        platform::removeEveryHiddenName();
        // Nothing more is made once the process is ending.
        try {
            platform::systemFiles().createHidden(folderOf(dir), platform::FileRole::Result, one);
            ::_exit(3);
        } catch (const platform::FileError&) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(namesIn(dir).isEmpty()) << namesIn(dir).join(u' ').toStdString();
}
#endif

}  // namespace
