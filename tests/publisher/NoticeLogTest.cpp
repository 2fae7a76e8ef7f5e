// Reading and writing the notice log file.
#include "dedup/ScriptedFiles.h"
#include "platform/Files.h"
#include "platform/SymbolicLink.h"
#include "platform/TextEncoding.h"
#include "publisher/Notice.h"
#include "publisher/NoticeLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <ostream>
#include <string>

using namespace Qt::StringLiterals;
using Status = publisher::NoticeLogRead::Status;

namespace {

// Gives each test a fresh folder and the log's path in it. The log itself is not made, so a test
// that needs one writes it first. Listing the folder afterwards shows whether a write left a
// temporary file beside the log.
class NoticeLog : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(u"InfoLog.txt"_s); }

    static void writeBytes(const QString& path, const QByteArray& bytes) {
        // Opening for writing only also empties an existing file. A failed assertion here leaves
        // just this helper, not the test that called it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString& path) {
        QFile f(path);
        // The marker text keeps a file that cannot be opened apart from an empty one in a failed
        // comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }

    QStringList folderEntries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir_;
};

TEST_F(NoticeLog, NoFileIsAbsent) {
    int yields = 0;
    const auto r = publisher::ReadNoticeLog(path(), [&] { ++yields; });
    EXPECT_EQ(r.status, Status::Absent);
    EXPECT_TRUE(r.text.isEmpty());
    EXPECT_EQ(yields, 0);
}

#ifdef _WIN32
// A log that a Japanese Windows wrote holds code page 932's bytes, and a Western one 1252's; both
// are read and written in the ANSI code page (the tests run under both).
TEST_F(NoticeLog, IsInTheAnsiCodePage) {
    QByteArray bytes;
    QString text;
    switch (GetACP()) {
        case 932:
            bytes = "\x82\xA8\x92\x6D\x82\xE7\x82\xB9\r\n\r\n";
            text = u"お知らせ\r\n\r\n"_s;
            break;
        case 1252:
            bytes = "Caf\xE9 \x80\r\n\r\n";
            text = u"Café €\r\n\r\n"_s;
            break;
        default:
            GTEST_SKIP() << "code page " << GetACP();
    }
    writeBytes(path(), bytes);
    const auto r = publisher::ReadNoticeLog(path());
    EXPECT_EQ(r.status, Status::Read);
    EXPECT_EQ(r.text, text);
    // Chopping four characters takes off both CR LF pairs, which are four bytes in either code
    // page. The write puts the old bytes first, then the encoded text and one CR LF, which is the
    // sum expected below.
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), r.bytes, text.chopped(4)));
    EXPECT_EQ(readBytes(path()), bytes + bytes.chopped(4) + "\r\n");
}
#endif

TEST_F(NoticeLog, FolderOfThatNameIsNoOrdinaryFile) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"InfoLog.txt"_s));
    // A folder is reported like a missing log, not as a failed read.
    EXPECT_EQ(publisher::ReadNoticeLog(path()).status, Status::Absent);
}

TEST_F(NoticeLog, EmptyFileIsReadEmptyWithoutOpening) {
    writeBytes(path(), {});
    int yields = 0;
    const auto r = publisher::ReadNoticeLog(path(), [&] { ++yields; });
    EXPECT_EQ(r.status, Status::Read);
    EXPECT_TRUE(r.text.isEmpty());
    // A log with content yields twice, once after the opening and once after the close, so a count
    // of 0 shows that the file was not opened.
    EXPECT_EQ(yields, 0);
}

TEST_F(NoticeLog, ReadsTheWholeFileInTheSystemEncodingYieldingTwice) {
    const QString log = u"お知らせA\r\n\r\nB1\r\nB2\r\n\r\n"_s;
    const QByteArray bytes = platform::TextEncoding::system().encode(log);
    writeBytes(path(), bytes);
    int yields = 0;
    const auto r = publisher::ReadNoticeLog(path(), [&] { ++yields; });
    EXPECT_EQ(r.status, Status::Read);
    // Compared with the decoded bytes rather than with the original text, because a system
    // encoding without Japanese, such as code page 1252, has already replaced those characters
    // when the file was written.
    EXPECT_EQ(r.text, platform::TextEncoding::system().decode(bytes));
    EXPECT_EQ(yields, 2);
}

