// The real message boxes and file dialog as they are set up, the file dialog as the program's
// dialogs show it, and Qt's Japanese texts.
#include "gui/AppResources.h"
#include "gui/Dialogs.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace gui {

using run::Answer;
namespace {

const QString kTextFilter = u"テキストファイル(*.txt) (*.txt)"_s;

class FileDialogKindTest : public ::testing::TestWithParam<FileDialogKind> {};

TEST_P(FileDialogKindTest, OpensOneExistingTextFileInTheDialogOfItsKind) {
    auto dialog =
        makeOpenFileDialog(run::qtFileFilter(u"テキストファイル(*.txt)|*.txt"_s), GetParam());
    EXPECT_EQ(dialog->testOption(QFileDialog::DontUseNativeDialog),
              GetParam() == FileDialogKind::Qt);
    EXPECT_TRUE(dialog->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList{kTextFilter});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileDialogKindTest,
                         ::testing::Values(FileDialogKind::System, FileDialogKind::Qt),
                         [](const testing::TestParamInfo<FileDialogKind>& info) {
                             return info.param == FileDialogKind::System ? "System" : "Qt";
                         });

// The file dialog that the program's dialogs show, answered as a person would once it is up.
class ProgramFileDialogTest : public ::testing::Test {
protected:
    // Runs `answer` on the modal file dialog as soon as it is shown, then returns what the
    // program's dialogs return for it.
    QString openAnswering(const std::function<void(QFileDialog&)>& answer) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || answered) return;
            answered = true;
            shown = {dialog->testOption(QFileDialog::DontUseNativeDialog), dialog->fileMode(),
                     dialog->nameFilters()};
            answer(*dialog);
        });
        poll.start(10);
        RealDialogs real;
        run::Dialogs& dialogs = real;
        const QString chosen = dialogs.openFileName(kTextFilter);
        EXPECT_TRUE(answered);
        return chosen;
    }

    struct Shown {
        bool qtsOwn = false;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        QStringList filters;
    } shown;
};

// Windows users get the system's dialog, with its places and the shell's language; elsewhere
// Qt's own dialog speaks Qt's Japanese whatever the desktop's dialog would.
TEST_F(ProgramFileDialogTest, IsTheSystemsOnWindowsAndQtsElsewhere) {
#ifdef Q_OS_WIN
    EXPECT_EQ(platformFileDialogKind(), FileDialogKind::System);
#else
    EXPECT_EQ(platformFileDialogKind(), FileDialogKind::Qt);
#endif
    EXPECT_EQ(openAnswering([](QFileDialog& dialog) { dialog.reject(); }), QString());
    EXPECT_EQ(shown.qtsOwn, platformFileDialogKind() == FileDialogKind::Qt);
    EXPECT_EQ(shown.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(shown.filters, QStringList{kTextFilter});
}

TEST_F(ProgramFileDialogTest, ReturnsTheChosenFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"入力.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString chosen = openAnswering([&](QFileDialog& dialog) {
        // The name typed into the dialog's name field, then the open button.
        dialog.setDirectory(folder.path());
        auto* name = dialog.findChild<QLineEdit*>(u"fileNameEdit"_s);
        if (!name) {
            ADD_FAILURE() << "the dialog has no name field";
            dialog.reject();
            return;
        }
        name->setText(u"入力.txt"_s);
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(QFileInfo(chosen).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
}

struct BoxCase {
    MessageKind kind;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

class MessageBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxTest, CarriesTheTitleTheKindsIconAndButtons) {
    const BoxCase& c = GetParam();
    auto box = makeMessageBox(c.kind, u"中止されました。"_s);
    EXPECT_EQ(box->windowTitle(), u"ラピコットメルヴァーン"_s);
    EXPECT_EQ(box->text(), u"中止されました。"_s);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MessageBoxTest,
    ::testing::Values(
        BoxCase{MessageKind::Information, QMessageBox::Information, QMessageBox::Ok,
                QMessageBox::Ok},
        BoxCase{MessageKind::Warning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok},
        BoxCase{MessageKind::Question, QMessageBox::Question,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes}));

// A window manager shortens a title that its title bar cannot hold: a box with the shortest
// message is still as wide as the program's title in the bar's bold font, with the bar's icon and
// three buttons beside it, each at least as wide as the title's line is high.
TEST_P(MessageBoxTest, IsWideEnoughForTheWholeTitle) {
    auto box = makeMessageBox(GetParam().kind, u"!"_s);
    box->show();
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics title(font);
    EXPECT_GE(box->width(),
              title.horizontalAdvance(u"ラピコットメルヴァーン"_s) + 4 * title.height());
}

TEST(MessageBoxTest, QuestionEscapeIsCancelAndOnlyYesConsents) {
    auto box = makeMessageBox(MessageKind::Question, u"?"_s);
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    EXPECT_EQ(answerFor(QMessageBox::Yes), Answer::Yes);
    EXPECT_EQ(answerFor(QMessageBox::No), Answer::No);
    EXPECT_EQ(answerFor(QMessageBox::Cancel), Answer::Cancel);
    EXPECT_EQ(answerFor(QMessageBox::NoButton), Answer::Cancel);  // closed by the title bar
}

TEST(MessageBoxTest, AnswersByEnterAreYes) {
    auto box = makeMessageBox(MessageKind::Question, u"?"_s);
    box->open();
    // Enter presses the default button.
    box->defaultButton()->click();
    EXPECT_EQ(answerFor(box->standardButton(box->clickedButton())), Answer::Yes);
}

TEST(TranslationTest, QtsButtonsAndDialogsSpeakJapanese) {
    ASSERT_TRUE(installJapaneseQtTranslations(*qApp));
    auto box = makeMessageBox(MessageKind::Question, u"?"_s);
    EXPECT_TRUE(box->button(QMessageBox::Yes)->text().startsWith(u"はい"_s))
        << qPrintable(box->button(QMessageBox::Yes)->text());
    EXPECT_TRUE(box->button(QMessageBox::No)->text().startsWith(u"いいえ"_s));
    EXPECT_TRUE(box->button(QMessageBox::Cancel)->text().startsWith(u"キャンセル"_s));
    auto ok = makeMessageBox(MessageKind::Information, u"!"_s);
    EXPECT_EQ(ok->button(QMessageBox::Ok)->text().left(2), u"OK"_s);
}

TEST(ProgramIconTest, HasA32AndA16ImageOfSixteenColours) {
    const QIcon icon = programIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    for (const char* path : {":/icons/lapimervan32.png", ":/icons/lapimervan16.png"}) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromLatin1(path));
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.colorCount(), 16);
        EXPECT_GT(image.colorCount(), 0);
    }
}

}  // namespace
}  // namespace gui
