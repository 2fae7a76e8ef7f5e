// The notice taken from a page, and the log rules, as tables.
#include "publisher/Notice.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Checks how a notice is cut out of a page, added to the log and found there again. Each table row
// reaches its TEST_P body as a parameter, and its name is what a failure prints. The tables share
// no state, but they fit together: a lone CR LF, which extraction can return, is also tried in the
// log search. This marker ends in a full-width colon; the row with an ordinary colon must not
// match.
const QString M = u"ラピコットメルヴァーンお知らせ："_s;

struct NoticeCase {
    const char* name;
    QString page;
    // nullopt is for a page with no marker; a marker with nothing after it expects an empty
    // string.
    std::optional<QString> notice;
    // In these rows the count is 0 without a marker, otherwise 1 plus 1 for each BR form found
    // after it, however often it occurs: plain and spaced self-closing together give 3, three
    // plain ones give 2.
    int yields;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NoticeCase.
void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

// Keeps a missing notice distinct from an empty one and makes CR and LF visible in the failure
// message.
std::string shown(const std::optional<QString>& s) {
    if (!s) return "(no notice)";
    QString t = *s;
    t.replace(u'\r', u"<CR>"_s).replace(u'\n', u"<LF>"_s);
    return t.toStdString();
}

class ExtractNotice : public testing::TestWithParam<NoticeCase> {};

TEST_P(ExtractNotice, TakesTheNotice) {
    const auto& c = GetParam();
    int yields = 0;
    const auto notice = publisher::extractNotice(c.page, [&] { ++yields; });
    EXPECT_EQ(shown(notice), shown(c.notice));
    EXPECT_EQ(yields, c.yields);
}

QString repeated(QChar c, int n) {
    return QString(n, c);
}

// The rows pin down an order: cut to 500 UTF-16 units after the marker, trim ordinary spaces, turn
// the tags into breaks, stop at the first empty line. Because the cut comes first, two leading
// spaces and 499 x leave 498 x. A, two tags and B become A, CR LF, CR LF, B, and the notice ends
// after the first CR LF.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractNotice,
    testing::Values(
        NoticeCase{"noMarker", u"<BODY>Urgency stop：123456-------"_s, std::nullopt, 0},
        NoticeCase{"halfWidthColonIsNoMarker", u"<BODY>ラピコットメルヴァーンお知らせ:A"_s,
                   std::nullopt, 0},
        NoticeCase{"oneLine", u"<BODY>"_s + M + u"新しい版です"_s, u"新しい版です"_s, 1},
        NoticeCase{"markerAtTheEnd", u"<BODY>"_s + M, u""_s, 1},
        NoticeCase{"ordinarySpacesTrimmed", M + u"   A B   "_s, u"A B"_s, 1},
        NoticeCase{"fullWidthSpacesKept", M + u"\u3000A\u3000"_s, u"\u3000A\u3000"_s, 1},
        NoticeCase{"tabsKept", M + u"\tA\t"_s, u"\tA\t"_s, 1},
        NoticeCase{"twoLinesByTag", M + u"A<BR>B"_s, u"A\r\nB"_s, 2},
        NoticeCase{"tagsInAnyCase", M + u"A<br>B<Br />C<bR />D"_s, u"A\r\nB\r\nC\r\nD"_s, 3},
        NoticeCase{"onlyTheSpacedSelfClosingTag", M + u"A<BR />B"_s, u"A\r\nB"_s, 2},
        NoticeCase{"tagWithoutSpaceStays", M + u"A<BR/>B"_s, u"A<BR/>B"_s, 1},
        NoticeCase{"rawLineFeed", M + u"A\nB"_s, u"A\r\nB"_s, 1},
        NoticeCase{"rawCrLf", M + u"A\r\nB"_s, u"A\r\nB"_s, 1},
        NoticeCase{"loneCrStays", M + u"A\rB"_s, u"A\rB"_s, 1},
        NoticeCase{"crBeforeCrLf", M + u"A\r\r\nB"_s, u"A\r\r\nB"_s, 1},
        NoticeCase{"tagThenRawBreakEndsTheNotice", M + u"A<BR>\r\nB<BR>C"_s, u"A\r\n"_s, 2},
        NoticeCase{"twoTagsEndTheNotice", M + u"A<BR><BR>B"_s, u"A\r\n"_s, 2},
        NoticeCase{"mixedTagsEndTheNotice", M + u"A<br />\nB"_s, u"A\r\n"_s, 2},
        NoticeCase{"rawEmptyLine", M + u"A\n\nB"_s, u"A\r\n"_s, 1},
        NoticeCase{"twoLinesThenEmptyLine", M + u"B1<BR>B2<BR><BR>rest"_s, u"B1\r\nB2\r\n"_s, 2},
        NoticeCase{"startsWithAnEmptyLine", M + u"<BR><BR>A"_s, u"\r\n"_s, 2},
        NoticeCase{"trimmedBeforeTheTags", M + u"  <BR>A  "_s, u"\r\nA"_s, 2},
        NoticeCase{"trailingSpaceTrimmedBeforeTheTag", M + u"A<BR> "_s, u"A\r\n"_s, 2},
        NoticeCase{"spaceBetweenBreaksIsNoEmptyLine", M + u"A<BR> <BR>B"_s, u"A\r\n \r\nB"_s, 2},
        NoticeCase{"textBeforeTheMarkerIgnored", u"<BODY>前置き<BR>"_s + M + u"A"_s, u"A"_s, 1},
        NoticeCase{"onlyTheFirstMarker", M + u"A"_s + M + u"B"_s, u"A"_s + M + u"B"_s, 1},
        NoticeCase{"emptyLineBeforeTheSecondMarker", M + u"A<BR><BR>"_s + M + u"B"_s, u"A\r\n"_s,
                   2},
        NoticeCase{"cutAt500Characters", M + repeated(u'x', 600), repeated(u'x', 500), 1},
        NoticeCase{"cutBeforeTheTagsAreReplaced", M + repeated(u'x', 497) + u"<BR>B"_s,
                   repeated(u'x', 497) + u"<BR"_s, 1},
        NoticeCase{"tagsCountInThe500", M + u"A<BR>"_s + repeated(u'x', 495) + u"yz"_s,
                   u"A\r\n"_s + repeated(u'x', 495), 2},
        NoticeCase{"trimmedAfterTheCut", M + repeated(u'x', 498) + u"  y"_s, repeated(u'x', 498),
                   1},
        NoticeCase{"leadingSpacesCountInThe500", M + u"  "_s + repeated(u'x', 499),
                   repeated(u'x', 498), 1},
        // The limit would fall between the two halves of one character: it goes whole.
        NoticeCase{"cutNeverSplitsACharacterOutsideTheBasicPlane",
                   M + repeated(u'x', 499) + u"\U0001F600y"_s, repeated(u'x', 499), 1},
        NoticeCase{"characterOutsideTheBasicPlaneEndingAtTheLimitStays",
                   M + repeated(u'x', 498) + u"\U0001F600y"_s,
                   repeated(u'x', 498) + u"\U0001F600"_s, 1}));

