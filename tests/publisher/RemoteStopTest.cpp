// The remote stop test as a table of pages.
#include "publisher/RemoteStop.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Each row gives a page, a stop code and the verdict expected of remoteStopFires, and a single
// parameterised test runs them all. Together the rows fix the rule: the page must hold the marker
// "Urgency stop：" exactly, six characters of any kind follow, and the next seven, less trailing
// spaces, must equal the code.
struct StopCase {
    const char* name;
    QString page;
    // May be shorter than seven characters: it can still match when the page ends early or spaces
    // are trimmed.
    QString stopCode;
    bool fires;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase; otherwise a failure prints the row as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoteStop : public testing::TestWithParam<StopCase> {};

TEST_P(RemoteStop, Fires) {
    const auto& c = GetParam();
    EXPECT_EQ(publisher::remoteStopFires(c.page, c.stopCode), c.fires);
}

const QString kCode = u"#!$%&*?"_s;

// In "<BODY>Urgency stop：123456#!$%&*?" the marker starts at index 6 and is 13 long, so the filler
// is 19 to 24 and the code 25 to 31. With one digit more, the seven characters compared are
// "7#!$%&*", which differ.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoteStop,
    testing::Values(
        StopCase{"noMarkers", u"<BODY>nothing here"_s, kCode, false},
        StopCase{"markerSixCharactersThenTheCode", u"<BODY>Urgency stop：123456#!$%&*?"_s, kCode,
                 true},
        StopCase{"markerAtTheStart", u"Urgency stop：      #!$%&*?<br>"_s, kCode, true},
        StopCase{"markerThenMarkupThenTheCode", u"<BODY><p>Urgency stop：<b>  </b>#!$%&*?</p>"_s,
                 kCode, false},
        StopCase{"sixCharactersMayBeAnything", u"Urgency stop：<br />#!$%&*?"_s, kCode, true},
        StopCase{"anotherCode", u"<BODY>Urgency stop：123456#!$%&*!"_s, kCode, false},
        StopCase{"codeOneCharacterLate", u"<BODY>Urgency stop：1234567#!$%&*?"_s, kCode, false},
        StopCase{"codeOneCharacterEarly", u"<BODY>Urgency stop：12345#!$%&*?"_s, kCode, false},
        StopCase{"codeFollowedByMoreText", u"Urgency stop：123456#!$%&*?xyz"_s, kCode, true},
        StopCase{"onlyMarkerInCapitals", u"<BODY>URGENCY STOP：123456#!$%&*?"_s, kCode, false},
        StopCase{"halfWidthColonIsNoMarker", u"<BODY>Urgency stop:123456#!$%&*?"_s, kCode, false},
        // The place comes from the first case-insensitive match, the presence from the exact one.
        StopCase{"caseVariantBeforeTheMarkerCarriesTheCode",
                 u"urgency STOP：123456#!$%&*? Urgency stop：123456-------"_s, kCode, true},
        StopCase{"caseVariantBeforeTheMarkerCarriesAnotherCode",
                 u"URGENCY STOP：123456------- Urgency stop：123456#!$%&*?"_s, kCode, false},
        StopCase{"pageEndsInsideTheCode", u"<BODY>Urgency stop：123456#!$%&*"_s, kCode, false},
        StopCase{"pageEndsBeforeTheCode", u"<BODY>Urgency stop：1234"_s, kCode, false},
        StopCase{"shortTailEqualsAShortCode", u"Urgency stop：123456#!$"_s, u"#!$"_s, true},
        StopCase{"trailingSpacesRemoved", u"Urgency stop：123456#!$%&*  x"_s, u"#!$%&*"_s, true},
        StopCase{"leadingSpaceKept", u"Urgency stop：123456 #!$%&*?"_s, u"#!$%&*"_s, false},
        StopCase{"tabIsNoSpace", u"Urgency stop：123456#!$%&*\t"_s, u"#!$%&*"_s, false},
        StopCase{"comparedCaseSensitively", u"Urgency stop：123456abcdefg"_s, u"ABCDEFG"_s, false},
        StopCase{"wideCharactersBeforeTheMarker",
                 u"お知らせ：あいうUrgency stop：一二三四五六#!$%&*?"_s, kCode, true}));

}  // namespace
