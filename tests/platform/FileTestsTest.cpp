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