// The table's counting callback runs twice for this same page; here there is none to call.
TEST(ExtractNotice, WorksWithoutAYieldFunction) {
    EXPECT_EQ(shown(publisher::extractNotice(M + u"A<BR>B"_s)), shown(u"A\r\nB"_s));
}

TEST(NoticeLogRules, LogGrowsByNoticeAndCrLf) {
    EXPECT_EQ(publisher::appendNoticeToLog(u""_s, u"A"_s), u"A\r\n"_s);
    // A notice that already ends in CR LF gets another one, so an empty line closes its entry.
    EXPECT_EQ(publisher::appendNoticeToLog(u"A\r\n\r\n"_s, u"B1\r\nB2\r\n"_s),
              u"A\r\n\r\nB1\r\nB2\r\n\r\n"_s);
}

struct LoggedCase {
    const char* name;
    QString log;
    QString notice;
    bool logged;
};

void PrintTo(const LoggedCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeIsLogged : public testing::TestWithParam<LoggedCase> {};

TEST_P(NoticeIsLogged, IsAnExactSubstring) {
    const auto& c = GetParam();
    EXPECT_EQ(publisher::noticeIsLogged(c.log, c.notice), c.logged);
}

// The search ignores entry borders, so a piece from the middle of an entry counts as logged. Case
// and the kind of line break must match exactly. A notice of just CR LF is found in any log that
// has had an entry appended, since each append ends with one.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeIsLogged,
    testing::Values(
        LoggedCase{"emptyLog", u""_s, u"A"_s, false},
        LoggedCase{"wholeEntry", u"A\r\n\r\nB1\r\nB2\r\n\r\n"_s, u"B1\r\nB2\r\n"_s, true},
        LoggedCase{"partOfALongerEntry", u"お知らせの本文\r\n\r\n"_s, u"の本"_s, true},
        LoggedCase{"otherCase", u"Notice\r\n\r\n"_s, u"notice"_s, false},
        LoggedCase{"lineBreaksDiffer", u"B1\r\nB2\r\n\r\n"_s, u"B1\nB2"_s, false},
        LoggedCase{"singleBreakNoticeInAnyWrittenLog", u"A\r\n\r\n"_s, u"\r\n"_s, true}));

}  // namespace
