/*
 * Holds the wording of the command in two languages and fills in its arguments. The table is a
 * plain list in which an entry names its own message; constant evaluation turns it into an index
 * by message number, and two assertions stop the build if an entry is missing or doubled. At run
 * time a lookup is therefore one array access, after which text() replaces numbered placeholders.
 * Nothing here changes after the build, so the functions share no mutable state.
 */
#include "cli/Messages.h"

#include "cli/Request.h"
#include "platform/Console.h"
#include "platform/FileNames.h"

#include <QString>

#include <array>
#include <cstddef>

namespace cli {
namespace {

// Both texts of a message use the same numbered placeholders. As these are matched by number and
// not by position, a translation may put them in another order.
struct Entry {
    Message message;
    const char* english;
    const char* japanese;
};

// Every text of the command: the English one, then the Japanese one.
constexpr Entry kTable[] = {
    {Message::UnknownOption, "unrecognized option '{1}'", "不明なオプションです: '{1}'"},
    {Message::UnknownShortOption, "invalid option -- '{1}'", "不明なオプションです: '-{1}'"},
    {Message::MissingValue, "option '{1}' requires an argument",
     "オプション '{1}' には値が必要です"},
    {Message::NoValueAllowed, "option '{1}' doesn't allow an argument",
     "オプション '{1}' に値は付けられません"},
    {Message::RepeatedOption, "option '{1}' is given more than once",
     "オプション '{1}' が2回以上指定されています"},
    {Message::EmptyName, "option '{1}' needs a file name, not an empty one",
     "オプション '{1}' のファイル名が空です"},
    {Message::BadThreads, "invalid number of threads: '{1}' (a whole number from 1 to 4096)",
     "スレッド数が正しくありません: '{1}' (1 から 4096 までの整数)"},
    {Message::BadMemoryLimit, "invalid memory limit: '{1}' (MiB, a whole number from 1)",
     "メモリの上限が正しくありません: '{1}' (MiB 単位の 1 以上の整数)"},
    {Message::BadLineEnd, "invalid line end: '{1}' (crlf or lf)",
     "改行の指定が正しくありません: '{1}' (crlf または lf)"},
    {Message::StandardInputTwice, "standard input is named more than once",
     "標準入力が2回以上指定されています"},
    {Message::BothOnStandardOutput,
     "the kept lines and the removed lines cannot both go to standard output",
     "残す行と取り除いた行の両方を標準出力に書くことはできません"},
    {Message::SameOutputFile, "-o and --removed name the same file: {1}",
     "-o と --removed に同じファイルが指定されています: {1}"},
    {Message::OutputIsExcludeList, "{1} is an exclude list and cannot be written",
     "{1} は除外リストなので書き込めません"},
    {Message::MixedForms,
     "{1} is not in the form of {2}: every input and exclude list of a run must have the same "
     "byte-order mark, or none",
     "{1} は {2} と形式が違います。一度に扱う入力と除外リストはすべて同じバイトオーダーマークを"
     "持つか、すべて持たないかのどちらかでなければなりません"},
    {Message::OutputExists, "{1} already exists; give --force to replace it",
     "{1} はすでに存在します。置き換えるには --force を指定してください"},
    {Message::OutputNotRegular, "{1} is not a regular file and cannot be replaced",
     "{1} は通常のファイルではないので置き換えられません"},
    {Message::NoWorkFolder, "no such folder: {1}", "フォルダーがありません: {1}"},
    {Message::TryHelp, "Try 'lapimervan-cli --help' for more information.",
     "詳しくは 'lapimervan-cli --help' を実行してください。"},
    {Message::CannotOpen, "cannot open {1}", "{1} を開けません"},
    {Message::CannotRead, "cannot read {1}", "{1} を読み込めません"},
    {Message::InputIsFolder, "{1} is a folder", "{1} はフォルダーです"},
    {Message::CannotWrite, "cannot write {1}", "{1} に書き込めません"},
    {Message::CannotWriteWork, "cannot write the work files in {1}",
     "{1} に作業ファイルを書き込めません"},
    {Message::OutOfMemory, "out of memory", "メモリが足りません"},
    {Message::FirstStays, "{1} has replaced the old file and stays, but {2} could not be written",
     "{1} は元のファイルを置き換えたまま残りますが、{2} は書き込めませんでした"},
    {Message::LineTooLong, "{1} has a line longer than 5,000,000 characters",
     "{1} に 5,000,000 文字を超える行があります"},
    {Message::Help,
     "Usage: lapimervan-cli [OPTION]... [--] [INPUT]...\n"
     "Remove repeated lines: keep the first occurrence of every distinct non-empty line, in\n"
     "order, and drop empty lines and later repeats. The INPUTs are read one after the other;\n"
     "with none, or where INPUT is -, standard input is read. Each file's byte-order mark\n"
     "decides how it is read (UTF-8, UTF-16LE, UTF-16BE; without one, bytes in the system's\n"
     "encoding); every input and exclude list of a run must be of one kind.\n"
     "\n"
     "  -o, --output=FILE       write the kept lines to FILE, not to standard output\n"
     "      --removed=FILE      write the removed lines (repeats and excluded lines) to FILE\n"
     "      --exclude=FILE      drop the lines that FILE holds too (may be repeated)\n"
     "      --ignore-case       lines that differ only in case are repeats\n"
     "      --ignore-width      lines that differ only in full and half width are repeats\n"
     "      --trim              spaces, tabs and U+3000 at both ends do not count\n"
     "      --unify-crlf        a lone CR also ends a line\n"
     "      --eol=crlf|lf       how the written lines end (default: {1})\n"
     "      --threads=N         filter on N threads (default: every core)\n"
     "      --memory-limit=MIB  past MIB MiB of kept lines go on with work files on disk\n"
     "                          (default: half of the physical memory)\n"
     "      --work-folder=DIR   the folder of the work files (default: the folder of -o,\n"
     "                          else the system's temporary folder)\n"
     "      --force             replace an existing file of -o or --removed\n"
     "      --quiet             show no progress on standard error\n"
     "      --stats             print read=N kept=N removed=N empty=N on standard error\n"
     "      --help              show this help and end\n"
     "      --version           show the version and end\n"
     "\n"
     "The files of -o and --removed appear complete at the end, or not at all.\n"
     "Exit status: 0 done; 1 a read or write failure; 2 a usage error; 3 a line longer than\n"
     "5,000,000 characters; 128+N ended by signal N (130 Ctrl+C).\n",
     "使い方: lapimervan-cli [オプション]... [--] [入力]...\n"
     "重複した行を取り除きます。空でない行をそれぞれ最初に現れた位置に一つだけ残し、空の行と\n"
     "2回目以降の行を取り除きます。入力は指定した順に読み込みます。入力がないとき、または\n"
     "入力が - のときは標準入力を読み込みます。ファイルの読み方は先頭のバイトオーダーマークで\n"
     "決まります (UTF-8、UTF-16LE、UTF-16BE。マークがなければシステムの文字コードのバイト)。\n"
     "一度に扱う入力と除外リストはすべて同じ種類でなければなりません。\n"
     "\n"
     "  -o, --output=ファイル      残す行を標準出力でなくファイルに書き込む\n"
     "      --removed=ファイル     取り除いた行 (重複した行と除外した行) をファイルに書き込む\n"
     "      --exclude=ファイル     ファイルにある行も取り除く (何回でも指定できます)\n"
     "      --ignore-case          大文字と小文字を区別しない\n"
     "      --ignore-width         全角と半角を区別しない\n"
     "      --trim                 前後の空白 (スペース、タブ、全角スペース) を無視する\n"
     "      --unify-crlf           CR だけでも改行とみなす\n"
     "      --eol=crlf|lf          書き込む行の改行 (既定: {1})\n"
     "      --threads=N            N 個のスレッドで処理する (既定: すべてのコア)\n"
     "      --memory-limit=MIB     残す行が MIB MiB を超えたらディスクの作業ファイルで続ける\n"
     "                             (既定: 物理メモリの半分)\n"
     "      --work-folder=フォルダー 作業ファイルを置くフォルダー (既定: -o のフォルダー、\n"
     "                             なければシステムの一時フォルダー)\n"
     "      --force                -o や --removed の既存のファイルを置き換える\n"
     "      --quiet                標準エラー出力に進み具合を表示しない\n"
     "      --stats                最後に read=N kept=N removed=N empty=N を標準エラー出力に書く\n"
     "      --help                 この説明を表示して終わる\n"
     "      --version              バージョンを表示して終わる\n"
     "\n"
     "-o と --removed のファイルは、最後に完全な形で現れるか、まったく現れないかのどちらかです。\n"
     "終了コード: 0 完了、1 読み書きの失敗、2 使い方の誤り、3 5,000,000 文字を超える行、\n"
     "128+N シグナル N による終了 (Ctrl+C は 130)。\n"},
    {Message::Version, "lapimervan-cli {1}\n", "lapimervan-cli {1}\n"},
    {Message::StandardInputName, "standard input", "標準入力"},
    {Message::StandardOutputName, "standard output", "標準出力"},
    {Message::ProgressLines, "{1} lines", "{1} 行"},
    {Message::ProgressRate, "{1} lines/s", "毎秒 {1} 行"},
    {Message::ProgressLeft, "{1} left", "残り {1}"},
};

// Holds as long as the messages are numbered from 0 without gaps and kLastMessage is the last of
// them; a new message at the end must move it.
constexpr std::size_t kMessages = static_cast<std::size_t>(kLastMessage) + 1;

// The table in the order of the messages, checked as the program is built.
constexpr std::array<const Entry*, kMessages> indexed() {
    // The braces set the slots to null, which is how a message without an entry is found later.
    std::array<const Entry*, kMessages> index{};
    // The entry's place in the table doesn't matter, its message number does. A second entry for
    // one message would overwrite the first, and a number past the end would stop the build.
    for (const Entry& e : kTable) index[static_cast<std::size_t>(e.message)] = &e;
    return index;
}
constexpr auto kIndex = indexed();
// The count alone isn't proof: with one message entered twice and another forgotten it still
// matches. The forgotten one then leaves a null slot, which the next assertion catches; together
// they mean exactly one entry for a message.
static_assert(std::size(kTable) == kMessages, "one entry for every message");
constexpr bool everyMessageHasItsEntry() {
    for (const Entry* e : kIndex)
        if (!e) return false;
    return true;
}
static_assert(everyMessageHasItsEntry(), "no message without an entry");

}  // namespace

Language userLanguage() {
    return platform::userReadsJapanese() ? Language::Japanese : Language::English;
}

std::string_view pattern(Language language, Message message) {
    // No null check is needed, since the assertions above have proved the slots filled; the number
    // itself isn't checked, so `message` must be a real enumerator.
    const Entry& e = *kIndex[static_cast<std::size_t>(message)];
    return language == Language::Japanese ? e.japanese : e.english;
}

// Copies the pattern byte by byte and puts an argument wherever a placeholder stands. For
// MixedForms in English, the arguments `a.txt` and `b.txt` give a text that starts `a.txt is not
// in the form of b.txt`. The arguments are views and are copied into the result, so they need to
// live no longer than the call.
std::string text(Language language, Message message,
                 std::initializer_list<std::string_view> arguments) {
    const std::string_view p = pattern(language, message);
    std::string out;
    out.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        // A placeholder is exactly three bytes, with one digit from 1 to 9 between the braces. The
        // length test keeps p[i + 2] inside the pattern and still accepts a `{1}` at the very end.
        // A brace that doesn't fit, as in `{0}` or `{10}`, is copied as ordinary text. Comparing
        // bytes suits UTF-8, where a multi-byte character contains no ASCII byte.
        if (p[i] == '{' && i + 2 < p.size() && p[i + 2] == '}' && p[i + 1] >= '1' &&
            p[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(p[i + 1] - '1');
            // A placeholder without an argument disappears from the text, and surplus arguments
            // are ignored. CommandRun relies on the latter when it passes two strings to a pattern
            // with one placeholder.
            if (n < arguments.size()) out.append(arguments.begin()[n]);
            // Together with the loop's ++i this skips the three bytes. Inserted text isn't scanned
            // again, so a file named `{2}` is shown unchanged.
            i += 2;
        } else {
            out.push_back(p[i]);
        }
    }
    return out;
}

std::string shownName(Language language, const std::string& fileName, bool input) {
    // `-` stands for a different stream on each side, and `input` picks the words. A file really
    // called `-` can be given as `./-`, which doesn't match and is shown as a path.
    if (fileName == kStandardStream)
        return text(language, input ? Message::StandardInputName : Message::StandardOutputName);
    return platform::fromFileName(fileName).toStdString();
}

}  // namespace cli
