// The COM layer's per-thread library and creation rules, the checks' texts, and how messages
// show paths.
#include "component/deflater.h"
#include "platform/com.h"
#include "platform/checks.h"
#include "platform/exceptions.h"
#include "platform/texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace {

class TAnswering : public IQuestionBox {
public:
    explicit TAnswering(TQuestionAnswer answer) : answer_(answer) {}
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        asked.emplace_back(caption, text);
        return answer_;
    }
    std::vector<std::pair<std::string, std::string>> asked;

private:
    TQuestionAnswer answer_;
};

TEST(ComLibrary, InitialisationIsCountedPerThreadAndBalanced) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitializeDepth(), 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    EXPECT_EQ(CoInitializeDepth(), 2);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
    EXPECT_EQ(CoInitializeDepth(), 0);
}

TEST(ComLibrary, CreationRules) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER, IID_IDeflater, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        std::uint32_t context;
        HRESULT expected;
    };
    // The server context includes remote activation, which is refused so the caller retries.
    for (const Case& c :
         {Case{CLSCTX_SERVER, E_INVALIDARG}, Case{CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
          Case{CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG}}) {
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, c.context, IID_IUnknown, &object), c.expected) << c.context;
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
    CoUninitialize();
}

TEST(ComLibrary, ModulesAreLookedUpBesideTheExecutableOnly) {
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(ComModuleDirectory(), folder + "/../lib/wemble");
    EXPECT_EQ(GuidToString(CLSID_Deflater), "8a8870a4-34bb-4f23-bc98-d82033ac372c");
}

TEST(Checks, FailedResultReportTexts) {
    EXPECT_EQ(HrCheckReport(REGDB_E_CLASSNOTREG, "Create(intfObj)", "main_form.cpp", 42),
              "'Create(intfObj)': クラスが登録されていません。  main_form.cpp/42 行目");
    EXPECT_EQ(HrCheckReport(static_cast<HRESULT>(0x80041234u), "Create(intfObj)", "f.cpp", 7),
              "(Create(intfObj)) Error: 80041234 (-2147216844)  f.cpp/7 行目");
    EXPECT_EQ(AssertReport("intf != 0", "f.cpp", 9), "intf != 0  f.cpp/9 行目");
}

TEST(Checks, AnswersDecideHowToGoOn) {
    const std::string question =
        "\n実行を終了するには［はい］ 実行を継続するには［いいえ］ デバッグするには［キャンセル］を押してください。";
    for (TQuestionAnswer answer : {TQuestionAnswer::No, TQuestionAnswer::Cancel}) {
        TAnswering box(answer);
        EXPECT_EQ(HrCheck(box, S_FALSE, "x", "f", 1), S_FALSE);
        EXPECT_TRUE(box.asked.empty()) << "success codes pass without a question";
        EXPECT_EQ(HrCheck(box, E_FAIL, "x", "f", 1), E_FAIL);
        EXPECT_FALSE(AssertCheck(box, false, "intf != 0", "f", 2));
        ASSERT_EQ(box.asked.size(), 2u);
        EXPECT_EQ(box.asked[0],
                  std::make_pair(std::string("HRCHECK: "), HrCheckReport(E_FAIL, "x", "f", 1) + question));
        EXPECT_EQ(box.asked[1],
                  std::make_pair(std::string("_ASSERTE: "), AssertReport("intf != 0", "f", 2) + question));
    }

    TAnswering yes(TQuestionAnswer::Yes);
    try {
        HrCheck(yes, E_OUTOFMEMORY, "this->get_CRC32((long*)&pResult)", "f.cpp", 3);
        ADD_FAILURE() << "Yes must raise";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), HrCheckReport(E_OUTOFMEMORY, "this->get_CRC32((long*)&pResult)", "f.cpp", 3));
        EXPECT_EQ(e.ErrorCode(), E_OUTOFMEMORY);
        EXPECT_EQ(e.Source(), "f.cpp");
    }
    try {
        AssertCheck(yes, false, "intf != 0", "f.cpp", 4);
        ADD_FAILURE() << "Yes must raise";
    } catch (const EOleException& e) {
        EXPECT_EQ(e.Message(), "intf != 0 failed - f.cpp/4");
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
    }
}

// A path in a message can forge no line and hide no text: what could, is escaped.
TEST(Texts, ShownPathEscapesWhatCouldForgeOrHideText) {
    const std::pair<std::string, std::string> kCases[] = {
        {"/home/me/report.txt", "/home/me/report.txt"},
        {"/home/me/日本語 ファイル.txt", "/home/me/日本語 ファイル.txt"},
        {"two\nlines", "two\\nlines"},
        {"tab\there\r", "tab\\there\\r"},
        {"bell\x07 del\x7F esc\x1B", "bell\\x07 del\\x7F esc\\x1B"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xE9", "caf\\xE9"},                     // Latin-1, not UTF-8
        {"over\xC0\xAFlong", "over\\xC0\\xAFlong"},  // an overlong '/'
        {"cut\xE6\x97", "cut\\xE6\\x97"},            // a sequence cut short
        {"txt.\xE2\x80\xAE"
         "fdp.exe",
         "txt.\\xE2\\x80\\xAEfdp.exe"},                         // right-to-left override
        {"next\xC2\x85line", "next\\xC2\\x85line"},             // NEL, a C1 control
        {"para\xE2\x80\xA9graph", "para\\xE2\\x80\\xA9graph"},  // paragraph separator
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto& [path, shown] : kCases) EXPECT_EQ(texts::ShownPath(path), shown) << path;
}

TEST(Texts, SystemTextsStayExactWithTheCauseOnALineBelow) {
    EXPECT_EQ(texts::CannotOpen("/a/b", ""), "ファイル /a/b は開けません");
    EXPECT_EQ(texts::CannotCreate("/a/b.gz", texts::SystemCause(ENOSPC)),
              "ファイル /a/b.gz を作成できません\n" + texts::SystemCause(ENOSPC));
    // A name whose newline would start a forged line stays on the first one.
    const std::string forged = texts::CannotOpen("/a/x\nすべてのファイルを圧縮しました", texts::NotARegularFile());
    EXPECT_EQ(forged.substr(0, forged.find('\n')), "ファイル /a/x\\nすべてのファイルを圧縮しました は開けません");
}

}  // namespace
