// Every message of the program on one line, in a box as wide as it needs, on a screen of
// 1280 × 800 pixels at the scale factor this run was started with (ctest runs it at
// QT_SCALE_FACTOR 1, 1.5 and 2); a text that the screen cannot hold on one line still shows whole
// inside the screen.
#include "gui/Dialogs.h"
#include "run/Messages.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace gui {
namespace {

namespace messages = run::messages;

// Builds real message boxes through makeMessageBox, shows them and measures the label that carries
// the text. A table pairs message texts with the kind of box they are tested in, and one
// parameterized test runs once per entry. Whether a text wraps is found by comparing heights: its
// height at the label's actual width against its height at a practically unlimited width. Two
// separate tests check the screen the run relies on and a text too wide for it.
struct Message {
    const char* name;
    MessageKind kind;
    // A pointer, so that building the table takes only the string's address and does not depend on
    // the string being constructed first during static initialization.
    const QString* text;
};

const Message kMessages[] = {
    {"Aborted", MessageKind::Information, &messages::Aborted},
    {"LineTooLong", MessageKind::Information, &messages::LineTooLong},
    {"OpenFailed", MessageKind::Warning, &messages::OpenFailed},
    {"UnifyFailed", MessageKind::Warning, &messages::UnifyFailed},
    {"ReplaceFailed", MessageKind::Information, &messages::ReplaceFailed},
    {"SaveFailed", MessageKind::Warning, &messages::SaveFailed},
    {"Completed", MessageKind::Information, &messages::Completed},
    {"ResetQuestion", MessageKind::Question, &messages::ResetQuestion},
    {"ExitQuestion", MessageKind::Question, &messages::ExitQuestion},
    {"AlreadyRunning", MessageKind::Information, &messages::AlreadyRunning},
    {"FolderTooLong", MessageKind::Information, &messages::FolderTooLong},
    {"ServerUnreachable", MessageKind::Warning, &messages::ServerUnreachable},
    {"NoticeLogOpenFailed", MessageKind::Warning, &messages::NoticeLogOpenFailed},
    {"RemoteStop", MessageKind::Warning, &messages::RemoteStop},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Message;
// failures then print the name instead of raw bytes.
void PrintTo(const Message& message, std::ostream* os) {
    *os << message.name;
}

// A message box can hold other labels, such as its icon, so the text picks the right one; null if
// none matches.
QLabel* textLabel(const QMessageBox& box) {
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->text() == box.text()) return label;
    return nullptr;
}

// The height of `text` as a label of that width draws it, its lines broken where they must be.
int heightAtWidth(const QLabel& label, int width, const QString& text) {
    return QFontMetrics(label.font())
        .boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap, text)
        .height();
}

TEST(MessageBoxLineTest, RunsOnAScreenOf1280By800Pixels) {
    const QScreen* screen = QApplication::primaryScreen();
    const qreal scale = screen->devicePixelRatio();
    // Qt reports geometry in scaled units: at 1.5 the screen is 853 × 533, which gives 1279.5 ×
    // 799.5 and rounds to 1280 × 800.
    EXPECT_EQ((screen->geometry().size().toSizeF() * scale).toSize(), QSize(1280, 800));
    EXPECT_EQ(scale, qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble());
}

class OneLineTest : public ::testing::TestWithParam<Message> {};

TEST_P(OneLineTest, ShowsTheMessageOnOneLineInsideTheScreen) {
    const Message& message = GetParam();
    auto box = makeMessageBox(message.kind, *message.text);
    // The label has its final width only once the box is shown and laid out, so measuring comes
    // after.
    box->show();
    const QLabel* label = textLabel(*box);
    ASSERT_NE(label, nullptr);
    const int oneLine = heightAtWidth(*label, INT_MAX / 2, *message.text);
    EXPECT_EQ(heightAtWidth(*label, label->contentsRect().width(), *message.text), oneLine)
        << "label " << label->width() << " wide, box " << box->width();
    EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
}

INSTANTIATE_TEST_SUITE_P(Messages, OneLineTest, ::testing::ValuesIn(kMessages),
                         [](const testing::TestParamInfo<Message>& info) {
                             // GoogleTest accepts only unique names of letters, digits and
                             // underscores here, which binds the names in the table.
                             return std::string(info.param.name);
                         });

TEST(MessageBoxLineTest, ATextWiderThanTheScreenWrapsInsideIt) {
    QString text;
    for (int i = 0; i < 6; ++i) text += messages::ExitQuestion;
    auto box = makeMessageBox(MessageKind::Question, text);
    box->show();
    const QLabel* label = textLabel(*box);
    ASSERT_NE(label, nullptr);
    EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
    // Taller than the unwrapped text, so the label did wrap.
    EXPECT_GT(label->height(), heightAtWidth(*label, INT_MAX / 2, text));
    // The wrapped text also fits the label's height, so no line is cut off.
    EXPECT_LE(heightAtWidth(*label, label->contentsRect().width(), text),
              label->contentsRect().height());
}

}  // namespace
}  // namespace gui
