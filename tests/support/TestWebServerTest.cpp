// The tests' web server itself: what the fetch and start-up tests rely on when they pass, and
// stopping that never hangs (a hang runs into the test's time-out).
#include "support/TestWebServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Each call makes its own client and connection. The time-outs turn a server that does not answer
// into an empty result instead of a hang.
httplib::Result get(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10s);
    client.set_read_timeout(60s);
    return client.Get(path);
}

TEST(TestWebServer, ServesRoutesThatChangeAndCountsEveryRequest) {
    support::TestWebServer server;
    ASSERT_TRUE(server.listening());
    // The charset is an invented one, to show that the type goes out exactly as given.
    server.setPage("/page/", {"one", "text/plain; charset=x-test"});
    const auto first = get(server.port(), "/page/");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "one");
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain; charset=x-test");

    // Setting the same path again replaces the page, and the status comes from the page too.
    server.setPage("/page/", {"two", "text/html", 500});
    const auto second = get(server.port(), "/page/");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 500);
    EXPECT_EQ(second->body, "two");

    const auto unknown = get(server.port(), "/elsewhere/");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, "");

    // Two requests for the page and one for the unknown path; the constructor's own request is not
    // among them.
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.lastRequest().path, "/elsewhere/");
    EXPECT_NE(server.lastRequest().headers.find("Host: 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(server.url("/a/"), u"http://127.0.0.1:%1/a/"_s.arg(server.port()));
}

// Two servers on one port would share its requests: the second must see the port as taken.
TEST(TestWebServer, ChosenPortThatIsTakenIsNotShared) {
    support::TestWebServer first;
    ASSERT_TRUE(first.listening());
    support::TestWebServer second(first.port());
    EXPECT_FALSE(second.listening());
}

TEST(TestWebServer, ChosenFreePortIsServed) {
    int port = 0;
    {
        // Leaving the scope releases the port, which was free a moment ago. Another program may
        // take it before the server binds, hence the skip below.
        const support::PortWithoutServer free;
        port = free.port();
    }
    ASSERT_GT(port, 0);
    support::TestWebServer server(port);
    if (!server.listening()) GTEST_SKIP() << "port " << port << " was taken meanwhile";
    EXPECT_EQ(server.port(), port);
    server.setPage("/", {"<BODY>"});
    const auto answer = get(port, "/");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "<BODY>");
}

TEST(TestWebServer, StopsRightAfterStart) {
    // A stop that races the start of the accepting loop depends on timing, so one round could miss
    // it.
    for (int i = 0; i < 50; ++i) {
        support::TestWebServer server;
        ASSERT_TRUE(server.listening());
    }
}

// Held and trickling answers end at once when the server stops, and the stop returns.
TEST(TestWebServer, StopsWhileAnswersAreHeldOrTrickling) {
    // Held by pointer so that the test can destroy the server while the clients are still waiting.
    auto server = std::make_unique<support::TestWebServer>();
    ASSERT_TRUE(server->listening());
    const int port = server->port();
    // With pauses of an hour, the 100 bytes would take 100 hours: the test can end in time only if
    // the stop cuts the waits short.
    server->setTricklingPage("/trickles/", "<BODY>", QByteArray(100, 'x'), 1h);
    server->setDelayedPage("/slow/", {"<BODY>slow"}, 1h);
    server->setSilent("/silent/");
    server->setStallingPage("/stalls/", "<BODY>", 1000);

    std::promise<void> headArrived;
    std::string trickled;
    std::jthread trickling([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60s);
        bool first = true;
        client.Get("/trickles/", [&](const char* data, size_t length) {
            trickled.append(data, length);
            // A promise can be set only once and throws the second time, so later pieces must not
            // reach this.
            if (first) headArrived.set_value();
            first = false;
            return true;
        });
    });
    // Written by the client threads and read only after they are joined.
    std::optional<httplib::Result> slow, silent, stalls;
    std::jthread slowClient([&] { slow.emplace(get(port, "/slow/")); });
    std::jthread silentClient([&] { silent.emplace(get(port, "/silent/")); });
    std::jthread stallsClient([&] { stalls.emplace(get(port, "/stalls/")); });
    // Both waits are needed: a request is counted before its handler runs, so the count alone
    // would not prove that the trickling answer has begun.
    headArrived.get_future().wait();
    ASSERT_TRUE(server->waitForRequests(4, 60s));

    server.reset();
    trickling.join();
    slowClient.join();
    silentClient.join();
    stallsClient.join();
    EXPECT_EQ(trickled.substr(0, 6), "<BODY>");  // the rest without pauses, or cut short
    // The outer value says that the thread stored a result, the inner one that the result holds a
    // response.
    ASSERT_TRUE(slow && *slow);
    // Complete, because the stop shortens the pause and not the page.
    EXPECT_EQ(slow->value().body, "<BODY>slow");
    ASSERT_TRUE(silent && stalls);
    EXPECT_TRUE(*silent);   // answered, emptily, once the server stops
    EXPECT_FALSE(*stalls);  // the connection is dropped before the announced length
}

TEST(PortWithoutServer, ConnectingIsRefused) {
    const support::PortWithoutServer port;
    ASSERT_GT(port.port(), 0);
    const auto answer = get(port.port(), "/");
    ASSERT_FALSE(answer);
    // A connection error, not a read time-out: the attempt fails at connecting, before any request
    // is sent.
    EXPECT_EQ(answer.error(), httplib::Error::Connection);
}

}  // namespace
