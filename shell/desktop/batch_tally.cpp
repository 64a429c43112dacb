// The words of the notification at a batch's end: English, as the window's own words are.
#include "shell/desktop/batch_tally.h"

#include <array>

QString TBatchTally::Summary() const {
    return canceled ? QStringLiteral("Compression canceled") : QStringLiteral("Compression finished");
}

QString TBatchTally::Body() const {
    QString body = compressed == 0   ? QStringLiteral("No files compressed")
                   : compressed == 1 ? QStringLiteral("1 file compressed")
                                     : QStringLiteral("%1 files compressed").arg(compressed);
    // Outputs bigger than their sources (bytes that do not compress) saved nothing, and cost
    // little more than a header each.
    if (compressed > 0)
        body += QStringLiteral(", %1 saved").arg(SizeText(sourceBytes > outputBytes ? sourceBytes - outputBytes : 0));
    if (failed > 0) body += QStringLiteral(", %1 failed").arg(failed);
    // A cancel leaves the file under way and the later ones as they were, and a source whose
    // removal it stopped in place beside its output.
    if (canceled) body += QStringLiteral("; the rest left as they were");
    return body;
}

QString TBatchTally::SizeText(std::uint64_t bytes) {
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static constexpr std::array<const char*, 6> kUnits{"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.5 would show as 1000 of the smaller unit.
    while (value >= 999.5 && unit + 1 < kUnits.size()) {
        value /= 1000;
        ++unit;
    }
    const QString number = value < 9.95 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return QStringLiteral("%1 %2").arg(number, QLatin1String(kUnits[unit]));
}
