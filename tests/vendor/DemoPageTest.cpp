// The bundled demo vendor page, as the default build reads it from the demo server.
#include "vendor/Notice.h"
#include "vendor/PageFetch.h"
#include "vendor/RemoteStop.h"
#include "vendor/VendorConfig.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray demoPageBytes() {
    QFile f(QStringLiteral(LAPIMERVAN_DEMO_PAGE));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DemoPage, IsAShiftJisVendorPageWithATwoLineNoticeAndNoStop) {
    const QByteArray bytes = demoPageBytes();
    ASSERT_FALSE(bytes.isEmpty());
    // Served without a charset, as Python's server does.
    const QString page = vendor::chooseText(vendor::decodeClientText(bytes, "text/html"), bytes);
    ASSERT_TRUE(vendor::isVendorPage(page));
    EXPECT_FALSE(page.contains(QChar(0xFFFD)));
    EXPECT_FALSE(page.contains(vendor::kStopMarker, Qt::CaseInsensitive));
    EXPECT_FALSE(vendor::remoteStopFires(page, vendor::stopCode()));

    const auto notice = vendor::extractNotice(page);
    ASSERT_TRUE(notice);
    const QStringList lines = notice->split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 3) << notice->toStdString();
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_FALSE(notice->contains(u'<'));
}

}  // namespace
