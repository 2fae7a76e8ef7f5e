/*
 * Checks the file tests of the platform layer against real entries in a temporary folder: what
 * counts as a regular file, how large it is, and where the user may write. The first two tests
 * name their folder after the process id, so that runs side by side do not meet, and remove it at
 * the end. The third lets QTemporaryDir do so and passes its names through fileName, the way from
 * a QString to the checks.
 */
#include "platform/FileNames.h"
#include "platform/FileTests.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(FileTests, OnlyRegularFilesAreSeen) {
    const fs::path dir =
        fs::temp_directory_path() / ("lapimervan-ft-" + std::to_string(::getpid()));
    // The folder carries a file's suffix, so its name alone cannot give the right answer.
    fs::create_directories(dir / "folder.txt");
    // The unnamed stream is destroyed at the end of the statement, which writes its bytes out
    // before the size is asked for.
    std::ofstream(dir / "three.txt") << "abc";
    std::ofstream(dir / "empty.txt");
    EXPECT_EQ(platform::regularFileSize((dir / "three.txt").string()), 3u);
    EXPECT_EQ(platform::regularFileSize((dir / "empty.txt").string()), 0u);
#ifndef _WIN32  // symbolic links need a privilege there
    fs::create_symlink(dir / "three.txt", dir / "link.txt");
    EXPECT_EQ(platform::regularFileSize((dir / "link.txt").string()), 3u);
#endif
    EXPECT_FALSE(platform::isRegularFile((dir / "folder.txt").string()));
    EXPECT_FALSE(platform::isRegularFile((dir / "missing.txt").string()));
    EXPECT_FALSE(platform::isRegularFile(""));
    fs::remove_all(dir);
}

TEST(FileTests, AnExistingFolderOfOursMayBeWrittenNothingElse) {
    const fs::path dir =
        fs::temp_directory_path() / ("lapimervan-ft-write-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "file.txt") << "abc";
    EXPECT_TRUE(platform::userMayWrite(dir.string()));
    // A file is refused even though this user has just written it: the question is about folders
    // only.
    EXPECT_FALSE(platform::userMayWrite((dir / "file.txt").string()));
    EXPECT_FALSE(platform::userMayWrite((dir / "missing").string()));
    EXPECT_FALSE(platform::userMayWrite(""));
    fs::remove_all(dir);
}

// A Japanese folder and file name reach the file whatever the system's code page (on Windows the
// platform names are UTF-8, never the ANSI code page's bytes).
TEST(FileTests, JapaneseNamesAreSeen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QString::fromUtf8("重複チェック"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QString::fromUtf8("/結果ファイル.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("abcd"), 4);
    // QFile buffers what it writes; without the close the size could still be 0.
    file.close();
    EXPECT_EQ(platform::regularFileSize(platform::fileName(path)), 4u);
    EXPECT_FALSE(platform::isRegularFile(platform::fileName(folder)));
    EXPECT_EQ(platform::fromFileName(platform::fileName(path)), path);
}
