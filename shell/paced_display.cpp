// The window's bars and label, drawn at a person's pace rather than the jobs'.
#include "shell/paced_display.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <utility>

namespace {

// The display follows the jobs at most every other frame (30 times a second, smooth for a
// progress bar), and only once enough chunks have gone by to carry the cost of a repaint
// (200-350 us) at around a microsecond per chunk; when chunks come slowly (many small files,
// each synced to disk) it still moves four times a second.
constexpr qint64 kDisplayIntervalMs = 33;
constexpr qint64 kPumpIntervalNs = 4'000'000;
constexpr int kPassesPerDisplay = 128;
constexpr qint64 kDisplayStaleMs = 250;

}  // namespace

TPacedDisplay::TPacedDisplay(QProgressBar& read, QProgressBar& write, QLabel& label, TReadShown readShown)
    : read_(read), write_(write), label_(label), readShown_(std::move(readShown)) {}

void TPacedDisplay::SetReadMax(std::int32_t value) {
    values_.readMax = value;
    values_.dirty = true;
}

void TPacedDisplay::SetReadPosition(std::int32_t value) {
    values_.readPosition = value;
    values_.dirty = true;
}

void TPacedDisplay::SetWriteMax(std::int32_t value) {
    values_.writeMax = value;
    values_.dirty = true;
}

void TPacedDisplay::SetWritePosition(std::int32_t value) {
    values_.writePosition = value;
    values_.dirty = true;
}

void TPacedDisplay::SetFileLabel(const std::string& path) {
    values_.fileLabel = path;
    values_.dirty = true;
}

void TPacedDisplay::Pump() {
    ++passesSinceApplied_;
    if (values_.dirty && Due()) Apply();
    // One pass of Qt's event processing costs 2-3 us even when nothing is pending, as much as
    // the chunk's own work. Passes closer together than a quarter of a frame (4 ms) give nothing a
    // person could notice, so a pass is skipped until one is due; what arrived meanwhile, a
    // click on Cancel included, is handled at the next one.
    if (sincePumped_.isValid() && sincePumped_.nsecsElapsed() < kPumpIntervalNs) return;
    sincePumped_.start();
    QCoreApplication::processEvents();
}

bool TPacedDisplay::Due() const {
    if (!sinceApplied_.isValid()) return true;
    const qint64 elapsed = sinceApplied_.elapsed();
    return elapsed >= kDisplayIntervalMs && (passesSinceApplied_ >= kPassesPerDisplay || elapsed >= kDisplayStaleMs);
}

void TPacedDisplay::Apply() {
    if (!values_.dirty) return;
    values_.dirty = false;
    sinceApplied_.start();
    passesSinceApplied_ = 0;
    // The range first: a position beyond the old maximum would otherwise be clamped.
    read_.setRange(0, values_.readMax);
    read_.setValue(values_.readPosition);
    write_.setRange(0, values_.writeMax);
    write_.setValue(values_.writePosition);
    const QString label =
        QFile::decodeName(QByteArray(values_.fileLabel.data(), static_cast<qsizetype>(values_.fileLabel.size())));
    if (label_.text() != label) {
        label_.setText(label);
        label_.adjustSize();
    }
    if (readShown_) readShown_(values_.readPosition, values_.readMax);
}

void TPacedDisplay::Restart() {
    sinceApplied_.invalidate();
    sincePumped_.invalidate();
}
