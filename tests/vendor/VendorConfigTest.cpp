// The configuration unit. Built twice: against the deployment's own settings, and from the same
// template with settings full of characters that are special to CMake or C++.
#include "vendor/VendorConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

#ifdef LAPIMERVAN_TRICKY_SETTINGS

TEST(VendorConfig, SpecialCharactersReachTheProgramUnchanged) {
    EXPECT_EQ(vendor::stopCode(), uR"([\";]$@)"_s);
    EXPECT_EQ(vendor::vendorScheme(), u"https"_s);
    EXPECT_EQ(vendor::vendorHost(), u"[::1]:8631"_s);
    EXPECT_EQ(vendor::vendorPageUrl(), u"https://[::1]:8631/lapimervan/"_s);
}

#else

TEST(VendorConfig, PageAddressIsSchemeHostAndTheFixedPath) {
    EXPECT_TRUE(vendor::vendorScheme() == u"http"_s || vendor::vendorScheme() == u"https"_s);
    EXPECT_FALSE(vendor::vendorHost().isEmpty());
    EXPECT_EQ(vendor::vendorPageUrl(),
              vendor::vendorScheme() + u"://"_s + vendor::vendorHost() + u"/lapimervan/"_s);
}

TEST(VendorConfig, StopCodeIsSevenAsciiPunctuationCharacters) {
    const QString code = vendor::stopCode();
    ASSERT_EQ(code.size(), 7);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](QChar c) {
        return c.unicode() < 0x80 && c.isPrint() && (c.isPunct() || c.isSymbol());
    })) << code.toStdString();
}

#endif

}  // namespace
