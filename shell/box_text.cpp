// Fitting a message's text to the room its box has: lines of the box's width, the middle elided.
#include "shell/box_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QList>
#include <QRect>
#include <QSize>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

// The break that ends a line, as Qt's text layout takes it.
constexpr QChar kBreak = QChar::LineSeparator;
constexpr QChar kEllipsis(0x2026);

// Cuts a run no line can hold into lines that can: after the last slash that leaves the line at
// least half full, so a path breaks between its names, or else before the character that would
// overflow the line (a name as long as a line, or a URI of a million bytes).
void AppendSplit(QStringView run, const QFontMetricsF& metrics, qreal width, QString& shown) {
    QList<qsizetype> ends;  // of the run's characters (grapheme clusters)
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, run);
    for (qsizetype end = clusters.toNextBoundary(); end != -1; end = clusters.toNextBoundary()) ends << end;
    const auto startOf = [&](qsizetype cluster) { return cluster == 0 ? qsizetype(0) : ends[cluster - 1]; };

    for (qsizetype first = 0; first < ends.size();) {
        qsizetype next = first;  // the line is the clusters [first, next)
        qsizetype afterSlash = -1;
        qreal used = 0;
        while (next < ends.size()) {
            const QStringView cluster = run.sliced(startOf(next), ends[next] - startOf(next));
            const qreal advance = cluster.size() == 1 ? metrics.horizontalAdvance(cluster.front())
                                                      : metrics.horizontalAdvance(cluster.toString());
            if (next > first && used + advance > width) break;
            used += advance;
            ++next;
            if (cluster == u"/" && used >= width / 2) afterSlash = next;
        }
        if (next < ends.size() && afterSlash != -1) next = afterSlash;
        // Advances added up miss kerning and shaping: shorten the line until, shaped, it fits.
        const qsizetype start = startOf(first);
        const auto shaped = [&](qsizetype end) {
            return metrics.horizontalAdvance(run.sliced(start, end - start).toString());
        };
        while (next > first + 1 && shaped(ends[next - 1]) > width) --next;
        shown += run.sliced(start, ends[next - 1] - start);
        if (next < ends.size()) shown += kBreak;
        first = next;
    }
}

// Runs end where Qt's own line breaker may break (spaces, most slashes, between ideographs);
// only those wider than a line are cut.
QString WithBreaks(const QString& text, const QFontMetricsF& metrics, int width) {
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QString shown;
    shown.reserve(text.size() + text.size() / 32);
    qsizetype start = 0;
    for (qsizetype end = lines.toNextBoundary(); end != -1; end = lines.toNextBoundary()) {
        const QStringView run = QStringView(text).sliced(start, end - start);
        if (metrics.horizontalAdvance(run.toString()) <= width)
            shown += run;
        else
            // A pixel to spare: a line's width is rounded up.
            AppendSplit(run, metrics, width - 1, shown);
        start = end;
    }
    return shown;
}

// The lines Qt's own layout makes of the text at `width`, fixed by line breaks. A QMessageBox
// turns its label's wrapping on or off, and picks its width, by limits of its own; fixed lines
// show as they are either way, in any label at least as wide as they are. The label's wrap mode
// cannot be made WrapAnywhere from outside (QLabel has no such setting), and break points left
// to the label, zero-width spaces, are not safe: Qt 6.4 skips one that comes just short of a
// line's end and runs the rest on in that line, off the box's edge.
QString Lines(const QString& text, const QFont& font, int width) {
    QString laid = text;
    laid.replace(u'\n', kBreak);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QString lines;
    lines.reserve(laid.size() + laid.size() / 32);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QStringView part = QStringView(laid).sliced(line.textStart(), line.textLength());
        if (part.endsWith(kBreak)) part.chop(1);
        if (line.lineNumber() > 0) lines += u'\n';
        lines += part;
    }
    layout.endLayout();
    return lines;
}

// The start of the character (grapheme cluster) at `at`, so a cut never parts a surrogate pair
// or a letter from its accents. Clusters are short: a window around the cut is enough, and
// spares a pass over the whole of a huge text.
qsizetype ClusterStart(const QString& text, qsizetype at) {
    if (at <= 0 || at >= text.size()) return std::clamp<qsizetype>(at, 0, text.size());
    const qsizetype from = std::max<qsizetype>(0, at - 32);
    const qsizetype to = std::min(text.size(), at + 32);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, QStringView(text).sliced(from, to - from));
    clusters.setPosition(at - from);
    if (clusters.isAtBoundary()) return at;
    return from + clusters.toPreviousBoundary();
}

// About `keep` characters of the text, its beginning and its end, with an ellipsis between:
// a path's folder and its file name both stay in view.
QString Elided(const QString& text, qsizetype keep) {
    if (keep >= text.size()) return text;
    const qsizetype head = ClusterStart(text, keep - keep / 2);
    const qsizetype tail = ClusterStart(text, text.size() - keep / 2);
    return text.first(head) + kEllipsis + text.sliced(tail);
}

// The text's own lines, unwrapped, within the room.
bool Fits(const QString& shown, const QFontMetrics& metrics, const QSize& room) {
    const QRect bounds = metrics.boundingRect(QRect(QPoint(0, 0), room), Qt::AlignLeft | Qt::AlignTop, shown);
    return bounds.width() <= room.width() && bounds.height() <= room.height();
}

}  // namespace

QString TextForBox(const QString& text, const QFont& font, const QSize& room) {
    const qsizetype size = text.size();
    if (size == 0) return text;
    const QFontMetrics metrics(font);
    const QFontMetricsF exact(font);  // unrounded: rounded advances of narrow letters add up short
    const auto shown = [&](qsizetype keep) {
        return Lines(WithBreaks(Elided(text, keep), exact, room.width()), font, room.width());
    };
    const auto fits = [&](qsizetype keep) { return Fits(shown(keep), metrics, room); };

    // How much to keep is searched for; the first probe is what fills the room in characters of
    // average width, and the search widens or narrows from there, so a probe lays out about a
    // roomful of text and never the whole of a huge one.
    const qsizetype lines = std::max(1, room.height() / std::max(1, metrics.lineSpacing()));
    const qsizetype perLine = std::max(1, room.width() / std::max(1, metrics.averageCharWidth()));
    qsizetype low = 0;          // keeping this many fits (none: the ellipsis alone, taken to fit)
    qsizetype high = size + 1;  // keeping this many does not
    qsizetype probe = std::min(size, lines * perLine);
    if (fits(probe)) {
        low = probe;
        while (low < size) {
            probe = std::min(size, 2 * low);
            if (!fits(probe)) {
                high = probe;
                break;
            }
            low = probe;
        }
    } else {
        high = probe;
        for (probe = high / 2; probe > 0; probe /= 2) {
            if (fits(probe)) {
                low = probe;
                break;
            }
            high = probe;
        }
    }
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    if (low == size && Fits(text, metrics, room)) return text;
    return shown(low);
}
