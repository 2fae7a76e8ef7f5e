// The bundled demo publisher's page, as the default build reads it from the demo server.
#include "publisher/Notice.h"
#include "publisher/PageFetch.h"
#include "publisher/PublisherConfig.h"
#include "publisher/RemoteStop.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A page that cannot be opened comes back as an empty array, which the test's first assertion
// turns into a failure.
QByteArray demoPageBytes() {
    QFile f(QStringLiteral(LAPIMERVAN_DEMO_PAGE));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DemoPage, IsAShiftJisVendorPageWithATwoLineNoticeAndNoStop) {
    const QByteArray bytes = demoPageBytes();
    ASSERT_FALSE(bytes.isEmpty());
    // Served without a charset, as Python's server does.
    const QString page =
        publisher::chooseText(publisher::decodeClientText(bytes, "text/html"), bytes);
    ASSERT_TRUE(publisher::isVendorPage(page));
    // U+FFFD would show that the bytes were decoded in the wrong character set.
    EXPECT_FALSE(page.contains(QChar(0xFFFD)));
    EXPECT_FALSE(page.contains(publisher::kStopMarker, Qt::CaseInsensitive));
    EXPECT_FALSE(publisher::remoteStopFires(page, publisher::stopCode()));

    const auto notice = publisher::extractNotice(page);
    ASSERT_TRUE(notice);
    const QStringList lines = notice->split(u"\r\n"_s);
    // Two lines each closed by CR LF split into three pieces, the last one empty; a notice without
    // its final CR LF would give only two.
    ASSERT_EQ(lines.size(), 3) << notice->toStdString();
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_FALSE(notice->contains(u'<'));
}

}  // namespace
