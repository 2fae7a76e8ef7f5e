// The whole fetch against servers on the loopback interface: an HTTP server with crafted pages,
// a socket that never answers and a port with no server.
#include "publisher/PageFetch.h"

#include <QStringDecoder>

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

std::string bytes(const QByteArray& b) {
    return b.toStdString();
}

QByteArray shiftJis(const QString& text) {
    QByteArray out;
    // The test pages are written with characters that every Shift-JIS encoder agrees on.
    QStringEncoder enc("Shift_JIS");
    out = enc.encode(text);
    return out;
}

const QString kPageText =
    u"<HTML><BODY>ラピコットメルヴァーンお知らせ：新版のお知らせ<BR>二行目\\~</BODY></HTML>"_s;

// Answers on 127.0.0.1 with an ephemeral port; stopped at the end of each test.
class PageServer {
public:
    PageServer() {
        setUp();
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the listening loop runs, and join() would then wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PageServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    QString url(const char* path) const {
        return u"http://127.0.0.1:%1%2"_s.arg(port_).arg(QLatin1StringView(path));
    }

private:
    void setUp() {
        const QByteArray sjis = shiftJis(kPageText);
        server_.Get("/sjis/lapimervan/", [sjis](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes(sjis), "text/html");
        });
        server_.Get("/utf8/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes(kPageText.toUtf8()), "text/html; charset=UTF-8");
        });
        server_.Get("/marks/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes((u"<BODY>お知らせ???"_s).toUtf8()), "text/html; charset=utf-8");
        });
        server_.Get("/unknown-charset/", [sjis](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes(sjis), "text/html; charset=x-no-such");
        });
        server_.Get("/no-body/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<HTML><HEAD></HEAD>text</HTML>", "text/html");
        });
        server_.Get("/lower-body/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>text</body></html>", "text/html");
        });
        server_.Get("/empty/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "text/html");
        });
        server_.Get("/missing/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<BODY>Not Found</BODY>", "text/html");
        });
        server_.Get("/failing/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<BODY>Internal error</BODY>", "text/html");
        });
        server_.Get("/headers/", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requestHeaders_.clear();
            for (const auto& [k, v] : req.headers) requestHeaders_ += k + ": " + v + "\n";
            requestBody_ = req.body;
            res.set_content("<BODY>", "text/html");
        });
        // Exactly the limit is still a page; one byte more is not, with or without a length.
        server_.Get("/at-limit/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bigBody(publisher::kMaxPageBytes), "text/html");
        });
        server_.Get("/over-limit/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bigBody(publisher::kMaxPageBytes + 1), "text/html");
        });
        server_.Get("/over-limit-chunked/", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/html", [](size_t offset, httplib::DataSink& sink) {
                    const std::string chunk = offset == 0 ? "<BODY>" : std::string(64 * 1024, 'x');
                    sink.write(chunk.data(), chunk.size());
                    if (offset > static_cast<size_t>(publisher::kMaxPageBytes) * 4) sink.done();
                    return true;
                });
        });
        server_.Get("/redirect/", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/sjis/lapimervan/");
        });
        server_.Get(R"(/hop/(\d+)/)", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n == 0)
                res.set_content("<BODY>arrived", "text/html");
            else
                res.set_redirect("/hop/" + std::to_string(n - 1) + "/");
        });
        server_.Get("/to-file/", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        // The answer comes after a pause, or the body stops half-way until the test ends.
        server_.Get("/slow/", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, 900ms, [this] { return released_; });
            res.set_content("<BODY>slow", "text/html");
        });
        server_.Get("/trickles/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/html", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) {
                        sink.write("<BODY>", 6);
                        return true;
                    }
                    std::unique_lock lock(mutex_);
                    cv_.wait_for(lock, 100ms, [this] { return released_; });
                    sink.write("x", 1);
                    if (offset >= 6 + 14) sink.done();
                    return true;
                });
        });
        server_.Get("/stalls/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "text/html",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write("<BODY>", 6);
                                             return true;
                                         }
                                         std::unique_lock lock(mutex_);
                                         cv_.wait_for(lock, 30s, [this] { return released_; });
                                         return false;
                                     });
        });
    }

    static std::string bigBody(qsizetype size) {
        std::string s(static_cast<size_t>(size), 'x');
        s.replace(0, 6, "<BODY>");
        return s;
    }

