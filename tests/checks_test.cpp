// The checks on the component path: the texts of their reports, and how an answer decides what follows.
#include "jobs/checks.h"
#include "platform/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Answers every question with the one answer it was built with and records each caption and text
// in call order, so a test can check both what was shown and how the check goes on.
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

TEST(Checks, FailedResultReportTexts) {
    EXPECT_EQ(HrCheckReport(REGDB_E_CLASSNOTREG, "Create(intfObj)", "main_form.cpp", 42),
              "'Create(intfObj)': クラスが登録されていません。  main_form.cpp/42 行目");
    // A code with no known text is shown in hex and as signed decimal: 0x80041234 is 2147750452,
    // minus 2^32 gives -2147216844.
    EXPECT_EQ(HrCheckReport(static_cast<HRESULT>(0x80041234u), "Create(intfObj)", "f.cpp", 7),
              "(Create(intfObj)) Error: 80041234 (-2147216844)  f.cpp/7 行目");
    EXPECT_EQ(AssertReport("intf != 0", "f.cpp", 9), "intf != 0  f.cpp/9 行目");
}

TEST(Checks, AnswersDecideHowToGoOn) {
    // Appended after each report, so the text asked is always the report followed by this
    // question.
    const std::string question =
        "\n実行を終了するには［はい］ 実行を継続するには［いいえ］ デバッグするには［キャンセル］を押してください。";
    // Both No and Cancel go on without raising: HrCheck hands back the failing code unchanged and
    // AssertCheck returns false.
    for (TQuestionAnswer answer : {TQuestionAnswer::No, TQuestionAnswer::Cancel}) {
        TAnswering box(answer);
        EXPECT_EQ(HrCheck(box, S_FALSE, "x", "f", 1), S_FALSE);
        EXPECT_TRUE(box.asked.empty()) << "success codes pass without a question";
        EXPECT_EQ(HrCheck(box, E_FAIL, "x", "f", 1), E_FAIL);
        EXPECT_FALSE(AssertCheck(box, false, "intf != 0", "f", 2));
        // Only the two failures were asked; S_FALSE added no entry.
        ASSERT_EQ(box.asked.size(), 2u);
        EXPECT_EQ(box.asked[0],
                  std::make_pair(std::string("HRCHECK: "), HrCheckReport(E_FAIL, "x", "f", 1) + question));
        EXPECT_EQ(box.asked[1],
                  std::make_pair(std::string("_ASSERTE: "), AssertReport("intf != 0", "f", 2) + question));
    }

    // Yes turns the failure into an EOleException instead of a return value.
    TAnswering yes(TQuestionAnswer::Yes);
    try {
        HrCheck(yes, E_OUTOFMEMORY, "this->get_CRC32((long*)&pResult)", "f.cpp", 3);
        ADD_FAILURE() << "Yes must raise";
    } catch (const EOleException& e) {
        // HrCheck's exception reuses the report text and carries the failing code and the file as
        // its source.
        EXPECT_EQ(e.Message(), HrCheckReport(E_OUTOFMEMORY, "this->get_CRC32((long*)&pResult)", "f.cpp", 3));
        EXPECT_EQ(e.ErrorCode(), E_OUTOFMEMORY);
        EXPECT_EQ(e.Source(), "f.cpp");
    }
    try {
        AssertCheck(yes, false, "intf != 0", "f.cpp", 4);
        ADD_FAILURE() << "Yes must raise";
    } catch (const EOleException& e) {
        // AssertCheck's exception uses a shorter "failed - file/line" form rather than the report,
        // with E_FAIL as its code.
        EXPECT_EQ(e.Message(), "intf != 0 failed - f.cpp/4");
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
    }
}

}  // namespace
