#pragma once

#include <QString>

// Every message box text and status line the user reads, in one place. Tests spell the texts
// out again on purpose, so that a typo here still fails.
namespace run::messages {

using namespace Qt::StringLiterals;

// The title of every message box.
inline const QString ProgramTitle = u"ラピコットメルヴァーン"_s;

// The run: filter, line-break unification, result file.
inline const QString FileFilter = u"テキストファイル(*.txt)|*.txt"_s;
inline const QString Aborted = u"中止されました。"_s;
inline const QString LineTooLong = u"1行が5000000を超えるので中止されました。"_s;
inline const QString OpenFailed = u"エラーまたはファイルを開けませんでした。"_s;
inline const QString UnifyFailed = u"改行統一の際にエラーしました。"_s;
inline const QString ReplaceFailed = u"LfとCrの置き換えの際にエラーしました。"_s;
inline const QString SaveFailed =
    u"データを保存出来ませんでした、重複チェックは完了していません。"_s;
inline const QString Completed = u"重複チェックが完了しました。"_s;
inline const QString ResetQuestion = u"リセットします、よろしいですか？"_s;
inline const QString ExitQuestion = u"ラピコットメルヴァーンを終了します、よろしいですか？"_s;
inline const QString LinesSuffix = u"行"_s;  // after the result's line count in L1

// The start-up.
inline const QString AlreadyRunning = u"ラピコットメルヴァーンはすでに起動しています。"_s;
inline const QString FolderTooLong = u"ラピコットメルヴァーン.exeのパスが長すぎます。"_s;

// The publisher's page and the notice log.
inline const QString ServerUnreachable = u"サーバーにアクセスできませんでした。"_s;
inline const QString NoticeLogOpenFailed = u"InfoLogファイルオープンエラー"_s;
inline const QString RemoteStop = u"現在ラピコットメルヴァーンを起動出来ません。"_s;
inline const QString StatusConnecting = u"サーバーにアクセスしています…"_s;
inline const QString StatusFetching = u"データを取得中…"_s;
inline const QString StatusCheckingNotice = u"お知らせデータをチェック中…"_s;

}  // namespace run::messages
