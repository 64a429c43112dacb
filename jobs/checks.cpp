// The failed-result check and the assertion, their report texts and the system texts for codes.
#include "jobs/checks.h"

#include "platform/exceptions.h"

#include <cinttypes>
#include <cstdio>
#include <string>

// Both captions go to Ask exactly as written, never through the phrasebook; only the report and
// the question are said in the box's words.
const char* const kHrCheckCaption = "HRCHECK: ";
const char* const kAssertCaption = "_ASSERTE: ";
// The leading line break is not part of what the phrasebook is asked for: Question passes
// kCheckQuestion + 1 and puts the break back in front of whatever wording comes back.
const char* const kCheckQuestion =
    "\n実行を終了するには［はい］ 実行を継続するには［いいえ］ デバッグするには［キャンセル］を押してください。";

namespace {

// SystemMessageText takes the first entry whose code matches, so a code listed twice would always
// show its first text.
struct TCodeText {
    HRESULT code;
    const char* text;
};

// Our own wording for the codes this program meets on the component path.
constexpr TCodeText kCodeTexts[] = {
    {E_NOTIMPL, "その操作は実装されていません。"},
    {E_NOINTERFACE, "そのインターフェイスはサポートされていません。"},
    {E_POINTER, "無効なポインタです。"},
    {E_ABORT, "操作は中止されました。"},
    {E_FAIL, "エラーを特定できません。"},
    {E_UNEXPECTED, "予期しないエラーです。"},
    {E_ACCESSDENIED, "アクセスが拒否されました。"},
    {E_OUTOFMEMORY, "メモリが不足しています。"},
    {E_INVALIDARG, "引数が無効です。"},
    {CLASS_E_NOAGGREGATION, "このクラスは集約できません。"},
    {CLASS_E_CLASSNOTAVAILABLE, "このモジュールはそのクラスを提供していません。"},
    {REGDB_E_CLASSNOTREG, "クラスが登録されていません。"},
    {CO_E_NOTINITIALIZED, "CoInitialize が呼び出されていません。"},
    {CO_E_DLLNOTFOUND, "モジュールが見つかりません。"},
    {CO_E_ERRORINDLL, "モジュールのイメージが正しくありません。"},
    {STG_E_INVALIDFUNCTION, "関数が無効です。"},
    {STG_E_ACCESSDENIED, "アクセスが拒否されました。"},
    {STG_E_INSUFFICIENTMEMORY, "メモリが不足しています。"},
    {STG_E_INVALIDPOINTER, "無効なポインタです。"},
    {STG_E_WRITEFAULT, "書き込み中にエラーが発生しました。"},
    {STG_E_READFAULT, "読み取り中にエラーが発生しました。"},
    {STG_E_MEDIUMFULL, "ディスクに空き領域がありません。"},
    {STG_E_REVERTED, "オブジェクトは元に戻されました。"},
    {STG_E_INCOMPLETE, "データが不完全です。"},
};

// Measures with a null buffer, then writes into a string of exactly that length; the size + 1 lets
// snprintf put its terminating zero in the string's own terminator slot. A negative measure, from
// a failed format, leaves an empty string.
std::string Format(const char* format, auto... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The question on a line of its own below the report.
std::string Question(const texts::IPhrasebook& book) { return "\n" + texts::Say(book, kCheckQuestion + 1); }

// Cancel asks for the debugger; with none attached it goes on, as No does.
bool Raises(TQuestionAnswer answer) { return answer == TQuestionAnswer::Yes; }

}  // namespace

// A code missing from the table gives an empty string, which HrCheckReport takes as the cue for
// its numeric form.
std::string SystemMessageText(HRESULT code, const texts::IPhrasebook& book) {
    for (const TCodeText& entry : kCodeTexts)
        if (entry.code == code) return texts::Say(book, entry.text);
    return {};
}

std::string HrCheckReport(HRESULT code, const char* expression, const char* file, int line, const texts::IPhrasebook& book) {
    const std::string text = SystemMessageText(code, book);
    const std::string where = texts::Say(book, "%1/%2 行目", {file, std::to_string(line)});
    // A code not in the table is shown in hexadecimal and as a signed number: 0x80070002 reads
    // "80070002 (-2147024894)".
    if (!text.empty()) return Format("'%s': %s  %s", expression, text.c_str(), where.c_str());
    // Status codes are 32 bits wide, whatever the width of long here.
    return Format("(%s) Error: %" PRIX32 " (%" PRId32 ")  %s", expression, static_cast<std::uint32_t>(code),
                  static_cast<std::int32_t>(code), where.c_str());
}

std::string AssertReport(const char* expression, const char* file, int line, const texts::IPhrasebook& book) {
    return Format("%s  %s", expression, texts::Say(book, "%1/%2 行目", {file, std::to_string(line)}).c_str());
}

// Only a Yes throws, and the exception carries the report without the question; after No or Cancel
// the failing code comes back, so the caller must still deal with it.
HRESULT HrCheck(IQuestionBox& box, HRESULT code, const char* expression, const char* file, int line) {
    if (SUCCEEDED(code)) return code;
    const texts::IPhrasebook& book = box.Phrasebook();
    const std::string report = HrCheckReport(code, expression, file, line, book);
    if (Raises(box.Ask(kHrCheckCaption, report + Question(book)))) throw EOleException(report, code, file);
    return code;
}

bool AssertCheck(IQuestionBox& box, bool holds, const char* expression, const char* file, int line) {
    if (holds) return true;
    const texts::IPhrasebook& book = box.Phrasebook();
    if (Raises(box.Ask(kAssertCaption, AssertReport(expression, file, line, book) + Question(book))))
        throw EOleException(Format("%s failed - %s/%d", expression, file, line), E_FAIL, file);
    return false;
}