// While the reader yields after opening, the file loses its end: the read comes up short.
TEST_F(NoticeLog, FileCutShortWhileOpenFailsTheRead) {
    writeBytes(path(), "A\r\n\r\nB\r\n\r\n");
    int yields = 0;
    const auto r = publisher::ReadNoticeLog(path(), [&] {
        // The first yield comes while the file is open. Its 10 bytes are cut to 3 there, so fewer
        // arrive than the file held before; the part that was read must not be passed off as the
        // log, hence the empty text.
        if (++yields == 1) {
            ASSERT_TRUE(QFile::resize(path(), 3));
        }
    });
    EXPECT_EQ(r.status, Status::Failed);
    EXPECT_TRUE(r.text.isEmpty());
    EXPECT_EQ(yields, 2);  // the second yield follows the close, as on success
}

TEST_F(NoticeLog, FileTooLargeToHoldIsUnreadable) {
    writeBytes(path(), "A");
    // Resizing makes the file one byte larger than the limit without a buffer of that size in the
    // test.
    ASSERT_TRUE(QFile::resize(path(), publisher::kMaxNoticeLogBytes + 1));
    EXPECT_EQ(publisher::ReadNoticeLog(path()).status, Status::Failed);
}

TEST_F(NoticeLog, WriteAddsOneCrLfInTheSystemEncoding) {
    const QString log = u"お知らせ\r\n"_s;
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), log));
    // The text already ends with CR LF, and the write adds its own, so the entry is followed by an
    // empty line.
    EXPECT_EQ(readBytes(path()), platform::TextEncoding::system().encode(log) + "\r\n");
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

TEST_F(NoticeLog, WriteReplacesTheWholeFile) {
    // The old content is longer than the new, so a write that did not shorten the file would leave
    // its tail behind.
    writeBytes(path(), "a much longer earlier content\r\n\r\n");
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), u"B"_s));
    EXPECT_EQ(readBytes(path()), "B\r\n");
}

// The read hands back the raw bytes beside the decoded text. Writing the old part from those bytes
// is what saves it: decoded and encoded again, the invalid bytes would come out as replacement
// characters. Only the new entry goes through the encoding, and its own CR LF plus the one added
// by the write make the empty line.
TEST_F(NoticeLog, BytesInvalidInTheCodesetAreKeptAsTheyStandAndOnlyTheNewEntryIsEncoded) {
    // Written under another locale or by another editor: not valid in the codeset.
    const QByteArray old(
        "\xff\xfe"
        "earlier \x82\xa0\x80 entry\r\n\r\n");
    writeBytes(path(), old);
    const auto read = publisher::ReadNoticeLog(path());
    ASSERT_EQ(read.status, Status::Read);
    EXPECT_EQ(read.bytes, old);
    EXPECT_TRUE(read.text.contains(u"earlier"_s));

    ASSERT_TRUE(publisher::WriteNoticeLog(path(), read.bytes, u"お知らせ\r\n"_s));
    EXPECT_EQ(readBytes(path()),
              old + platform::TextEncoding::system().encode(u"お知らせ"_s) + "\r\n\r\n");
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

TEST_F(NoticeLog, TwoRunsLeaveEachEntryFollowedByAnEmptyLine) {
    // First run: no log yet, a one-line notice acknowledged.
    ASSERT_EQ(publisher::ReadNoticeLog(path()).status, Status::Absent);
    const auto a = publisher::extractNotice(u"<BODY>ラピコットメルヴァーンお知らせ： A "_s);
    ASSERT_TRUE(a);
    // This form of the write takes the whole log as text. The appended notice is "A" with one CR
    // LF, and the write adds the second.
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), publisher::appendNoticeToLog(u""_s, *a)));
    EXPECT_EQ(readBytes(path()), "A\r\n\r\n");

    // Second run: the log is read back, a two-line notice acknowledged.
    const auto first = publisher::ReadNoticeLog(path());
    ASSERT_EQ(first.status, Status::Read);
    const auto b = publisher::extractNotice(u"<BODY>ラピコットメルヴァーンお知らせ：B1<BR>B2"_s);
    ASSERT_TRUE(b);
    EXPECT_FALSE(publisher::noticeIsLogged(first.text, *b));
    // The new text is the log as read, then "B1" and "B2" with a CR LF each, then the write's CR
    // LF; the first entry has to stay as it was.
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), publisher::appendNoticeToLog(first.text, *b)));
    EXPECT_EQ(readBytes(path()), "A\r\n\r\nB1\r\nB2\r\n\r\n");

    // Third run: both notices count as logged.
    const auto second = publisher::ReadNoticeLog(path());
    ASSERT_EQ(second.status, Status::Read);
    EXPECT_TRUE(publisher::noticeIsLogged(second.text, *a));
    EXPECT_TRUE(publisher::noticeIsLogged(second.text, *b));
}

