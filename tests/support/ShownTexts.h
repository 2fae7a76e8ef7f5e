#pragma once

// What the scripted dialogs record for the run's messages, spelled out here once more on
// purpose: a typo in the program's own texts still fails the tests.
#include <QString>

namespace support::shown {

using namespace Qt::StringLiterals;

inline const QString kFilter = u"open: テキストファイル(*.txt) (*.txt)"_s;
inline const QString kDone = u"information: 重複チェックが完了しました。"_s;
inline const QString kAborted = u"information: 中止されました。"_s;
inline const QString kExitQuestion =
    u"question: ラピコットメルヴァーンを終了します、よろしいですか？"_s;
inline const QString kResetQuestion = u"question: リセットします、よろしいですか？"_s;
inline const QString kOpenFailed = u"warning: エラーまたはファイルを開けませんでした。"_s;
inline const QString kTooLong = u"information: 1行が5000000を超えるので中止されました。"_s;
inline const QString kSaveFailed =
    u"warning: データを保存出来ませんでした、重複チェックは完了していません。"_s;
inline const QString kUnifyFailed = u"warning: 改行統一の際にエラーしました。"_s;
inline const QString kReplaceFailed = u"information: LfとCrの置き換えの際にエラーしました。"_s;

}  // namespace support::shown
