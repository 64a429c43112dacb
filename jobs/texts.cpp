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
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and points past Unicode are not UTF-8.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Code points that end a line, reorder the text around them or hide themselves.
bool IsHiddenControl(char32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, static_cast<std::uint32_t>(code));
    return text;
}

// Our sentences end with the Japanese full stop; a cause, when there is one, stands below.
std::string WithCause(const std::string& text, const std::string& cause) {
    return cause.empty() ? text : text + "\n" + cause;
}

const char* const kNoOutput = "出力は作成していません。";

}  // namespace

std::string ShownPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t at = 0; at < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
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
        if (length == 0) {
            AppendByteEscape(out, byte);
            ++at;
            continue;
        }
        if (IsHiddenControl(point)) {
            for (std::size_t i = 0; i < length; ++i) AppendByteEscape(out, static_cast<unsigned char>(path[at + i]));
        } else {
            out.append(path, at, length);
        }
        at += length;
    }
    return out;
}

std::string CannotOpen(const std::string& path, const std::string& cause) {
    return WithCause("ファイル " + ShownPath(path) + " は開けません", cause);
}

std::string CannotCreate(const std::string& path, const std::string& cause) {
    return WithCause("ファイル " + ShownPath(path) + " を作成できません", cause);
}

std::string SystemCause(int error) {
    if (error == 0) return {};
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer);
}

std::string NotALocalFile() { return "このコンピューターのファイルではありません。"; }

std::string NotAPath() { return "名前に NUL 文字が含まれています。"; }

std::string QueryOrFragment() {
    return "URI に ? で始まる問い合わせか # で始まる断片が付いていて、ファイルを指していません。";
}

std::string NotAnAbsolutePath() { return "絶対パスではありません。"; }

std::string NotARegularFile() { return "通常のファイルではありません。"; }

std::string NoStreamFace(const std::string& path, HRESULT code) {
    return "ファイル " + ShownPath(path) +
           " は圧縮していません: 圧縮コンポーネントがストリーム インターフェイス (IStream) を提供していません" +
           (code != S_OK ? " (エラー " + Hex(code) + ")" : std::string()) + "。";
}

std::string ReadFailed(const std::string& path, int error) {
    return WithCause("ファイル " + ShownPath(path) + " を読み込めませんでした。" + kNoOutput, SystemCause(error));
}

std::string ChangedWhileRead(const std::string& path) {
    return "ファイル " + ShownPath(path) + " は圧縮中に変更されました。" + kNoOutput;
}

std::string BodyNotDelivered(const std::string& path, HRESULT code) {
    return "圧縮コンポーネントが " + ShownPath(path) + " の圧縮データを渡せませんでした (エラー " + Hex(code) + ")。" +
           kNoOutput;
}

std::string NoMemory(const std::string& path) {
    return "ファイル " + ShownPath(path) + " を圧縮できませんでした: メモリが足りません。" + kNoOutput + "\n" +
           SystemCause(ENOMEM);
}

std::string ComponentFailed(const std::string& path, const std::string& spillFolder, HRESULT code) {
    // Where the component ran out of room or memory, that is the cause to name, not what failed after.
    const std::string lead = "ファイル " + ShownPath(path) + " を圧縮できませんでした: ";
    const std::string where = spillFolder.empty() ? "" : "フォルダー " + ShownPath(spillFolder) + " に";
    switch (code) {
    case STG_E_MEDIUMFULL:
        return lead + where + "圧縮データを一時的に置く空きがありません。" + kNoOutput + "\n" + SystemCause(ENOSPC);
    case STG_E_WRITEFAULT:
        return lead + where + "圧縮データを一時的に書き込めませんでした。" + kNoOutput + "\n" + SystemCause(EIO);
    case STG_E_INSUFFICIENTMEMORY:
        return lead + "メモリが足りません。" + kNoOutput + "\n" + SystemCause(ENOMEM);
    default:
        return "圧縮コンポーネントが " + ShownPath(path) + " の圧縮に失敗しました (エラー " + Hex(code) + ")。" +
               kNoOutput;
    }
}

