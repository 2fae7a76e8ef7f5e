# What the Windows zip holds, from the settings a build was made with: its command-line tools,
# whether it carries the demo publisher, and its Japanese read-me. Sourced by
# scripts/build-windows, which puts the zip together, and by tests/packaging/check-windows-readme.

# The command-line programs that go into the zip beside lapimervan.exe. Each has a function
# windows_tool_<its name, - written _> that prints its section of the read-me; a new tool gets
# its place here and such a function.
WINDOWS_TOOLS=(lapimervan-cli lapimervan-bench)

windows_tool_lapimervan_cli() {
    cat <<'EOF'
lapimervan-cli.exe は、同じ重複の取り除きをコマンドプロンプトや PowerShell から行う
コンソールのプログラムです。発行元のページは読みません。

    lapimervan-cli.exe [オプション] [--] [入力ファイル...]

入力ファイルを順に読み、残った行を標準出力（-o のときはそのファイル）に書きます。入力
ファイルを省くか - と書くと標準入力を読みます。入出力はバイトのまま（CR LF への変換も
Ctrl+Z の終わりもありません）で、行の終わりは既定で CR LF です（--eol lf で LF）。パイプから
読むときは、残った行を次の入力を待つ前に標準出力に書きます。

  -o ファイル          結果をこのファイルに書きます。
  --removed ファイル   取り除いた行をこのファイルに書きます。
  --exclude ファイル   このファイルの行を、最初から出てきたものとして取り除きます（何度でも）。
  --ignore-case        大文字と小文字を区別しません。
  --ignore-width       全角と半角を区別しません（ｶﾞ と ガ、ＡＢＣ と ABC など）。
  --trim               前後の空白（半角・全角の空白とタブ）を無視します。
  --unify-crlf         CR だけの改行も行の終わりとします。
  --force              同じ名前のファイルがあれば置き換えます（ないときは書きません）。
  --stats              最後に読んだ行数などを表示します。
  --help               使い方を表示します。

例:
    type 一覧.txt | lapimervan-cli.exe > 結果.txt
    lapimervan-cli.exe 一月.txt 二月.txt -o 全部.txt
    lapimervan-cli.exe --exclude 除外.txt --removed 削除行.txt 名簿.txt -o 名簿2.txt
    lapimervan-cli.exe --ignore-case --ignore-width --trim 名簿.txt -o 名簿.txt --force

-o と --removed のファイルは、最後にできあがったものだけが現れます。途中で Ctrl+C や
ウィンドウを閉じて止めたときは何も残りません（タスク マネージャーで強制終了したときだけ、
隠しファイル .lapimervan-cli-*.tmp が一つ残ることがあります）。メッセージは Windows の表示
言語が日本語なら日本語で表示されます。終了コードは 0 が完了、1 が読み書きの失敗、2 が
使い方の誤り、3 が 500 万文字を超える行、130 が Ctrl+C などで止めたときです。

EOF
}

windows_tool_lapimervan_bench() {
    cat <<'EOF'
lapimervan-bench.exe は、画面を開かず、発行元のページも読まずに、同じ処理をコマンド
プロンプトから行います。

    lapimervan-bench.exe [--unify-crlf] [--threads N] [--memory-limit MIB] 入力ファイル 出力ファイル

  --unify-crlf        先に改行を CR LF にそろえます（作業ファイルは一時フォルダーに作ります）。
  --threads N         N 個のスレッドで処理します（1 は一つずつ）。
  --memory-limit MIB  使うメモリーの上限（MiB）。超えた分は出力ファイルのフォルダーの
                      隠しファイルで処理します。既定は実メモリーの半分です。

読んだ行数、残した行数と時間を表示します。終了コードは 0 が保存できたとき、1 がそれ以外の
失敗、2 が使い方の誤り、3 が 500 万文字を超える行、4 が空でない行が一つもないとき、
5 が 0 バイトのファイルです。0 以外のときは何も書き込みません。
EOF
}

# A build's setting from its CMakeCache.txt.
windows_setting() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The address of the publisher's page that the build BUILD_DIR reads.
windows_publisher_page() {
    echo "$(windows_setting "$1" LAPIMERVAN_VENDOR_SCHEME)://$(windows_setting "$1" LAPIMERVAN_VENDOR_HOST)/lapimervan/"
}

