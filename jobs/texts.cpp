// The program's texts about files, and the escaping of the paths they name.
#include "jobs/texts.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace texts {

namespace {

// The length of the UTF-8 sequence at `at` and its code point, or 0 when it is not one.
std::size_t DecodeUtf8(const std::string& s, std::size_t at, char32_t& point) {
    // A sequence is taken only when its lead byte starts a well-formed form, all its continuation
    // bytes lie inside `s`, and it decodes to a scalar value; anything else gives 0, and the
    // caller escapes just the lead byte. Example: C3 A9 has lead C3 in C2..DF, so the length is 2
    // and the start is 0x03, and (0x03 << 6) | 0x29 gives 0xE9. C0 and C1 are refused at once, as
    // they could only start overlong two-byte forms.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, point = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, point = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, point = lead & 0x07;
    else
        return 0;
    // Checked before any continuation byte is read, so a sequence cut off at the end of the path
    // is never read past `s`.
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        // A byte outside 80..BF ends the sequence as invalid, even midway, rather than being
        // folded into the point.
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points past Unicode are not UTF-8.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    // Only lengths 2 to 4 get here; ASCII never reaches this function.
    return length;
}

// Code points that end a line, reorder the text around them or hide themselves.
bool IsHiddenControl(char32_t point) {
    // C1 controls, the Arabic letter mark, the left-to-right and right-to-left marks, the line and
    // paragraph separators with the bidi embeddings and overrides (2028..202E), the bidi isolates
    // and U+FEFF. A shown path holding one could break a message's line or reorder the text around
    // it.
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

// Always four characters, a backslash, x and two upper-case hex digits; five bytes leaves room for
// the terminating NUL.
void AppendByteEscape(std::string& out, unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

// Cast to unsigned so that a failing code, whose top bit is set, prints as its eight hex digits,
// not as a negative number.
std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, static_cast<std::uint32_t>(code));
    return text;
}

// A cause, when there is one, stands below the text. One in words of ours is said as the book
// says it; the system's own text has no other words and stays as it is.
std::string WithCause(const std::string& text, const std::string& cause, const IPhrasebook& book) {
    // An empty cause, as SystemCause gives for errno 0, adds no second line.
    return cause.empty() ? text : text + "\n" + book.Phrase(cause);
}

// A name as a text shows it; one that is empty says so, so that no text names a blank.
std::string Named(const std::string& path, const IPhrasebook& book) {
    // Any other path goes through ShownPath, so no control character or bidi mark of a name
    // reaches the message unescaped.
    return path.empty() ? book.Phrase("(空)") : ShownPath(path);
}

class TJapanese final : public IPhrasebook {
public:
    // The source texts are already in Japanese, so this book hands back each text unchanged.
    std::string Phrase(const std::string& source) const override { return source; }
};

}  // namespace

const IPhrasebook& Japanese() {
    // A function-local static, built once on the first call; every caller gets the same object.
    static const TJapanese japanese;
    return japanese;
}

// The phrase is looked up first, and the placeholders %1 to %9 are filled in after, so a
// translated text may place the arguments in any order. Example: "%2 / %1" with {"a", "b"} gives
// "b / a". A % followed by 0, by a digit past the number of arguments or by nothing is copied as
// it stands. Inserted text is never scanned again, so a path holding "%1" is not replaced.
std::string Say(const IPhrasebook& book, const char* source, std::initializer_list<std::string> args) {
    const std::string phrase = book.Phrase(source);
    std::string out;
    out.reserve(phrase.size());
    for (std::size_t at = 0; at < phrase.size(); ++at) {
        const char c = phrase[at];
        if (c == '%' && at + 1 < phrase.size() && phrase[at + 1] >= '1' && phrase[at + 1] <= '9' &&
            static_cast<std::size_t>(phrase[at + 1] - '1') < args.size()) {
            out += args.begin()[phrase[at + 1] - '1'];
            // Skips the digit, which the argument has taken the place of.
            ++at;
        } else {
            out += c;
        }
    }
    return out;
}

