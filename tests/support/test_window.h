// A stand-in window for the jobs: records what they show and lets a test act inside their
// message processing, as a user's click would.
#pragma once

#include "jobs/batch_control.h"
#include "platform/exceptions.h"

#include <functional>
#include <string>
#include <vector>

class TTestWindow : public IProgressView, public IUserInteraction, public IBatchEvents {
    // First, so that the window's names below can be bound to what it holds. Its end calls no
    // view, so it may go after everything else here.
    TBatchControl control_;

public:
    TTestWindow() : control_(*this, *this, *this) {}

    // As the window has them: the component and the cancel flag, the batch controller's; and the
    // drop batch's two ways in, called at once as the tests' drops are.
    TComInterface<IDeflater>& Deflater = control_.Deflater;
    bool& Canceled = control_.Canceled;
    void DeflateFile(const std::string& path) { control_.Drops().DeflateFile(path); }
    void DropFiles(TDropHandle& drop) { control_.Drops().DropFiles(drop); }

    std::int32_t readMax = 100, readPosition = 0, writeMax = 100, writePosition = 0;
    std::string label = "initial";
    bool deleteChecked = false;
    bool cancelVisible = false;
    int shown = 0;
    int messagePasses = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;                             // the exception display
    std::vector<std::uint64_t> sourceSizes;                      // as each source's reading started
    std::vector<std::pair<std::string, std::string>> questions;  // caption, text
    TQuestionAnswer answer = TQuestionAnswer::No;
    // Runs inside each pass of message processing, with the pass's number (from 1).
    std::function<void(int)> onMessages;
    // Runs inside each warning, as the dialog would let messages through.
    std::function<void(const std::string&)> onWarning;
    // Runs after each source the jobs removed.
    std::function<void(const std::string&)> onRemoved;

protected:
    void SetReadMax(std::int32_t v) override { readMax = v; }
    void SetReadPosition(std::int32_t v) override { readPosition = v; }
    void SetWriteMax(std::int32_t v) override { writeMax = v; }
    void SetWritePosition(std::int32_t v) override { writePosition = v; }
    void SetFileLabel(const std::string& path) override { label = path; }
    bool DeleteChecked() override { return deleteChecked; }
    void ProcessMessages() override {
        ++messagePasses;
        if (onMessages) onMessages(messagePasses);
    }
    void ShowWarning(const std::string& text) override {
        warnings.push_back(text);
        if (onWarning) onWarning(text);
    }
    void ShowError(const Exception& failure) override { errors.push_back(failure.Message()); }
    void SourceStarts(const std::string&, std::uint64_t size) override { sourceSizes.push_back(size); }
    void SourceRemoved(const std::string& path) override {
        if (onRemoved) onRemoved(path);
    }
    void ShowAndRaise() override { ++shown; }
    void SetCancelVisible(bool visible) override { cancelVisible = visible; }
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        questions.emplace_back(caption, text);
        return answer;
    }
};