// A notice the log cannot hold as it stands, through three starts as the publisher step and the
// notice window see it: read the log, show the notice unless it is logged, and on closing with
// the box ticked append it and write the log.
struct UnloggableCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ between cases.
    const char* name;
    const char* codeset;
    QString page;
};

void PrintTo(const UnloggableCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeTheLogCannotHold : public NoticeLog,
                               public testing::WithParamInterface<UnloggableCase> {};

// What is read back differs from the notice, since a character was replaced on writing; a plain
// comparison would fail at each start, show the notice again and add another entry. That is why
// the encoding is passed to noticeIsLogged as well. In the first case 499 filling characters put
// the first half of the pair at unit 500 and the second at 501, which is cut off, and UTF-8 cannot
// hold a lone half.
TEST_P(NoticeTheLogCannotHold, IsShownAtTheFirstStartOnlyAndTheLogStopsGrowing) {
    const platform::TextEncoding encoding(GetParam().codeset);
    int shown = 0;
    qint64 sizeAfterFirst = -1;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const auto notice = publisher::extractNotice(GetParam().page);
        ASSERT_TRUE(notice);
        const auto read = publisher::ReadNoticeLog(path(), {}, encoding);
        // At the first start there is no log and the status is Absent, which is fine here; only a
        // failed read ends the test.
        ASSERT_NE(read.status, Status::Failed);
        if (!publisher::noticeIsLogged(read.text, *notice, encoding)) {
            ++shown;
            // The notice is appended to an empty text, so that only the new entry is encoded; the
            // old log goes along as the bytes that were read.
            ASSERT_TRUE(publisher::WriteNoticeLog(
                path(), read.bytes, publisher::appendNoticeToLog(QString(), *notice), encoding));
        }
        if (start == 1) sizeAfterFirst = QFileInfo(path()).size();
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(QFileInfo(path()).size(), sizeAfterFirst);
}

const QString kMarker = u"<BODY>ラピコットメルヴァーンお知らせ："_s;

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeTheLogCannotHold,
    testing::Values(
        // The 500-unit limit falls between the two halves of a character outside the basic plane.
        UnloggableCase{"cutSurrogatePair", "UTF-8",
                       kMarker + QString(499, u'あ') + u"\U0001F600の続き<BR><BR>"_s},
        // A character that the code set has no place for.
        UnloggableCase{"unencodableCharacter", "EUC-JP",
                       kMarker + u"①メンテナンスのお知らせ<BR><BR>"_s}),
    [](const testing::TestParamInfo<UnloggableCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(NoticeLog, WriteOverAFolderFailsAndLeavesIt) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(u"InfoLog.txt"_s));
    // The folder must survive, and the listing below shows that no temporary file stays beside it.
    EXPECT_FALSE(publisher::WriteNoticeLog(path(), u"A"_s));
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

TEST_F(NoticeLog, WriteIntoAMissingFolderFails) {
    EXPECT_FALSE(publisher::WriteNoticeLog(dir_.filePath(u"missing/InfoLog.txt"_s), u"A"_s));
    EXPECT_TRUE(folderEntries().isEmpty());
}

#ifndef _WIN32
// A file size limit makes the write fail part-way even for root, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write that passes the limit
        // return an error instead, so it has to be set before the limit is.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without a privilege.
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(NoticeLog, FailedWriteLeavesTheOldLogWholeAndNoTemporaryFile) {
    const QByteArray old = "A\r\n\r\n";
    writeBytes(path(), old);
    // Starts as true, so that the check below passes only if the write itself reported failure.
    bool written = true;
    {
        // The limit holds for every file the process writes, so it ends with this block, before
        // the results are checked. With 16 bytes allowed, the new log of more than 100000 bytes
        // cannot be completed.
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        written = publisher::WriteNoticeLog(path(), u"A\r\n\r\n"_s + QString(100000, u'x'));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(readBytes(path()), old);
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

#endif  // a file size limit is POSIX's

// The system's file layer, but the step named fails as a full disk (or a failing disk) makes it
// fail.
enum class FailingStep { Create, Write, Flush, Rename };

platform::FileOp opOf(FailingStep step) {
    // Indexed by the enumerator's value, so the order must follow FailingStep: Rename is 3 and
    // picks Link, the operation that gives the finished file its name.
    const platform::FileOp ops[] = {platform::FileOp::Create, platform::FileOp::Write,
                                    platform::FileOp::Flush, platform::FileOp::Link};
    return ops[static_cast<int>(step)];
}

const char* stepName(FailingStep step) {
    // In the order of FailingStep, like the table in opOf; the words also end up in the test
    // names.
    const char* const names[] = {"create", "write", "flush", "rename"};
    return names[static_cast<int>(step)];
}

void PrintTo(FailingStep step, std::ostream* os) {
    *os << stepName(step);
}

class NoticeLogOnAFailingDisk : public NoticeLog,
                                public testing::WithParamInterface<FailingStep> {};

TEST_P(NoticeLogOnAFailingDisk, LeavesTheOldLogByteForByteAndNothingBesideIt) {
    // A log small enough to be written in one go: nothing of it reaches the disk before the end.
    const QByteArray old = "A\r\n\r\n";
    writeBytes(path(), old);
    const auto read = publisher::ReadNoticeLog(path());
    ASSERT_EQ(read.status, Status::Read);
    int failed = 0;
    // The hook throws at the chosen step and lets the others pass. WriteNoticeLog has to turn the
    // FileError into false, not let it out.
    dedup::test::ScriptedFiles disk([&](platform::FileOp op, platform::FileRole role) {
        if (op != opOf(GetParam())) return;
        ++failed;
        throw platform::FileError("the disk is full", role);
    });
    EXPECT_FALSE(publisher::WriteNoticeLog(path(), read.bytes, u"B\r\n"_s,
                                           platform::TextEncoding::system(), disk));
    // Exactly one failure shows that the step was reached, so the test cannot pass by missing it,
    // and that it was not tried again.
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(readBytes(path()), old);
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

INSTANTIATE_TEST_SUITE_P(Steps, NoticeLogOnAFailingDisk,
                         testing::Values(FailingStep::Create, FailingStep::Write,
                                         FailingStep::Flush, FailingStep::Rename),
                         [](const testing::TestParamInfo<FailingStep>& info) {
                             return std::string(stepName(info.param));
                         });

// A link planted in the log's place, to a file outside the folder or to nothing.
struct PlantedLinkCase {
    const char* name;
    QByteArray target;  // null: the link dangles
};

void PrintTo(const PlantedLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class NoticeLogPlantedLink : public NoticeLog,
                             public testing::WithParamInterface<PlantedLinkCase> {};

// Reading follows the link, but writing must replace the link itself. Otherwise whoever places a
// link could direct the log's text into another file, or have a new one made where a dangling link
// points.
TEST_P(NoticeLogPlantedLink, IsReadThroughButReplacedByARegularFileAndItsTargetIsNeverWritten) {
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString target = outside.filePath(u"elsewhere.txt"_s);
    const QByteArray& bytes = GetParam().target;
    // A null array, unlike an empty one, means that the target is not made, so the link points to
    // nothing.
    if (!bytes.isNull()) writeBytes(target, bytes);
    const bool linked =
        platform::test::makeSymbolicLink(target.toStdString(), path().toStdString());
#ifdef _WIN32
    if (!linked) GTEST_SKIP() << "no symbolic link can be made here";
#endif
    ASSERT_TRUE(linked);

    const auto read = publisher::ReadNoticeLog(path());
    ASSERT_EQ(read.status, bytes.isNull() ? Status::Absent : Status::Read);
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), read.bytes, u"B\r\n"_s));

    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    // The content read through the link is carried into the new regular file; for the dangling
    // link it is empty and only the new entry stands there.
    EXPECT_EQ(readBytes(path()), bytes + "B\r\n\r\n");
    if (bytes.isNull()) {
        EXPECT_FALSE(QFileInfo::exists(target));
    } else {
        EXPECT_EQ(readBytes(target), bytes);
    }
    // The listing also shows that no temporary file was made in the target's folder.
    EXPECT_EQ(
        QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        bytes.isNull() ? QStringList() : QStringList{u"elsewhere.txt"_s});
    EXPECT_EQ(folderEntries(), QStringList{u"InfoLog.txt"_s});
}

INSTANTIATE_TEST_SUITE_P(Links, NoticeLogPlantedLink,
                         testing::Values(PlantedLinkCase{"toAFile", "outside\r\n\r\n"},
                                         PlantedLinkCase{"toNothing", QByteArray()}),
                         [](const testing::TestParamInfo<PlantedLinkCase>& info) {
                             return std::string(info.param.name);
                         });

#ifndef _WIN32
TEST_F(NoticeLog, WriteKeepsTheFileMode) {
    writeBytes(path(), "A\r\n\r\n");
    // 0640 is neither the 0644 a new file gets under the usual umask of 022 nor the 0600 common
    // for temporary files, so the replacing file must have taken its mode from the old log.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0640), 0);
    ASSERT_TRUE(publisher::WriteNoticeLog(path(), u"B"_s));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

#endif  // file modes are POSIX's

}  // namespace
