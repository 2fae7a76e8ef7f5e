// A UTF-16 file through a whole run of the main window: the result file keeps its form.
#include "gui/FrmMain.h"
#include "run/Dialogs.h"
#include "run/RunFlags.h"
#include "run/Services.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace gui {
namespace {

// Puts the byte order mark FF FE first, then each code unit with its low byte before its high one:
// り, U+308A, becomes 8A 30.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

TEST(EncodingRun, Utf16FileGivesAUtf16ResultFile) {
    QTemporaryDir appFolder, inputs;
    ASSERT_TRUE(appFolder.isValid() && inputs.isValid());
    const QString input = inputs.filePath(u"unicode.txt"_s);
    {
        // The inner scope closes the file, so its bytes are on disk before the window reads them.
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Five lines have text and three of them differ, hence 3行; the blank line does not reach
        // the result.
        file.write(utf16le(u"りんご\r\nみかん\r\nりんご\r\n\r\nバナナ\r\nみかん\r\n"_s));
    }
    run::ScriptedDialogs dialogs;
    dialogs.setNextFileName(input);
    std::vector<int> ends;
    run::runFlags() = {};
    run::services().dialogs = &dialogs;
    run::services().appFolder = appFolder.path() + u"/"_s;
    run::services().endProcess = [&ends](int code) { ends.push_back(code); };
    {
        // The window dies at the end of this scope, before the services it runs with are reset.
        FrmMain window;
        window.controller().Command1_Click();
        EXPECT_EQ(window.L1->text(), u"3行"_s);
    }
    run::runFlags() = {};
    // The services are global and still point at the local dialogs and ends, so they must be
    // cleared before the test returns.
    run::services() = {};

    QFile result(QDir(appFolder.path()).filePath(u"DataFile1.txt"_s));
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), utf16le(u"りんご\r\nみかん\r\nバナナ\r\n"_s));
    EXPECT_EQ(dialogs.shown(), (QStringList{u"open: テキストファイル(*.txt) (*.txt)"_s,
                                            u"information: 重複チェックが完了しました。"_s}));
    EXPECT_TRUE(ends.empty());
}

}  // namespace
}  // namespace gui
