// Where the program keeps its files: beside itself for a portable install, in a folder of the
// user's own in the documents folder for a system install. The user's right to write is given by
// the test, as root (the tests may run as root) may write anywhere.
#include "run/AppFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace run {
namespace {

// Folders compared as text, so that a failure shows them.
std::string text(const QString& folder) {
    return folder.toStdString();
}

struct FolderCase {
    const char* what;
    QString programFolder;  // "<tmp>" stands for a temporary folder
    bool programWritable;
    bool beside;  // the files stay beside the program
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.what;
}

class ChooseAppFolderTest : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override { ASSERT_TRUE(temporary_.isValid()); }
    QString programFolder() const {
        return QString(GetParam().programFolder).replace(u"<tmp>"_s, temporary_.path());
    }
    QString documents() const { return temporary_.filePath(u"文書"_s); }
    FolderWritable writable() const {
        const QString program = programFolder();
        const bool programWritable = GetParam().programWritable;
        return [program, programWritable](const QString& folder) {
            return folder == program ? programWritable : true;
        };
    }

    QTemporaryDir temporary_;
};

TEST_P(ChooseAppFolderTest, PortableStaysBesideTheProgramASystemInstallUsesTheDocuments) {
    const QString chosen = chooseAppFolder(programFolder(), documents(), writable());
    const QString userFolder = documents() + u"/ラピコットメルヴァーン/"_s;
    if (GetParam().beside) {
        EXPECT_EQ(text(chosen), text(withFinalSeparator(programFolder())));
        EXPECT_FALSE(QFileInfo::exists(documents())) << "nothing made in the documents folder";
    } else {
        EXPECT_EQ(text(chosen), text(userFolder));
        EXPECT_TRUE(QFileInfo(userFolder).isDir()) << "created on the first start";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Installs, ChooseAppFolderTest,
    testing::Values(
        FolderCase{"a portable folder the user may write", u"<tmp>/ツール"_s, true, true},
        FolderCase{"a folder the user may not write", u"<tmp>/ツール"_s, false, false},
        FolderCase{"/usr/bin, even for root who may write it", u"/usr/bin"_s, true, false},
        FolderCase{"/usr/local/bin", u"/usr/local/bin/"_s, true, false},
        FolderCase{"a folder that only starts like /usr", u"/usrlocal/bin"_s, true, true}));

TEST(AppFolderChoice, AFolderOfTheUsersOwnIsKeptWithItsFiles) {
    QTemporaryDir documents;
    ASSERT_TRUE(QDir(documents.path()).mkdir(UserFolderName));
    const QString log = documents.filePath(UserFolderName + u"/InfoLog.txt"_s);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("A\r\n\r\n");
    file.close();

    const QString chosen =
        chooseAppFolder(u"/usr/bin"_s, documents.path(), [](const QString&) { return true; });
    EXPECT_EQ(text(chosen), text(withFinalSeparator(documents.filePath(UserFolderName))));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("A\r\n\r\n"));
}

// A documents folder that cannot be made (its place is taken by a file) still gives that folder:
// the start-up goes on, and every save into it fails as a save into any unwritable folder does.
TEST(AppFolderChoice, AnUnwritableDocumentsFolderIsChosenAllTheSame) {
    QTemporaryDir temporary;
    const QString documents = temporary.filePath(u"Documents"_s);
    QFile taken(documents);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();

    const QString chosen =
        chooseAppFolder(u"/usr/bin"_s, documents, [](const QString&) { return true; });
    EXPECT_EQ(text(chosen), text(documents + u"/ラピコットメルヴァーン/"_s));
    EXPECT_FALSE(QFileInfo(chosen).isDir());
    EXPECT_TRUE(QFileInfo(documents).isFile());
}

TEST(AppFolderChoice, WithoutADocumentsFolderTheFilesStayBesideTheProgram) {
    EXPECT_EQ(text(chooseAppFolder(u"/usr/bin"_s, QString(), [](const QString&) { return true; })),
              "/usr/bin/");
}

}  // namespace
}  // namespace run