std::string ShownPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
        // ASCII is handled byte by byte. The backslash is doubled so that a real backslash is
        // never read as the start of an escape.
        if (byte < 0x80) {
            switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // All other C0 controls and DEL become \xNN. Printable ASCII is kept.
                if (byte < 0x20 || byte == 0x7F)
                    AppendByteEscape(out, byte);
                else
                    out += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = DecodeUtf8(path, at, point);
        // An invalid byte is escaped alone, and scanning goes on at the very next byte, so any
        // valid sequence after it is still shown as text.
        if (length == 0) {
            AppendByteEscape(out, byte);
            ++at;
            continue;
        }
        // A hidden control is valid UTF-8 but is escaped byte by byte. Example: U+200E, E2 80 8E,
        // becomes \xE2\x80\x8E, and U+0085, C2 85, becomes \xC2\x85.
        if (IsHiddenControl(point)) {
            for (std::size_t i = 0; i < length; ++i) AppendByteEscape(out, static_cast<unsigned char>(path[at + i]));
        } else {
            out.append(path, at, length);
        }
        at += length;
    }
    return out;
}

// The path is put in before the phrase is checked for a cause line, so the cause always comes
// after the whole sentence.
std::string CannotOpen(const std::string& path, const std::string& cause, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 は開けません", {Named(path, book)}), cause, book);
}

std::string CannotCreate(const std::string& path, const std::string& cause, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 を作成できません", {Named(path, book)}), cause, book);
}

// Errno 0 gives an empty text, which keeps the cause line out of WithCause. With the GNU
// strerror_r, the call returns a pointer, either to `buffer` or to a static text, and the string
// copies it before `buffer` goes.
std::string SystemCause(int error) {
    if (error == 0) return {};
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::string NotALocalFile(const IPhrasebook& book) { return Say(book, "このコンピューターのファイルではありません。"); }

std::string NotAPath(const IPhrasebook& book) { return Say(book, "名前に NUL 文字が含まれています。"); }

std::string QueryOrFragment(const IPhrasebook& book) {
    return Say(book, "URI に ? で始まる問い合わせか # で始まる断片が付いていて、ファイルを指していません。");
}

std::string NotAnAbsolutePath(const IPhrasebook& book) { return Say(book, "絶対パスではありません。"); }

std::string NotARegularFile(const IPhrasebook& book) { return Say(book, "通常のファイルではありません。"); }

// S_OK carries no code worth showing, so that case uses the sentence without the hex code.
std::string NoStreamFace(const std::string& path, HRESULT code, const IPhrasebook& book) {
    if (code == S_OK)
        return Say(book, "ファイル %1 は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません。",
                   {Named(path, book)});
    return Say(book,
               "ファイル %1 は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません (エラー %2)。",
               {Named(path, book), Hex(code)});
}

std::string ReadFailed(const std::string& path, int error, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 を読み込めませんでした。出力は作成していません。", {Named(path, book)}),
                     SystemCause(error), book);
}

std::string ChangedWhileRead(const std::string& path, const IPhrasebook& book) {
    return Say(book, "ファイル %1 は圧縮中に変更されました。出力は作成していません。", {Named(path, book)});
}

std::string BodyNotDelivered(const std::string& path, HRESULT code, const IPhrasebook& book) {
    return Say(book, "圧縮コンポーネントが %1 の圧縮データを渡せませんでした (エラー %2)。出力は作成していません。",
               {Named(path, book), Hex(code)});
}

// The cause line is the system's own text for ENOMEM, added here and not passed through the book.
std::string NoMemory(const std::string& path, const IPhrasebook& book) {
    return Say(book, "ファイル %1 を圧縮できませんでした: メモリが足りません。出力は作成していません。", {Named(path, book)}) +
           "\n" + SystemCause(ENOMEM);
}

