<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The program's texts in English. Each source is the Japanese the program shows under a Japanese
     locale and under C/POSIX; %1, %2... are the names and causes put in, in the order English wants. -->
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>texts</name>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>(空)</source>
        <translation>(empty)</translation>
    </message>
    <message>
        <source>ファイル %1 は開けません</source>
        <translation>Cannot open file %1</translation>
    </message>
    <message>
        <source>ファイル %1 を作成できません</source>
        <translation>Cannot create file %1</translation>
    </message>
    <message>
        <source>このコンピューターのファイルではありません。</source>
        <translation>It is not a file of this computer.</translation>
    </message>
    <message>
        <source>名前に NUL 文字が含まれています。</source>
        <translation>The name holds a NUL character.</translation>
    </message>
    <message>
        <source>URI に ? で始まる問い合わせか # で始まる断片が付いていて、ファイルを指していません。</source>
        <translation>The URI carries a query (from a ?) or a fragment (from a #), and names no file.</translation>
    </message>
    <message>
        <source>絶対パスではありません。</source>
        <translation>It is not an absolute path.</translation>
    </message>
    <message>
        <source>通常のファイルではありません。</source>
        <translation>It is not a regular file.</translation>
    </message>
    <message>
        <source>ファイル %1 は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません。</source>
        <translation>File %1 was not compressed: the compressor component offers no stream interface (IStream).</translation>
    </message>
    <message>
        <source>ファイル %1 は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません (エラー %2)。</source>
        <translation>File %1 was not compressed: the compressor component offers no stream interface (IStream) (error %2).</translation>
    </message>
    <message>
        <source>ファイル %1 を読み込めませんでした。出力は作成していません。</source>
        <translation>File %1 could not be read. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 は圧縮中に変更されました。出力は作成していません。</source>
        <translation>File %1 was changed while it was being compressed. No output was made.</translation>
    </message>
    <message>
        <source>圧縮コンポーネントが %1 の圧縮データを渡せませんでした (エラー %2)。出力は作成していません。</source>
        <translation>The compressor component could not hand over the compressed data of %1 (error %2). No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 を圧縮できませんでした: メモリが足りません。出力は作成していません。</source>
        <translation>File %1 could not be compressed: not enough memory. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 を圧縮できませんでした: 圧縮データを一時的に置く空きがありません。出力は作成していません。</source>
        <translation>File %1 could not be compressed: there is no room to set the compressed data aside. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 を圧縮できませんでした: フォルダー %2 に圧縮データを一時的に置く空きがありません。出力は作成していません。</source>
        <translation>File %1 could not be compressed: there is no room in folder %2 to set the compressed data aside. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 を圧縮できませんでした: 圧縮データを一時的に書き込めませんでした。出力は作成していません。</source>
        <translation>File %1 could not be compressed: the compressed data could not be set aside. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 を圧縮できませんでした: フォルダー %2 に圧縮データを一時的に書き込めませんでした。出力は作成していません。</source>
        <translation>File %1 could not be compressed: the compressed data could not be set aside in folder %2. No output was made.</translation>
    </message>
    <message>
        <source>圧縮コンポーネントが %1 の圧縮に失敗しました (エラー %2)。出力は作成していません。</source>
        <translation>The compressor component failed to compress %1 (error %2). No output was made.</translation>
    </message>
    <message>
        <source>圧縮コンポーネントが %1 に誤ったチェックサムを返しました。出力は作成していません。</source>
        <translation>The compressor component returned a wrong checksum for %1. No output was made.</translation>
    </message>
    <message>
        <source>ファイル %1 に書き込めませんでした。出力は作成していません。</source>
        <translation>Could not write to file %1. No output was made.</translation>
    </message>
    <message>
        <source>権限を設定できませんでした</source>
        <translation>its permissions could not be set</translation>
    </message>
    <message>
        <source>名前を付けられませんでした</source>
        <translation>it could not be given its name</translation>
    </message>
    <message>
        <source>ディスクに同期できませんでした</source>
        <translation>it could not be synced to disk</translation>
    </message>
    <message>
        <source>フォルダーをディスクに同期できませんでした</source>
        <translation>its folder could not be synced to disk</translation>
    </message>
    <message>
        <source>閉じられませんでした</source>
        <translation>it could not be closed</translation>
    </message>
    <message>
        <source>ファイル %1 を完成できませんでした: %2。元のファイルは残してあります。</source>
        <translation>File %1 could not be completed: %2. The source file has been kept.</translation>
    </message>
    <message>
        <source>ファイル %1 を完成できませんでした: 権限を設定できませんでした。このファイル システムでは、元のファイルを読めない人にも読めるファイルになります。元のファイルは残してあります。</source>
        <translation>File %1 could not be completed: its permissions could not be set. On this file system it would be readable by people who cannot read the source file. The source file has been kept.</translation>
    </message>
    <message>
        <source>フォルダーが追加専用 (append-only) のため、既にあるファイルを置き換えられません。</source>
        <translation>The folder is append-only, so a file already there cannot be replaced.</translation>
    </message>
    <message>
        <source>一時ファイル %1 を削除できなかったため、残っています。</source>
        <translation>The temporary file %1 could not be removed and is left behind.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 出力 %2 を読み返したところ、%3。</source>
        <translation>File %1 was not deleted: its output %2, read back, %3.</translation>
    </message>
    <message>
        <source>読み返せませんでした</source>
        <translation>could not be read</translation>
    </message>
    <message>
        <source>検査できませんでした (メモリ不足)</source>
        <translation>could not be checked (not enough memory)</translation>
    </message>
    <message>
        <source>有効な gzip データではありませんでした</source>
        <translation>was not valid gzip data</translation>
    </message>
    <message>
        <source>メンバーが 2 つ以上ありました</source>
        <translation>held more than one member</translation>
    </message>
    <message>
        <source>メンバーが途中で終わっていました</source>
        <translation>ended in the middle of its member</translation>
    </message>
    <message>
        <source>読み込んだデータと一致しませんでした</source>
        <translation>did not match the data that was read</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 圧縮した後で変更されました。</source>
        <translation>File %1 was not deleted: it was changed after it was compressed.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 圧縮した後で変更されていないことを確かめられませんでした。</source>
        <translation>File %1 was not deleted: it could not be made sure that it was not changed after it was compressed.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: フォルダー %2 は読み取りが許可されていないため、出力をディスクに確定させることができません。</source>
        <translation>File %1 was not deleted: folder %2 may not be read, so its output cannot be made durable on disk.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 出力 %2 が別のファイルに置き換えられました。</source>
        <translation>File %1 was not deleted: its output %2 was replaced by another file.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 拡張属性を読み取れなかったため、出力 %2 に引き継げません。</source>
        <translation>File %1 was not deleted: its extended attributes could not be read, so they cannot be carried over to its output %2.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 出力 %2 の拡張属性 %3 が元のファイルと一致しません。</source>
        <translation>File %1 was not deleted: the extended attribute %3 of its output %2 does not match the source file's.</translation>
    </message>
    <message>
        <source>ファイル %1 は削除していません: 拡張属性 %3 を出力 %2 に付けられませんでした。</source>
        <translation>File %1 was not deleted: the extended attribute %3 could not be given to its output %2.</translation>
    </message>
    <message>
        <source>ファイル %1 を削除できませんでした。</source>
        <translation>File %1 could not be deleted.</translation>
    </message>
    <message>
        <source>ファイル %1 は圧縮していません: 出力の名前 %2 は、このドロップでこの後に圧縮するファイルの名前です。</source>
        <translation>File %1 was not compressed: its output's name %2 is the name of a file this drop is still to compress.</translation>
    </message>
    <message>
        <source>%1/%2 行目</source>
        <translation>%1, line %2</translation>
    </message>
    <message>
        <source>実行を終了するには［はい］ 実行を継続するには［いいえ］ デバッグするには［キャンセル］を押してください。</source>
        <translation>Press [Yes] to end the program, [No] to go on, or [Cancel] to debug.</translation>
    </message>
    <message>
        <source>その操作は実装されていません。</source>
        <translation>The operation is not implemented.</translation>
    </message>
    <message>
        <source>そのインターフェイスはサポートされていません。</source>
        <translation>The interface is not supported.</translation>
    </message>
    <message>
        <source>無効なポインタです。</source>
        <translation>Invalid pointer.</translation>
    </message>
    <message>
        <source>操作は中止されました。</source>
        <translation>The operation was aborted.</translation>
    </message>
    <message>
        <source>エラーを特定できません。</source>
        <translation>Unspecified error.</translation>
    </message>
    <message>
        <source>予期しないエラーです。</source>
        <translation>Unexpected error.</translation>
    </message>
    <message>
        <source>アクセスが拒否されました。</source>
        <translation>Access denied.</translation>
    </message>
    <message>
        <source>メモリが不足しています。</source>
        <translation>Not enough memory.</translation>
    </message>
    <message>
        <source>引数が無効です。</source>
        <translation>Invalid argument.</translation>
    </message>
    <message>
        <source>このクラスは集約できません。</source>
        <translation>This class cannot be aggregated.</translation>
    </message>
    <message>
        <source>このモジュールはそのクラスを提供していません。</source>
        <translation>This module does not offer that class.</translation>
    </message>
    <message>
        <source>クラスが登録されていません。</source>
        <translation>Class not registered.</translation>
    </message>
    <message>
        <source>CoInitialize が呼び出されていません。</source>
        <translation>CoInitialize has not been called.</translation>
    </message>
    <message>
        <source>モジュールが見つかりません。</source>
        <translation>The module could not be found.</translation>
    </message>
    <message>
        <source>モジュールのイメージが正しくありません。</source>
        <translation>The module's image is not valid.</translation>
    </message>
    <message>
        <source>関数が無効です。</source>
        <translation>Invalid function.</translation>
    </message>
    <message>
        <source>書き込み中にエラーが発生しました。</source>
        <translation>An error occurred while writing.</translation>
    </message>
    <message>
        <source>読み取り中にエラーが発生しました。</source>
        <translation>An error occurred while reading.</translation>
    </message>
    <message>
        <source>ディスクに空き領域がありません。</source>
        <translation>There is no space left on the disk.</translation>
    </message>
    <message>
        <source>オブジェクトは元に戻されました。</source>
        <translation>The object has been reverted.</translation>
    </message>
    <message>
        <source>データが不完全です。</source>
        <translation>The data is incomplete.</translation>
    </message>
</context>
</TS>
