// The two checks that guard the component path: a failed-result check and an assertion, each
// reporting in a Yes/No/Cancel question box before the program decides how to go on.
#pragma once

#include "jobs/texts.h"
#include "platform/com.h"

#include <string>

enum class TQuestionAnswer { Yes, No, Cancel };

// Shows an ownerless, application-modal Yes/No/Cancel question and waits for the answer.
// The window provides it; tests answer it themselves.
class IQuestionBox {
public:
    virtual TQuestionAnswer Ask(const std::string& caption, const std::string& text) = 0;
    // The words its texts are said in: the window's, in the desktop's language; the texts' own
    // Japanese for a box that has none.
    virtual const texts::IPhrasebook& Phrasebook() const { return texts::Japanese(); }

protected:
    ~IQuestionBox() = default;
};

// The system's text for a status code (the role of FormatMessage), without a line end;
// empty when there is none.
std::string SystemMessageText(HRESULT code, const texts::IPhrasebook& book = texts::Japanese());

// The texts the checks show, exactly (in Japanese; in the book's words when given one).
std::string HrCheckReport(HRESULT code, const char* expression, const char* file, int line,
                          const texts::IPhrasebook& book = texts::Japanese());
std::string AssertReport(const char* expression, const char* file, int line,
                         const texts::IPhrasebook& book = texts::Japanese());
extern const char* const kHrCheckCaption;  // "HRCHECK: "
extern const char* const kAssertCaption;   // "_ASSERTE: "
extern const char* const kCheckQuestion;   // the line that asks how to go on

// Both ask in the box's words (IQuestionBox::Phrasebook).
// Failed-result check: for a negative code, asks; Yes raises EOleException(report, code, file),
// No and Cancel return the code to the caller. Success codes pass without a question.
HRESULT HrCheck(IQuestionBox& box, HRESULT code, const char* expression, const char* file, int line);

// Assertion: when `holds` is false, asks; Yes raises EOleException("%s failed - %s/%d", E_FAIL,
// file). Returns whether the condition held, so a No never leads to a call through null.
bool AssertCheck(IQuestionBox& box, bool holds, const char* expression, const char* file, int line);