public:
    std::string requestHeaders() {
        std::lock_guard lock(mutex_);
        return requestHeaders_;
    }
    std::string requestBody() {
        std::lock_guard lock(mutex_);
        return requestBody_;
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::string requestHeaders_, requestBody_;
};

publisher::FetchTimeouts shortTimeouts() {
    return {2000ms, 2000ms, 2000ms, 2000ms};
}

class PageFetch : public testing::Test {
protected:
    void SetUp() override { ASSERT_GT(server_.port(), 0); }

    QString fetch(const char* path, publisher::FetchTimeouts t = shortTimeouts()) {
        yields_ = 0;
        return publisher::FetchPageText(server_.url(path), t, [this] { ++yields_; });
    }

    PageServer server_;
    int yields_ = 0;
};

TEST_F(PageFetch, ShiftJisPageWithoutCharsetIsTheShiftJisDecoding) {
    const QString page = fetch("/sjis/lapimervan/");
    EXPECT_EQ(page, kPageText);
    EXPECT_EQ(yields_, 2);
}

// The client reads it right, but without "???" the Shift-JIS decoding of its bytes wins.
TEST_F(PageFetch, Utf8PageIsStillTheShiftJisDecoding) {
    const QString page = fetch("/utf8/");
    EXPECT_EQ(page, publisher::decodeShiftJis(kPageText.toUtf8()));
    EXPECT_NE(page, kPageText);
}

TEST_F(PageFetch, PageWithThreeQuestionMarksIsTheClientText) {
    EXPECT_EQ(fetch("/marks/"), u"<BODY>お知らせ???"_s);
}

TEST_F(PageFetch, UnknownCharsetFallsBackToShiftJis) {
    EXPECT_EQ(fetch("/unknown-charset/"), kPageText);
}

TEST_F(PageFetch, ErrorStatusWithTheMarkerIsAPage) {
    EXPECT_EQ(fetch("/missing/"), u"<BODY>Not Found</BODY>"_s);
    EXPECT_EQ(fetch("/failing/"), u"<BODY>Internal error</BODY>"_s);
}

TEST_F(PageFetch, PagesWithoutTheMarkerGiveNothing) {
    for (const char* path : {"/no-body/", "/lower-body/", "/empty/", "/no-such-path/"}) {
        EXPECT_EQ(fetch(path), QString()) << path;
        EXPECT_EQ(yields_, 2) << path;
    }
}

TEST_F(PageFetch, PlainGetWithNoBodyAndNoExtraHeaders) {
    ASSERT_EQ(fetch("/headers/"), u"<BODY>"_s);
    const std::string headers = server_.requestHeaders();
    EXPECT_NE(headers.find("Host: 127.0.0.1:"), std::string::npos) << headers;
    for (const char* h :
         {"Accept-Encoding", "Content-Length", "Cookie", "Authorization", "User-Agent", "Expect"})
        EXPECT_EQ(headers.find(h), std::string::npos) << h << " in\n" << headers;
    EXPECT_EQ(server_.requestBody(), "");
}

TEST_F(PageFetch, AnswerUpToTheLimitIsAccepted) {
    const QString page = fetch("/at-limit/");
    EXPECT_EQ(page.size(), publisher::kMaxPageBytes);
    EXPECT_TRUE(page.startsWith(u"<BODY>xx"_s));
}

TEST_F(PageFetch, AnswerOverTheLimitIsAFailedFetch) {
    EXPECT_EQ(fetch("/over-limit/"), QString());
    EXPECT_EQ(fetch("/over-limit-chunked/"), QString());
}

