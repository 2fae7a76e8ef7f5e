// The command's tests run as the command does: its files under its own hidden names. Process
// tests need an application object for QProcess.
#include "platform/Files.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    platform::setHiddenNamePrefix(".lapimervan-cli-");
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
