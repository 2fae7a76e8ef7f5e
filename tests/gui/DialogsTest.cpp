// The real message boxes and file dialog as they are set up (never shown), and Qt's Japanese
// texts.
#include "gui/AppResources.h"
#include "gui/Dialogs.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace gui {

using run::Answer;
namespace {

TEST(FileDialogTest, IsQtsOwnDialogForOneExistingFile) {
    auto dialog = makeOpenFileDialog(run::qtFileFilter(u"テキストファイル(*.txt)|*.txt"_s));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList{u"テキストファイル(*.txt) (*.txt)"_s});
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
