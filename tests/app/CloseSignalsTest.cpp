// SIGTERM, SIGHUP and SIGINT reach the window thread as close requests.
#include "app/CloseSignals.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace app {
namespace {

class CloseSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(CloseSignalsTest, ASignalBecomesOneRequestInTheEventLoop) {
    int requests = 0;
    {
        CloseSignals closeSignals([&] { ++requests; });
        ASSERT_TRUE(closeSignals.signalsInstalled());
        ASSERT_EQ(::raise(GetParam()), 0);
        // Only the event loop calls the request, never the signal handler itself.
        EXPECT_EQ(requests, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return requests > 0; }));
        EXPECT_EQ(requests, 1);
    }
    // Afterwards the previous handling is back.
    struct sigaction current {};
    ASSERT_EQ(::sigaction(GetParam(), nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignalsTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGHUP ? "SIGHUP"
                                                                       : "SIGINT");
                         });

}  // namespace
}  // namespace app