# True when the build BUILD_DIR reads the bundled demo page, whose server the zip then carries.
windows_zip_has_demo() {
    [ "$(windows_publisher_page "$1")" = "http://127.0.0.1:8631/lapimervan/" ]
}

# What one file of the zip is, for the read-me's list: its place in the list and what it is. Fails
# for a file it does not know, so that nothing lands in the zip unnamed.
windows_file_entry() {
    case $1 in
        lapimervan.exe) echo "1 プログラム" ;;
        lapimervan-demo-publisher.exe) echo "3 デモ用の発行元のサーバー" ;;
        demo-start.bat) echo "3 デモ用のサーバーとプログラムを起動します" ;;
        README-ja.txt) echo "4 この説明" ;;
        qt.conf) echo "5 Qt が自分のファイルを見つけるための設定" ;;
        translations\\qtbase_ja.qm) echo "5 Qt の日本語の表示（「はい」「キャンセル」など）" ;;
        platforms\\*.dll | styles\\*.dll) echo "6 Qt の Windows 用の部品" ;;
        Qt6*.dll) echo "6 Qt のライブラリー" ;;
        lib*.dll) echo "7 GCC（MinGW-w64）のライブラリー" ;;
        *.exe)
            local tool
            for tool in "${WINDOWS_TOOLS[@]}"; do
                if [ "$1" = "$tool.exe" ]; then
                    echo "2 コマンドラインのプログラム（「コマンドラインのプログラム」を参照）"
                    return 0
                fi
            done
            return 1
            ;;
        *) return 1 ;;
    esac
}