// Each storage code named here is given the system's text for the matching errno as its cause
// (ENOSPC, EIO, ENOMEM), so that it reads like a failure of the system. Every other code is shown
// as hex.
std::string ComponentFailed(const std::string& path, const std::string& spillFolder, HRESULT code, const IPhrasebook& book) {
    // Where the component ran out of room or memory, that is the cause to name, not what failed after.
    const std::string name = Named(path, book);
    // Shown with ShownPath and not Named: an empty spill folder picks the sentence without a
    // folder, so it is never named.
    const std::string folder = ShownPath(spillFolder);
    switch (code) {
    case STG_E_MEDIUMFULL:
        return (spillFolder.empty()
                    ? Say(book, "ファイル %1 を圧縮できませんでした: 圧縮データを一時的に置く空きがありません。出力は作成していません。",
                          {name})
                    : Say(book,
                          "ファイル %1 を圧縮できませんでした: フォルダー %2 に圧縮データを一時的に置く空きがありません。出力は作成していません。",
                          {name, folder})) +
               "\n" + SystemCause(ENOSPC);
    case STG_E_WRITEFAULT:
        return (spillFolder.empty()
                    ? Say(book, "ファイル %1 を圧縮できませんでした: 圧縮データを一時的に書き込めませんでした。出力は作成していません。",
                          {name})
                    : Say(book,
                          "ファイル %1 を圧縮できませんでした: フォルダー %2 に圧縮データを一時的に書き込めませんでした。出力は作成していません。",
                          {name, folder})) +
               "\n" + SystemCause(EIO);
    case STG_E_INSUFFICIENTMEMORY:
        return Say(book, "ファイル %1 を圧縮できませんでした: メモリが足りません。出力は作成していません。", {name}) + "\n" +
               SystemCause(ENOMEM);
    default:
        return Say(book, "圧縮コンポーネントが %1 の圧縮に失敗しました (エラー %2)。出力は作成していません。", {name, Hex(code)});
    }
}

std::string WrongChecksum(const std::string& path, const IPhrasebook& book) {
    return Say(book, "圧縮コンポーネントが %1 に誤ったチェックサムを返しました。出力は作成していません。", {Named(path, book)});
}

std::string WriteFailed(const std::string& outputName, int error, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 に書き込めませんでした。出力は作成していません。", {Named(outputName, book)}),
                     SystemCause(error), book);
}

// The step is phrased on its own, then put in as %2. A step outside these cases leaves `what`
// empty.
std::string PublishFailed(const std::string& outputName, TPublishStep step, int error, const IPhrasebook& book) {
    const char* what = "";
    switch (step) {
    case TPublishStep::Permissions:
        what = "権限を設定できませんでした";
        break;
    case TPublishStep::Name:
        what = "名前を付けられませんでした";
        break;
    case TPublishStep::Sync:
        what = "ディスクに同期できませんでした";
        break;
    case TPublishStep::FolderSync:
        what = "フォルダーをディスクに同期できませんでした";
        break;
    case TPublishStep::Close:
        what = "閉じられませんでした";
        break;
    }
    return WithCause(Say(book, "ファイル %1 を完成できませんでした: %2。元のファイルは残してあります。",
                         {Named(outputName, book), Say(book, what)}),
                     SystemCause(error), book);
}

// The cause line comes from the errno, as in PublishFailed. The sentence itself explains the risk
// of widening who may read the file.
std::string PublishRefusedMoreReadable(const std::string& outputName, int error, const IPhrasebook& book) {
    return WithCause(Say(book,
                         "ファイル %1 を完成できませんでした: 権限を設定できませんでした。このファイル システムでは、"
                         "元のファイルを読めない人にも読めるファイルになります。元のファイルは残してあります。",
                         {Named(outputName, book)}),
                     SystemCause(error), book);
}

std::string AppendOnlyFolder(const IPhrasebook& book) {
    return Say(book, "フォルダーが追加専用 (append-only) のため、既にあるファイルを置き換えられません。");
}

std::string TemporaryLeft(const std::string& path, int error, const IPhrasebook& book) {
    return WithCause(Say(book, "一時ファイル %1 を削除できなかったため、残っています。", {Named(path, book)}), SystemCause(error),
                     book);
}

