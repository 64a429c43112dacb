// The window's bars and label as the jobs move them: kept at once, drawn at most once a frame.
#pragma once

#include "jobs/job_view.h"

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;

// The setters only keep the values; the controls get them at most every other frame, when
// enough chunks have passed (Pump), and at once on a batch's first pass, before every box and at
// the end of each batch (Apply). A progress bar repaints as soon as its drawn state changes, and
// doing that for every 8000-byte chunk would cost the UI thread more than the chunk's own work.
// So the controls are current whenever somebody can look at them, and while a batch runs they
// lag the jobs by at most a quarter of a second. The pump is paced too: Qt processes its events
// at most every 4 ms. Everything here runs on the window's thread.
class TPacedDisplay final : public IProgressView {
public:
    // `readShown` hears the read bar each time the controls take it: the launcher follows it.
    using TReadShown = std::function<void(std::int32_t position, std::int32_t maximum)>;
    TPacedDisplay(QProgressBar& read, QProgressBar& write, QLabel& label, TReadShown readShown);

    void SetReadMax(std::int32_t value) override;
    void SetReadPosition(std::int32_t value) override;
    void SetWriteMax(std::int32_t value) override;
    void SetWritePosition(std::int32_t value) override;
    void SetFileLabel(const std::string& path) override;

    // One pass of the message pump, per chunk: the controls take the values when a frame is due,
    // and Qt processes its events when a pass is.
    void Pump();
    // The controls take the values now.
    void Apply();
    // A batch starts afresh: its first values show, and its first pass runs, at once.
    void Restart();

private:
    bool Due() const;

    QProgressBar& read_;
    QProgressBar& write_;
    QLabel& label_;
    TReadShown readShown_;

    // What the jobs last set.
    struct TValues {
        std::int32_t readMax = 100, readPosition = 0;
        std::int32_t writeMax = 100, writePosition = 0;
        std::string fileLabel;  // as the jobs gave it; decoded only when shown
        bool dirty = false;
    };
    TValues values_;
    QElapsedTimer sinceApplied_;
    int passesSinceApplied_ = 0;
    QElapsedTimer sincePumped_;  // the last pass of event processing
};
