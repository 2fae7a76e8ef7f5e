// The whole fetch against servers on the loopback interface: an HTTP server with crafted pages,
// one that never answers and a port with no server.
#include "platform/TextEncoding.h"
#include "publisher/PageFetch.h"
#include "support/TestWebServer.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray shiftJis(const QString& text) {
    QByteArray out;
    // The test pages are written with characters that every Shift-JIS encoder agrees on.
    QStringEncoder enc("Shift_JIS");
    // A Qt without ICU (the Windows build) knows no Shift-JIS: code page 932 then.
    if (!enc.isValid()) return platform::TextEncoding("CP932").encode(text);
    out = enc.encode(text);
    return out;
}

const QString kPageText =
    u"<HTML><BODY>ラピコットメルヴァーンお知らせ：新版のお知らせ<BR>二行目\\~</BODY></HTML>"_s;

QByteArray bigBody(qsizetype size) {
    QByteArray body(size, 'x');
    body.replace(0, 6, "<BODY>");
    return body;
}

// The crafted pages, on 127.0.0.1 with an ephemeral port; stopped at the end of each test.
void servePages(support::TestWebServer& server) {
    const QByteArray sjis = shiftJis(kPageText);
    server.setPage("/sjis/lapimervan/", {sjis});
    server.setPage("/utf8/", {kPageText.toUtf8(), "text/html; charset=UTF-8"});
    server.setPage("/marks/", {(u"<BODY>お知らせ???"_s).toUtf8(), "text/html; charset=utf-8"});
    server.setPage("/unknown-charset/", {sjis, "text/html; charset=x-no-such"});
    server.setPage("/no-body/", {"<HTML><HEAD></HEAD>text</HTML>"});
    server.setPage("/lower-body/", {"<html><body>text</body></html>"});
    server.setPage("/empty/", {""});
    server.setPage("/missing/", {"<BODY>Not Found</BODY>", "text/html", 404});
    server.setPage("/failing/", {"<BODY>Internal error</BODY>", "text/html", 500});
    server.setPage("/headers/", {"<BODY>"});
    // Exactly the limit is still a page; one byte more is not, with or without a length.
    server.setPage("/at-limit/", {bigBody(publisher::kMaxPageBytes)});
    server.setPage("/over-limit/", {bigBody(publisher::kMaxPageBytes + 1)});
    server.setChunkedPage("/over-limit-chunked/", "<BODY>", publisher::kMaxPageBytes * 4);
    server.setRedirect("/redirect/", "/sjis/lapimervan/");
    // /hop/N/ sends on to /hop/N-1/; /hop/0/ is the page.
    server.setPage("/hop/0/", {"<BODY>arrived"});
    for (long n = 1; n <= publisher::kMaxRedirects + 1; ++n)
        server.setRedirect("/hop/" + std::to_string(n) + "/",
                           "/hop/" + std::to_string(n - 1) + "/");
    server.setRedirect("/to-file/", "file:///etc/hostname");
    // The answer comes after a pause, or the body stops half-way until the test ends.
    server.setDelayedPage("/slow/", {"<BODY>slow"}, 900ms);
    server.setTricklingPage("/trickles/", "<BODY>", QByteArray(15, 'x'), 100ms);
    server.setStallingPage("/stalls/", "<BODY>", 1000);
    // One byte every 50 ms for 10 s: never a long pause, but no end either.
    server.setTricklingPage("/drips/", "<HTML><BODY>", QByteArray(200, 'x'), 50ms);
}

publisher::FetchTimeouts shortTimeouts() {
    return {2000ms, 2000ms, 2000ms, 2000ms};
}

class PageFetch : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        servePages(server_);
    }

    QString fetch(const char* path, publisher::FetchTimeouts t = shortTimeouts()) {
        yields_ = 0;
        return publisher::FetchPageText(server_.url(path), t, [this] { ++yields_; });
    }

    support::TestWebServer server_;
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
    const support::ReceivedRequest request = server_.lastRequest();
    EXPECT_EQ(request.path, "/headers/");
    const std::string& headers = request.headers;
    EXPECT_NE(headers.find("Host: 127.0.0.1:"), std::string::npos) << headers;
    for (const char* h :
         {"Accept-Encoding", "Content-Length", "Cookie", "Authorization", "User-Agent", "Expect"})
        EXPECT_EQ(headers.find(h), std::string::npos) << h << " in\n" << headers;
    EXPECT_EQ(request.body, "");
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
    EXPECT_STREQ(publisher::redirectProtocolsFor(u"https://publisher.example/lapimervan/"_s),
                 "https");
    EXPECT_STREQ(publisher::redirectProtocolsFor(u"HTTPS://publisher.example/lapimervan/"_s),
                 "https");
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

TEST_F(PageFetch, DripFedBodyEndsAtTheWholeDeadline) {
    const publisher::FetchTimeouts t{100ms, 100ms, 100ms, 200ms};
    EXPECT_EQ(publisher::wholeFetchDeadline(t), 500ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch("/drips/", t), QString());
    // Long before the server would have finished (10 s); it was cut at the whole deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(yields_, 2);
}

TEST_F(PageFetch, WhileTheAnswerIsAwaitedTheCallerServesItsEvents) {
    int served = 0;
    EXPECT_EQ(publisher::FetchPageText(server_.url("/slow/"), {300ms, 300ms, 300ms, 20000ms}, {},
                                       [&] { return ++served > 0; }),
              u"<BODY>slow"_s);
    // 900 ms of waiting, served every 25 ms.
    EXPECT_GE(served, 5);
}

TEST_F(PageFetch, ACallerThatStopsServingAbandonsTheFetch) {
    int served = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        publisher::FetchPageText(server_.url("/stalls/"), {20000ms, 20000ms, 20000ms, 20000ms}, {},
                                 [&] { return ++served < 3; }),
        QString());
    EXPECT_EQ(served, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(PageFetchAddress, OtherSchemesAreRefused) {
    EXPECT_EQ(publisher::FetchPageText(u"file:///etc/hostname"_s, shortTimeouts()), QString());
    EXPECT_EQ(publisher::FetchPageText(u"ftp://127.0.0.1:1/"_s, shortTimeouts()), QString());
    EXPECT_EQ(publisher::FetchPageText(u"not a url"_s, shortTimeouts()), QString());
}

TEST(PageFetchSilentServer, ServerThatNeverAnswersTimesOut) {
    support::TestWebServer server;
    ASSERT_TRUE(server.listening());
    server.setSilent("/lapimervan/");
    int yields = 0;
    EXPECT_EQ(publisher::FetchPageText(server.url("/lapimervan/"),
                                       {20000ms, 20000ms, 20000ms, 300ms}, [&] { ++yields; }),
              QString());
    EXPECT_EQ(yields, 2);
}

TEST(PageFetchNoServer, PortWithNoServerGivesNothing) {
    support::PortWithoutServer port;
    ASSERT_GT(port.port(), 0);
    int yields = 0;
    EXPECT_EQ(
        publisher::FetchPageText(port.url("/lapimervan/"), shortTimeouts(), [&] { ++yields; }),
        QString());
    EXPECT_EQ(yields, 2);
}

}  // namespace
