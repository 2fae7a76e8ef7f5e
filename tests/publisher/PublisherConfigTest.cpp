// The configuration unit. Built twice: against the deployment's own settings, and from the same
// template with settings full of characters that are special to CMake or C++.
#include "publisher/PublisherConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

#ifdef LAPIMERVAN_TRICKY_SETTINGS

TEST(PublisherConfig, SpecialCharactersReachTheProgramUnchanged) {
    EXPECT_EQ(publisher::stopCode(), uR"([\";]$@)"_s);
    EXPECT_EQ(publisher::publisherScheme(), u"https"_s);
    EXPECT_EQ(publisher::publisherHost(), u"[::1]:8631"_s);
    EXPECT_EQ(publisher::publisherPageUrl(), u"https://[::1]:8631/lapimervan/"_s);
}

#else

TEST(PublisherConfig, PageAddressIsSchemeHostAndTheFixedPath) {
    EXPECT_TRUE(publisher::publisherScheme() == u"http"_s ||
                publisher::publisherScheme() == u"https"_s);
    EXPECT_FALSE(publisher::publisherHost().isEmpty());
    EXPECT_EQ(publisher::publisherPageUrl(), publisher::publisherScheme() + u"://"_s +
                                                 publisher::publisherHost() + u"/lapimervan/"_s);
}

TEST(PublisherConfig, StopCodeIsSevenAsciiPunctuationCharacters) {
    const QString code = publisher::stopCode();
    ASSERT_EQ(code.size(), 7);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](QChar c) {
        return c.unicode() < 0x80 && c.isPrint() && (c.isPunct() || c.isSymbol());
    })) << code.toStdString();
}

#endif

}  // namespace