std::string WrongChecksum(const std::string& path) {
    return "圧縮コンポーネントが " + ShownPath(path) + " に誤ったチェックサムを返しました。" + kNoOutput;
}

std::string WriteFailed(const std::string& outputName, int error) {
    return WithCause("ファイル " + ShownPath(outputName) + " に書き込めませんでした。" + kNoOutput, SystemCause(error));
}

std::string PublishFailed(const std::string& outputName, TPublishStep step, int error) {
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
    return WithCause("ファイル " + ShownPath(outputName) + " を完成できませんでした: " + what +
                         "。元のファイルは残してあります。",
                     SystemCause(error));
}

std::string PublishRefusedMoreReadable(const std::string& outputName, int error) {
    return WithCause("ファイル " + ShownPath(outputName) +
                         " を完成できませんでした: 権限を設定できませんでした。このファイル システムでは、"
                         "元のファイルを読めない人にも読めるファイルになります。元のファイルは残してあります。",
                     SystemCause(error));
}

std::string AppendOnlyFolder() {
    return "フォルダーが追加専用 (append-only) のため、既にあるファイルを置き換えられません。";
}

std::string TemporaryLeft(const std::string& path, int error) {
    return WithCause("一時ファイル " + ShownPath(path) + " を削除できなかったため、残っています。", SystemCause(error));
}

std::string NotDeletedReadBack(const std::string& path, const std::string& outputName, TReadBackProblem problem,
                               int error) {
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
    return WithCause("ファイル " + ShownPath(path) + " は削除していません: 出力 " + ShownPath(outputName) +
                         " を読み返したところ、" + finding + "。",
                     problem == TReadBackProblem::CannotRead ? SystemCause(error) : std::string());
}

std::string NotDeletedChanged(const std::string& path) {
    return "ファイル " + ShownPath(path) + " は削除していません: 圧縮した後で変更されました。";
}

std::string NotDeletedUnverified(const std::string& path, int error) {
    return WithCause("ファイル " + ShownPath(path) + " は削除していません: 圧縮した後で変更されていないことを確かめられませんでした。",
                     SystemCause(error));
}

std::string NotDeletedFolderUnreadable(const std::string& path, const std::string& folder) {
    return "ファイル " + ShownPath(path) + " は削除していません: フォルダー " + ShownPath(folder) +
           " は読み取りが許可されていないため、出力をディスクに確定させることができません。";
}

std::string NotDeletedOutputReplaced(const std::string& path, const std::string& outputName) {
    return "ファイル " + ShownPath(path) + " は削除していません: 出力 " + ShownPath(outputName) +
           " が別のファイルに置き換えられました。";
}

std::string NotDeletedAttribute(const std::string& path, const std::string& outputName, const std::string& attribute,
                                int error) {
    const std::string head = "ファイル " + ShownPath(path) + " は削除していません: ";
    if (attribute.empty())
        return WithCause(head + "拡張属性を読み取れなかったため、出力 " + ShownPath(outputName) + " に引き継げません。",
                         SystemCause(error));
    if (error == 0)
        return head + "出力 " + ShownPath(outputName) + " の拡張属性 " + ShownPath(attribute) + " が元のファイルと一致しません。";
    return WithCause(head + "拡張属性 " + ShownPath(attribute) + " を出力 " + ShownPath(outputName) + " に付けられませんでした。",
                     SystemCause(error));
}

std::string DeleteFailed(const std::string& path, int error) {
    return WithCause("ファイル " + ShownPath(path) + " を削除できませんでした。", SystemCause(error));
}

std::string OutputIsLaterInput(const std::string& path, const std::string& outputName) {
    return "ファイル " + ShownPath(path) + " は圧縮していません: 出力の名前 " + ShownPath(outputName) +
           " は、このドロップでこの後に圧縮するファイルの名前です。";
}

}  // namespace texts
