// The program's texts in the desktop's language: every text in English beside its Japanese, the
// language a locale gets, and the translations the program puts in place for it.
#include "jobs/checks.h"
#include "jobs/file_outcome.h"
#include "jobs/texts.h"
#include "shell/desktop_language.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using texts::IPhrasebook;

// One text, made with the words of a phrasebook, in Japanese and in English.
struct TText {
    const char* what;
    std::function<std::string(const IPhrasebook&)> make;
    std::string japanese;
    std::string english;
};

std::string Cause(int error) { return "\n" + texts::SystemCause(error); }

// Every text the program shows, each with what goes into it; the causes of our own words made in
// Japanese, as the jobs make them, and put in the desktop's language where the warning is made.
std::vector<TText> EveryText() {
    using namespace texts;
    const std::string p = "/d/a b.txt", o = "/d/a b.txt.gz";
    std::vector<TText> all = {
        {"caption", [](auto& b) { return Say(b, "警告"); }, "警告", "Warning"},
        {"open, system's cause", [&](auto& b) { return CannotOpen(p, SystemCause(ENOENT), b); },
         "ファイル /d/a b.txt は開けません" + Cause(ENOENT), "Cannot open file /d/a b.txt" + Cause(ENOENT)},
        {"open, nothing named", [](auto& b) { return CannotOpen("", NotAnAbsolutePath(), b); },
         "ファイル (空) は開けません\n絶対パスではありません。", "Cannot open file (empty)\nIt is not an absolute path."},
        {"open, not local", [](auto& b) { return CannotOpen("sftp://h/x", NotALocalFile(), b); },
         "ファイル sftp://h/x は開けません\nこのコンピューターのファイルではありません。",
         "Cannot open file sftp://h/x\nIt is not a file of this computer."},
        {"open, NUL", [](auto& b) { return CannotOpen("file:///a%00b", NotAPath(), b); },
         "ファイル file:///a%00b は開けません\n名前に NUL 文字が含まれています。",
         "Cannot open file file:///a%00b\nThe name holds a NUL character."},
        {"open, query", [](auto& b) { return CannotOpen("file:///a?b", QueryOrFragment(), b); },
         "ファイル file:///a?b は開けません\nURI に ? で始まる問い合わせか # で始まる断片が付いていて、ファイルを指していません。",
         "Cannot open file file:///a?b\nThe URI carries a query (from a ?) or a fragment (from a #), and names no file."},
        {"open, not regular", [&](auto& b) { return CannotOpen(p, NotARegularFile(), b); },
         "ファイル /d/a b.txt は開けません\n通常のファイルではありません。", "Cannot open file /d/a b.txt\nIt is not a regular file."},
        {"create, append-only", [&](auto& b) { return CannotCreate(o, AppendOnlyFolder(), b); },
         "ファイル /d/a b.txt.gz を作成できません\nフォルダーが追加専用 (append-only) のため、既にあるファイルを置き換えられません。",
         "Cannot create file /d/a b.txt.gz\nThe folder is append-only, so a file already there cannot be replaced."},
        {"no stream face", [&](auto& b) { return NoStreamFace(p, S_OK, b); },
         "ファイル /d/a b.txt は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません。",
         "File /d/a b.txt was not compressed: the compressor component offers no stream interface (IStream)."},
        {"no stream face, code", [&](auto& b) { return NoStreamFace(p, E_NOINTERFACE, b); },
         "ファイル /d/a b.txt は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません (エラー 80004002)。",
         "File /d/a b.txt was not compressed: the compressor component offers no stream interface (IStream) (error 80004002)."},
        {"read", [&](auto& b) { return ReadFailed(p, EIO, b); },
         "ファイル /d/a b.txt を読み込めませんでした。出力は作成していません。" + Cause(EIO),
         "File /d/a b.txt could not be read. No output was made." + Cause(EIO)},
        {"changed while read", [&](auto& b) { return ChangedWhileRead(p, b); },
         "ファイル /d/a b.txt は圧縮中に変更されました。出力は作成していません。",
         "File /d/a b.txt was changed while it was being compressed. No output was made."},
        {"body not delivered", [&](auto& b) { return BodyNotDelivered(p, E_FAIL, b); },
         "圧縮コンポーネントが /d/a b.txt の圧縮データを渡せませんでした (エラー 80004005)。出力は作成していません。",
         "The compressor component could not hand over the compressed data of /d/a b.txt (error 80004005). No output was made."},
        {"no memory", [&](auto& b) { return NoMemory(p, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: メモリが足りません。出力は作成していません。" + Cause(ENOMEM),
         "File /d/a b.txt could not be compressed: not enough memory. No output was made." + Cause(ENOMEM)},
        {"component: no room", [&](auto& b) { return ComponentFailed(p, "", STG_E_MEDIUMFULL, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: 圧縮データを一時的に置く空きがありません。出力は作成していません。" + Cause(ENOSPC),
         "File /d/a b.txt could not be compressed: there is no room to set the compressed data aside. No output was made." +
             Cause(ENOSPC)},
        {"component: no room in a folder", [&](auto& b) { return ComponentFailed(p, "/tmp", STG_E_MEDIUMFULL, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: フォルダー /tmp に圧縮データを一時的に置く空きがありません。出力は作成していません。" +
             Cause(ENOSPC),
         "File /d/a b.txt could not be compressed: there is no room in folder /tmp to set the compressed data aside. No output "
         "was made." + Cause(ENOSPC)},
        {"component: write fault", [&](auto& b) { return ComponentFailed(p, "", STG_E_WRITEFAULT, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: 圧縮データを一時的に書き込めませんでした。出力は作成していません。" + Cause(EIO),
         "File /d/a b.txt could not be compressed: the compressed data could not be set aside. No output was made." + Cause(EIO)},
        {"component: write fault in a folder", [&](auto& b) { return ComponentFailed(p, "/tmp", STG_E_WRITEFAULT, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: フォルダー /tmp に圧縮データを一時的に書き込めませんでした。出力は作成していません。" +
             Cause(EIO),
         "File /d/a b.txt could not be compressed: the compressed data could not be set aside in folder /tmp. No output was made." +
             Cause(EIO)},
        {"component: memory", [&](auto& b) { return ComponentFailed(p, "/tmp", STG_E_INSUFFICIENTMEMORY, b); },
         "ファイル /d/a b.txt を圧縮できませんでした: メモリが足りません。出力は作成していません。" + Cause(ENOMEM),
         "File /d/a b.txt could not be compressed: not enough memory. No output was made." + Cause(ENOMEM)},
        {"component: other", [&](auto& b) { return ComponentFailed(p, "", E_UNEXPECTED, b); },
         "圧縮コンポーネントが /d/a b.txt の圧縮に失敗しました (エラー 8000FFFF)。出力は作成していません。",
         "The compressor component failed to compress /d/a b.txt (error 8000FFFF). No output was made."},
        {"wrong checksum", [&](auto& b) { return WrongChecksum(p, b); },
         "圧縮コンポーネントが /d/a b.txt に誤ったチェックサムを返しました。出力は作成していません。",
         "The compressor component returned a wrong checksum for /d/a b.txt. No output was made."},
        {"write", [&](auto& b) { return WriteFailed(o, ENOSPC, b); },
         "ファイル /d/a b.txt.gz に書き込めませんでした。出力は作成していません。" + Cause(ENOSPC),
         "Could not write to file /d/a b.txt.gz. No output was made." + Cause(ENOSPC)},
        {"more readable", [&](auto& b) { return PublishRefusedMoreReadable(o, 0, b); },
         "ファイル /d/a b.txt.gz を完成できませんでした: 権限を設定できませんでした。このファイル システムでは、元のファイルを読めない人にも"
         "読めるファイルになります。元のファイルは残してあります。",
         "File /d/a b.txt.gz could not be completed: its permissions could not be set. On this file system it would be readable "
         "by people who cannot read the source file. The source file has been kept."},
        {"temporary left", [](auto& b) { return TemporaryLeft("/d/.wemble-1", EACCES, b); },
         "一時ファイル /d/.wemble-1 を削除できなかったため、残っています。" + Cause(EACCES),
         "The temporary file /d/.wemble-1 could not be removed and is left behind." + Cause(EACCES)},
        {"not deleted: changed", [&](auto& b) { return NotDeletedChanged(p, b); },
         "ファイル /d/a b.txt は削除していません: 圧縮した後で変更されました。",
         "File /d/a b.txt was not deleted: it was changed after it was compressed."},
        {"not deleted: unverified", [&](auto& b) { return NotDeletedUnverified(p, EIO, b); },
         "ファイル /d/a b.txt は削除していません: 圧縮した後で変更されていないことを確かめられませんでした。" + Cause(EIO),
         "File /d/a b.txt was not deleted: it could not be made sure that it was not changed after it was compressed." + Cause(EIO)},
        {"not deleted: folder unreadable", [&](auto& b) { return NotDeletedFolderUnreadable(p, "/d", b); },
         "ファイル /d/a b.txt は削除していません: フォルダー /d は読み取りが許可されていないため、出力をディスクに確定させることができません。",
         "File /d/a b.txt was not deleted: folder /d may not be read, so its output cannot be made durable on disk."},
        // A name with a place's mark in it is put in as it is, never read as a place.
        {"not deleted: output replaced", [](auto& b) { return NotDeletedOutputReplaced("/d/%2", "/d/%1.gz", b); },
         "ファイル /d/%2 は削除していません: 出力 /d/%1.gz が別のファイルに置き換えられました。",
         "File /d/%2 was not deleted: its output /d/%1.gz was replaced by another file."},
        {"not deleted: attributes unread", [&](auto& b) { return NotDeletedAttribute(p, o, "", EIO, b); },
         "ファイル /d/a b.txt は削除していません: 拡張属性を読み取れなかったため、出力 /d/a b.txt.gz に引き継げません。" + Cause(EIO),
         "File /d/a b.txt was not deleted: its extended attributes could not be read, so they cannot be carried over to its "
         "output /d/a b.txt.gz." + Cause(EIO)},
        {"not deleted: attribute differs", [&](auto& b) { return NotDeletedAttribute(p, o, "user.x", 0, b); },
         "ファイル /d/a b.txt は削除していません: 出力 /d/a b.txt.gz の拡張属性 user.x が元のファイルと一致しません。",
         "File /d/a b.txt was not deleted: the extended attribute user.x of its output /d/a b.txt.gz does not match the source "
         "file's."},
        {"not deleted: attribute refused", [&](auto& b) { return NotDeletedAttribute(p, o, "user.x", ENOSPC, b); },
         "ファイル /d/a b.txt は削除していません: 拡張属性 user.x を出力 /d/a b.txt.gz に付けられませんでした。" + Cause(ENOSPC),
         "File /d/a b.txt was not deleted: the extended attribute user.x could not be given to its output /d/a b.txt.gz." +
             Cause(ENOSPC)},
        {"delete", [&](auto& b) { return DeleteFailed(p, EPERM, b); },
         "ファイル /d/a b.txt を削除できませんでした。" + Cause(EPERM), "File /d/a b.txt could not be deleted." + Cause(EPERM)},
        {"later input", [&](auto& b) { return OutputIsLaterInput(p, o, b); },
         "ファイル /d/a b.txt は圧縮していません: 出力の名前 /d/a b.txt.gz は、このドロップでこの後に圧縮するファイルの名前です。",
         "File /d/a b.txt was not compressed: its output's name /d/a b.txt.gz is the name of a file this drop is still to compress."},
        {"check report", [](auto& b) { return HrCheckReport(REGDB_E_CLASSNOTREG, "Create(intfObj)", "main_form.cpp", 42, b); },
         "'Create(intfObj)': クラスが登録されていません。  main_form.cpp/42 行目",
         "'Create(intfObj)': Class not registered.  main_form.cpp, line 42"},
        {"check report, a code of no words",
         [](auto& b) { return HrCheckReport(static_cast<HRESULT>(0x80041234u), "Create(intfObj)", "f.cpp", 7, b); },
         "(Create(intfObj)) Error: 80041234 (-2147216844)  f.cpp/7 行目", "(Create(intfObj)) Error: 80041234 (-2147216844)  f.cpp, line 7"},
        {"assertion report", [](auto& b) { return AssertReport("intf != 0", "f.cpp", 9, b); }, "intf != 0  f.cpp/9 行目",
         "intf != 0  f.cpp, line 9"},
        {"check question", [](auto& b) { return Say(b, kCheckQuestion + 1); },
         "実行を終了するには［はい］ 実行を継続するには［いいえ］ デバッグするには［キャンセル］を押してください。",
         "Press [Yes] to end the program, [No] to go on, or [Cancel] to debug."},
    };
    const std::pair<TPublishStep, std::pair<const char*, const char*>> steps[] = {
        {TPublishStep::Permissions, {"権限を設定できませんでした", "its permissions could not be set"}},
        {TPublishStep::Name, {"名前を付けられませんでした", "it could not be given its name"}},
        {TPublishStep::Sync, {"ディスクに同期できませんでした", "it could not be synced to disk"}},
        {TPublishStep::FolderSync, {"フォルダーをディスクに同期できませんでした", "its folder could not be synced to disk"}},
        {TPublishStep::Close, {"閉じられませんでした", "it could not be closed"}},
    };
    for (const auto& [step, words] : steps)
        all.push_back({words.second, [=](auto& b) { return PublishFailed(o, step, EIO, b); },
                       "ファイル /d/a b.txt.gz を完成できませんでした: " + std::string(words.first) + "。元のファイルは残してあります。" +
                           Cause(EIO),
                       "File /d/a b.txt.gz could not be completed: " + std::string(words.second) +
                           ". The source file has been kept." + Cause(EIO)});
    const std::pair<TReadBackProblem, std::pair<const char*, const char*>> findings[] = {
        {TReadBackProblem::CannotRead, {"読み返せませんでした", "could not be read"}},
        {TReadBackProblem::CannotCheck, {"検査できませんでした (メモリ不足)", "could not be checked (not enough memory)"}},
        {TReadBackProblem::NotGzip, {"有効な gzip データではありませんでした", "was not valid gzip data"}},
        {TReadBackProblem::MoreThanOneMember, {"メンバーが 2 つ以上ありました", "held more than one member"}},
        {TReadBackProblem::Truncated, {"メンバーが途中で終わっていました", "ended in the middle of its member"}},
        {TReadBackProblem::WrongData, {"読み込んだデータと一致しませんでした", "did not match the data that was read"}},
    };
    for (const auto& [problem, words] : findings) {
        // Only a read that failed has the system's cause below.
        const std::string cause = problem == TReadBackProblem::CannotRead ? Cause(EIO) : "";
        all.push_back({words.second, [=](auto& b) { return NotDeletedReadBack(p, o, problem, EIO, b); },
                       "ファイル /d/a b.txt は削除していません: 出力 /d/a b.txt.gz を読み返したところ、" + std::string(words.first) + "。" + cause,
                       "File /d/a b.txt was not deleted: its output /d/a b.txt.gz, read back, " + std::string(words.second) + "." +
                           cause});
    }
    // The system's texts for status codes, as the checks' reports carry them.
    const std::pair<HRESULT, std::pair<const char*, const char*>> codes[] = {
        {E_NOTIMPL, {"その操作は実装されていません。", "The operation is not implemented."}},
        {E_NOINTERFACE, {"そのインターフェイスはサポートされていません。", "The interface is not supported."}},
        {E_POINTER, {"無効なポインタです。", "Invalid pointer."}},
        {E_ABORT, {"操作は中止されました。", "The operation was aborted."}},
        {E_FAIL, {"エラーを特定できません。", "Unspecified error."}},
        {E_UNEXPECTED, {"予期しないエラーです。", "Unexpected error."}},
        {E_ACCESSDENIED, {"アクセスが拒否されました。", "Access denied."}},
        {E_OUTOFMEMORY, {"メモリが不足しています。", "Not enough memory."}},
        {E_INVALIDARG, {"引数が無効です。", "Invalid argument."}},
        {CLASS_E_NOAGGREGATION, {"このクラスは集約できません。", "This class cannot be aggregated."}},
        {CLASS_E_CLASSNOTAVAILABLE, {"このモジュールはそのクラスを提供していません。", "This module does not offer that class."}},
        {REGDB_E_CLASSNOTREG, {"クラスが登録されていません。", "Class not registered."}},
        {CO_E_NOTINITIALIZED, {"CoInitialize が呼び出されていません。", "CoInitialize has not been called."}},
        {CO_E_DLLNOTFOUND, {"モジュールが見つかりません。", "The module could not be found."}},
        {CO_E_ERRORINDLL, {"モジュールのイメージが正しくありません。", "The module's image is not valid."}},
        {STG_E_INVALIDFUNCTION, {"関数が無効です。", "Invalid function."}},
        {STG_E_ACCESSDENIED, {"アクセスが拒否されました。", "Access denied."}},
        {STG_E_INSUFFICIENTMEMORY, {"メモリが不足しています。", "Not enough memory."}},
        {STG_E_INVALIDPOINTER, {"無効なポインタです。", "Invalid pointer."}},
        {STG_E_WRITEFAULT, {"書き込み中にエラーが発生しました。", "An error occurred while writing."}},
        {STG_E_READFAULT, {"読み取り中にエラーが発生しました。", "An error occurred while reading."}},
        {STG_E_MEDIUMFULL, {"ディスクに空き領域がありません。", "There is no space left on the disk."}},
        {STG_E_REVERTED, {"オブジェクトは元に戻されました。", "The object has been reverted."}},
        {STG_E_INCOMPLETE, {"データが不完全です。", "The data is incomplete."}},
    };
    for (const auto& [code, words] : codes)
        all.push_back({words.second, [code = code](auto& b) { return SystemMessageText(code, b); }, words.first, words.second});
    return all;
}

// A locale's settings as the environment holds them, set for one start of the program's language.
class TEnvironment {
public:
    explicit TEnvironment(const TLocaleSettings& settings) {
        Set("LC_ALL", settings.all);
        Set("LC_MESSAGES", settings.messages);
        Set("LANG", settings.lang);
        Set("LANGUAGE", settings.language);
    }
    ~TEnvironment() {
        for (const auto& [name, value] : kept_)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }

private:
    void Set(const char* name, const QString& value) {
        kept_.emplace_back(name, qgetenv(name));
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value.toUtf8());
    }
    std::vector<std::pair<const char*, QByteArray>> kept_;
};

}  // namespace

class TLanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Each text in English, where the program's English is installed, beside its Japanese, which
    // is the text itself; the system's own causes stay as the system words them.
    void everyTextInEnglish() {
        QTranslator english;
        QVERIFY2(english.load(QStringLiteral("wemble_en"), ProgramTranslationsFolder()), qPrintable(ProgramTranslationsFolder()));
        for (const TText& text : EveryText()) {
            const std::string japanese = text.make(texts::Japanese());
            QVERIFY2(japanese == text.japanese, qPrintable(QString("%1: %2").arg(text.what, QString::fromStdString(japanese))));
            QVERIFY(QCoreApplication::installTranslator(&english));
            const std::string english_text = text.make(DesktopPhrasebook());
            QCoreApplication::removeTranslator(&english);
            QVERIFY2(english_text == text.english, qPrintable(QString("%1: %2").arg(text.what, QString::fromStdString(english_text))));
            // With no translation in place the desktop's words are the texts' own.
            QCOMPARE(text.make(DesktopPhrasebook()), text.japanese);
        }
    }

    // The warning as a failure makes it: its cause, made by the jobs in Japanese, said in the same
    // language as the rest; a temporary left below it.
    void warningOfAFailure() {
        TFileFailure failure(TFailed::Open, "", TFailureCause::Words(texts::NotARegularFile()));
        failure.temporaryLeft = "/d/.t";
        failure.temporaryError = EACCES;
        QTranslator english;
        QVERIFY(english.load(QStringLiteral("wemble_en"), ProgramTranslationsFolder()));
        QVERIFY(QCoreApplication::installTranslator(&english));
        const std::string warning = WarningOf(failure, DesktopPhrasebook());
        QCoreApplication::removeTranslator(&english);
        QCOMPARE(warning, "Cannot open file (empty)\nIt is not a regular file.\nThe temporary file /d/.t could not be removed and "
                          "is left behind." + Cause(EACCES));
        QCOMPARE(WarningOf(failure), "ファイル (空) は開けません\n通常のファイルではありません。\n一時ファイル /d/.t を削除できなかったため、残っています。" +
                                         Cause(EACCES));
    }

    // Which of the program's translations a locale gets: "" is the texts' own Japanese.
    void languageOfLocale_data() {
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("available");  // the program's translations, besides English
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no locale at all") << "" << "" << "" << "" << "" << "";
        QTest::newRow("C") << "" << "" << "C" << "" << "" << "";
        QTest::newRow("C.UTF-8") << "" << "" << "C.UTF-8" << "" << "" << "";
        QTest::newRow("POSIX, LANGUAGE ignored as the C library does") << "POSIX" << "" << "de_DE.UTF-8" << "de" << "de" << "";
        QTest::newRow("Japanese") << "" << "" << "ja_JP.UTF-8" << "" << "" << "";
        QTest::newRow("Japanese messages in an English locale") << "" << "ja_JP.UTF-8" << "en_US.UTF-8" << "" << "" << "";
        QTest::newRow("LC_ALL over the rest") << "en_GB.UTF-8" << "ja_JP.UTF-8" << "ja_JP.UTF-8" << "" << "" << "en";
        QTest::newRow("English") << "" << "" << "en_US.UTF-8" << "" << "" << "en";
        QTest::newRow("German, none of its own") << "" << "" << "de_DE.UTF-8" << "" << "" << "en";
        QTest::newRow("German of its own, by its language") << "" << "" << "de_AT.UTF-8@euro" << "" << "de" << "de";
        QTest::newRow("by country first") << "" << "" << "pt_BR.UTF-8" << "" << "pt pt_BR" << "pt_BR";
        QTest::newRow("LANGUAGE's first that has one") << "" << "" << "en_US.UTF-8" << "fr:de" << "de" << "de";
        QTest::newRow("LANGUAGE's Japanese before one that has one") << "" << "" << "de_DE.UTF-8" << "ja:de" << "de" << "";
    }
    void languageOfLocale() {
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(QString, language);
        QFETCH(QString, available);
        QFETCH(QString, chosen);
        const QStringList has = available.split(' ', Qt::SkipEmptyParts) << QStringLiteral("en");
        const QString got = ProgramLanguage(WantedLanguages({lcAll, lcMessages, lang, language}),
                                            [&](const QString& name) { return has.contains(name); });
        QCOMPARE(got, chosen);
    }

    // Started under a locale, the program puts its translation in place, and Qt's for its buttons
    // where Debian ships it (Japanese ones under Japanese); under C, neither.
    void installedForTheEnvironment_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("qtButtons");  // Qt's own words for its buttons
        QTest::newRow("C") << "C" << "警告" << false;
        QTest::newRow("none") << "" << "警告" << false;
        QTest::newRow("Japanese") << "ja_JP.UTF-8" << "警告" << true;
        QTest::newRow("English") << "en_US.UTF-8" << "Warning" << false;
        QTest::newRow("German") << "de_DE.UTF-8" << "Warning" << true;
    }
    void installedForTheEnvironment() {
        QFETCH(QString, lang);
        QFETCH(QString, caption);
        QFETCH(bool, qtButtons);
        const TEnvironment environment({QString(), QString(), lang, QString()});
        const QString yes = QStringLiteral("&Yes");
        {
            const TDesktopLanguage language;
            QCOMPARE(Phrase("警告"), caption);
            const QString button = QCoreApplication::translate("QPlatformTheme", "&Yes");
            QVERIFY2((button != yes) == qtButtons, qPrintable(button));
        }
        // Gone with it.
        QCOMPARE(Phrase("警告"), QStringLiteral("警告"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes);
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    TLanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_test.moc"