TEST_F(PageFetch, RedirectsAreFollowedAFewTimes) {
    EXPECT_EQ(fetch("/redirect/"), kPageText);
    const std::string within = "/hop/" + std::to_string(publisher::kMaxRedirects) + "/";
    const std::string beyond = "/hop/" + std::to_string(publisher::kMaxRedirects + 1) + "/";
    EXPECT_EQ(fetch(within.c_str()), u"<BODY>arrived"_s);
    EXPECT_EQ(fetch(beyond.c_str()), QString());
}

TEST_F(PageFetch, RedirectToAnotherSchemeIsRefused) {
    EXPECT_EQ(fetch("/to-file/"), QString());
}

TEST(PageFetchRedirects, AnHttpsPageNeverContinuesOverHttp) {
    EXPECT_STREQ(publisher::redirectProtocolsFor(u"https://publisher.example/lapimervan/"_s), "https");
    EXPECT_STREQ(publisher::redirectProtocolsFor(u"HTTPS://publisher.example/lapimervan/"_s), "https");
    EXPECT_STREQ(publisher::redirectProtocolsFor(u"http://publisher.example/lapimervan/"_s),
                 "http,https");
}

TEST_F(PageFetch, HostNameIsResolved) {
    const QString url = u"http://localhost:%1/sjis/lapimervan/"_s.arg(server_.port());
    EXPECT_EQ(publisher::FetchPageText(url, shortTimeouts()), kPageText);
}

// The pause before the answer is a receive wait: the short bounds of the other phases do not
// apply to it.
TEST_F(PageFetch, WaitForTheAnswerIsBoundedByTheReceiveTimeout) {
    EXPECT_EQ(fetch("/slow/", {300ms, 300ms, 300ms, 20000ms}), u"<BODY>slow"_s);
}

// Fifteen bytes, 100 ms apart: longer in all than the receive time-out, but never a pause as long.
TEST_F(PageFetch, ReceiveTimeoutBoundsEachPauseNotTheWholeAnswer) {
    EXPECT_EQ(fetch("/trickles/", {20000ms, 20000ms, 20000ms, 1000ms}),
              u"<BODY>"_s + QString(15, u'x'));
}

TEST_F(PageFetch, BodyThatStopsFlowingTimesOut) {
    EXPECT_EQ(fetch("/stalls/", {20000ms, 20000ms, 20000ms, 300ms}), QString());
    EXPECT_EQ(yields_, 2);
}

TEST(PageFetchAddress, OtherSchemesAreRefused) {
    EXPECT_EQ(publisher::FetchPageText(u"file:///etc/hostname"_s, shortTimeouts()), QString());
    EXPECT_EQ(publisher::FetchPageText(u"ftp://127.0.0.1:1/"_s, shortTimeouts()), QString());
    EXPECT_EQ(publisher::FetchPageText(u"not a url"_s, shortTimeouts()), QString());
}

// A socket on 127.0.0.1 with an ephemeral port; listening (the kernel completes the handshake)
// but never accepting, or closed again so that nothing listens there.
class RawSocket {
public:
    explicit RawSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (listening && ::listen(fd_, 4) != 0) port_ = 0;
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    QString url() const { return u"http://127.0.0.1:%1/lapimervan/"_s.arg(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(PageFetchSilentServer, ServerThatNeverAnswersTimesOut) {
    RawSocket socket(true);
    ASSERT_GT(socket.port(), 0);
    int yields = 0;
    EXPECT_EQ(
        publisher::FetchPageText(socket.url(), {20000ms, 20000ms, 20000ms, 300ms}, [&] { ++yields; }),
        QString());
    EXPECT_EQ(yields, 2);
}

TEST(PageFetchNoServer, PortWithNoServerGivesNothing) {
    RawSocket socket(false);  // bound, so no one else takes the port meanwhile, but not listening
    ASSERT_GT(socket.port(), 0);
    int yields = 0;
    EXPECT_EQ(publisher::FetchPageText(socket.url(), shortTimeouts(), [&] { ++yields; }), QString());
    EXPECT_EQ(yields, 2);
}

}  // namespace