// Only CannotRead comes with an errno. The other findings come from the check itself, so they
// carry no cause line.
std::string NotDeletedReadBack(const std::string& path, const std::string& outputName, TReadBackProblem problem,
                               int error, const IPhrasebook& book) {
    const char* finding = "";
    switch (problem) {
    case TReadBackProblem::CannotRead:
        finding = "読み返せませんでした";
        break;
    case TReadBackProblem::CannotCheck:
        finding = "検査できませんでした (メモリ不足)";
        break;
    case TReadBackProblem::NotGzip:
        finding = "有効な gzip データではありませんでした";
        break;
    case TReadBackProblem::MoreThanOneMember:
        finding = "メンバーが 2 つ以上ありました";
        break;
    case TReadBackProblem::Truncated:
        finding = "メンバーが途中で終わっていました";
        break;
    case TReadBackProblem::WrongData:
        finding = "読み込んだデータと一致しませんでした";
        break;
    }
    return WithCause(Say(book, "ファイル %1 は削除していません: 出力 %2 を読み返したところ、%3。",
                         {Named(path, book), Named(outputName, book), Say(book, finding)}),
                     problem == TReadBackProblem::CannotRead ? SystemCause(error) : std::string(), book);
}

std::string NotDeletedChanged(const std::string& path, const IPhrasebook& book) {
    return Say(book, "ファイル %1 は削除していません: 圧縮した後で変更されました。", {Named(path, book)});
}

std::string NotDeletedUnverified(const std::string& path, int error, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 は削除していません: 圧縮した後で変更されていないことを確かめられませんでした。",
                         {Named(path, book)}),
                     SystemCause(error), book);
}

// The folder goes through Named as well, so an empty folder name is said as such and not shown as
// a blank.
std::string NotDeletedFolderUnreadable(const std::string& path, const std::string& folder, const IPhrasebook& book) {
    return Say(book,
               "ファイル %1 は削除していません: フォルダー %2 は読み取りが許可されていないため、出力をディスクに確定させることができません。",
               {Named(path, book), Named(folder, book)});
}

std::string NotDeletedOutputReplaced(const std::string& path, const std::string& outputName, const IPhrasebook& book) {
    return Say(book, "ファイル %1 は削除していません: 出力 %2 が別のファイルに置き換えられました。",
               {Named(path, book), Named(outputName, book)});
}

// Three cases, told apart by the arguments. An empty `attribute` means the attributes could not be
// read. A name with errno 0 means the output's value differs. A name with an errno means setting
// it failed.
std::string NotDeletedAttribute(const std::string& path, const std::string& outputName, const std::string& attribute,
                                int error, const IPhrasebook& book) {
    const std::string name = Named(path, book);
    const std::string output = Named(outputName, book);
    if (attribute.empty())
        return WithCause(Say(book, "ファイル %1 は削除していません: 拡張属性を読み取れなかったため、出力 %2 に引き継げません。",
                             {name, output}),
                         SystemCause(error), book);
    if (error == 0)
        return Say(book, "ファイル %1 は削除していません: 出力 %2 の拡張属性 %3 が元のファイルと一致しません。",
                   {name, output, ShownPath(attribute)});
    // %3 stands before %2 in this sentence. Say places arguments by their number, so the order of
    // the list stays the same.
    return WithCause(Say(book, "ファイル %1 は削除していません: 拡張属性 %3 を出力 %2 に付けられませんでした。",
                         {name, output, ShownPath(attribute)}),
                     SystemCause(error), book);
}

std::string DeleteFailed(const std::string& path, int error, const IPhrasebook& book) {
    return WithCause(Say(book, "ファイル %1 を削除できませんでした。", {Named(path, book)}), SystemCause(error), book);
}

// Both names go through Named, so either one that is empty is said as such.
std::string OutputIsLaterInput(const std::string& path, const std::string& outputName, const IPhrasebook& book) {
    return Say(book, "ファイル %1 は圧縮していません: 出力の名前 %2 は、このドロップでこの後に圧縮するファイルの名前です。",
               {Named(path, book), Named(outputName, book)});
}

}  // namespace texts