# The zip's list of files: "  NAME  WHAT" lines, in the order of windows_file_entry, for the
# names (Windows paths inside the zip) given on standard input.
windows_file_list() {
    local file entry width=0 entries=()
    while IFS= read -r file; do
        if ! entry=$(windows_file_entry "$file"); then
            echo "write_windows_readme: nothing to say of $file in the zip" >&2
            return 1
        fi
        entries+=("${entry%% *}"$'\t'"$file"$'\t'"${entry#* }")
        [ ${#file} -gt $width ] && width=${#file}
    done
    local rank what
    printf '%s\n' "${entries[@]}" | LC_ALL=C sort -t $'\t' -k1,1n -k2,2 |
        while IFS=$'\t' read -r rank file what; do
            printf '  %-*s  %s\n' "$width" "$file" "$what"
        done
}

# write_windows_readme STAGE BUILD_DIR: STAGE/README-ja.txt (UTF-8 with a byte-order mark, CR LF)
# for the folder STAGE that becomes the zip, made by the build BUILD_DIR.
write_windows_readme() {
    local stage=$1 build=$2
    local page
    page=$(windows_publisher_page "$build")
    local list
    list=$(cd "$stage" && { find . -type f ! -name README-ja.txt; echo ./README-ja.txt; } |
        sed 's|^\./||; s|/|\\|g' | windows_file_list) || return 1
    local tools=() tool
    for tool in "${WINDOWS_TOOLS[@]}"; do
        [ -e "$stage/$tool.exe" ] && tools+=("$tool")
    done
    local text
    text=$(
        cat <<EOF
ラピコットメルヴァーン　Windows 64 ビット版

テキストファイルから重複した行と空の行を取り除くプログラムです。

■ はじめに
この zip の中身を、先にすべてフォルダーへ展開してください（zip を右クリックして「すべて展開」）。
zip を開いたまま中の lapimervan.exe を実行しないでください。
フォルダーの場所が長すぎる（228 文字を超える）と起動しません。

■ 使い方
lapimervan.exe を実行します。プログラムは起動のたびに発行元のページ
$page
を読み、お知らせがあれば表示してから画面を開きます。ページを読めないときは
「サーバーにアクセスできませんでした。」と表示して終わります。
二つ目を起動しようとしても、同じフォルダーでは一つしか動きません。

・ファイル開く(B)
  テキストファイルを選ぶと、空の行と、前に出てきた行と同じ行を取り除きます。それぞれの行は
  最初に出てきた一つだけが元の順に残り、行はそのまま比べます（下の (E)(F)(G) のチェックで
  比べ方を変えられます）。結果はすぐに DataFile<番号>.txt として保存され（番号は 1 から、
  空いているいちばん小さな番号）、「重複チェックが完了しました。」と表示されます。
  テキストファイルは、この画面にドラッグ＆ドロップしても、エクスプローラーの「プログラムから
  開く」で lapimervan.exe を選んでも開けます。
・中止(C)
  処理中の実行を止めます。途中の結果は何も残りません。
・リセット(D)
  結果を保存したあと、次のファイルを開ける状態に戻します。
・改行をCrLfに統一する(A)
  チェックを入れると、先に改行（LF、CR、CR LF）をすべて CR LF にそろえてから重複を取り除き
  ます。そろえたファイルは作業ファイル LfCrReplace.txt に書き込まれます。
・大文字と小文字を区別しない(E)
  チェックを入れると、大文字と小文字を同じ文字として比べます（Apple と apple など）。
・全角と半角を区別しない(F)
  チェックを入れると、全角と半角を同じ文字として比べます（ＡＢＣ と ABC、ｶﾞｲﾄﾞ と ガイド
  など）。
・前後の空白を無視する(G)
  チェックを入れると、行の前後の空白（半角・全角の空白とタブ）を除いて比べます。空白だけの
  行は空の行として取り除きます（空白だけの行しかないファイルは、空の行だけのファイルと同じく
  「エラーまたはファイルを開けませんでした。」となります）。
・削除した行も保存する(H)
  チェックを入れると、前に出てきた行と同じで取り除いた行を、そのままの形で元の順に、結果と
  同じフォルダーの DataFile<番号>_削除行.txt にも保存します（取り除いた行がなければ 0 バイト
  のファイルです）。番号は二つの名前がどちらも空いているいちばん小さな番号で、二つのファイル
  は両方とも保存されるか、どちらも保存されないかのどちらかです。
(E)(F)(G) のチェックを入れても、残る行は最初に出てきたときのままです。四つのチェックは
起動のたびにすべて外れた状態で始まり、処理を始めたときの状態で処理されます。
Alt キーを押しながら括弧の中の文字を押すと、そのボタンやチェックボックスを操作できます。
1 行が 500 万文字を超えるファイルは扱えません。

■ 読めるファイル
ファイルの先頭のバイトオーダーマーク（BOM）で読み方が決まります。
・UTF-8（BOM 付き）
・UTF-16LE（メモ帳の「Unicode」）、UTF-16BE
・BOM のないファイルは Windows の ANSI コードページ（日本語の Windows では Shift-JIS）
結果のファイルは元のファイルと同じ文字コード（同じ BOM）で、行の終わりはすべて CR LF です。

■ 結果の保存先
結果の DataFile<番号>.txt（と DataFile<番号>_削除行.txt）、作業ファイル LfCrReplace.txt、
お知らせの記録 InfoLog.txt は、lapimervan.exe と同じフォルダーに書き込まれます。そのフォルダーに
書き込めないとき（Program Files の中など）は、ドキュメントの中のフォルダー
Documents\\ラピコットメルヴァーン（初めての起動で作られます）に書き込まれます。
元のファイルが書き換えられることはありません。
EOF
        if [ ${#tools[@]} -gt 0 ]; then
            printf '\n■ コマンドラインのプログラム\n'
            for tool in "${tools[@]}"; do
                "windows_tool_${tool//-/_}"
            done
        fi
        # The demo and how to make a zip of one's own: only the zip of the bundled demo page.
        if [ -e "$stage/demo-start.bat" ]; then
            cat <<EOF

■ すぐに試すには（デモ）
この版の発行元のページ $page は、同梱のデモ用のサーバー
lapimervan-demo-publisher.exe が配信します。demo-start.bat を実行すると、サーバーを起動して
からプログラムが起動し、プログラムを終えるとサーバーも止まります。

■ 自分の発行元のページを使って配布するには
Debian 12 でソースを取得し、発行元の設定を付けて作り直します。

    scripts/build-windows -DLAPIMERVAN_VENDOR_HOST=発行元のホスト名[:ポート] \\
        -DLAPIMERVAN_VENDOR_SCHEME=https -DLAPIMERVAN_STOP_CODE='7 文字の記号'

できあがる dist/lapimervan-windows-x64.zip を配布してください。発行元のページは
SCHEME://HOST/lapimervan/ から読まれます。既定以外の発行元で作った zip には、デモ用の
サーバーと demo-start.bat は入りません。
EOF
        fi
        cat <<EOF

■ この zip に入っているもの
EOF
        echo "$list"
    )
    { printf '\xEF\xBB\xBF'; printf '%s\n' "$text" | sed 's/\r*$/\r/'; } >"$stage/README-ja.txt"
}
