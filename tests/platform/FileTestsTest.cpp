#include "platform/FileTests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(FileTests, OnlyRegularFilesAreSeen) {
    const fs::path dir =
        fs::temp_directory_path() / ("lapimervan-ft-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.txt");
    std::ofstream(dir / "three.txt") << "abc";
    std::ofstream(dir / "empty.txt");
    fs::create_symlink(dir / "three.txt", dir / "link.txt");

    EXPECT_EQ(platform::regularFileSize((dir / "three.txt").string()), 3u);
    EXPECT_EQ(platform::regularFileSize((dir / "empty.txt").string()), 0u);
    EXPECT_EQ(platform::regularFileSize((dir / "link.txt").string()), 3u);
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
    EXPECT_FALSE(platform::userMayWrite((dir / "file.txt").string()));
    EXPECT_FALSE(platform::userMayWrite((dir / "missing").string()));
    EXPECT_FALSE(platform::userMayWrite(""));
    fs::remove_all(dir);
}
