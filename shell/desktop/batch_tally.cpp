// The words of the notification at a batch's end: English, as the window's own words are.
#include "shell/desktop/batch_tally.h"

QString TBatchTally::Summary() const {
    return canceled ? QStringLiteral("Compression canceled") : QStringLiteral("Compression finished");
}

QString TBatchTally::Body() const {
    QString body = compressed == 0   ? QStringLiteral("No files compressed")
                   : compressed == 1 ? QStringLiteral("1 file compressed")
                                     : QStringLiteral("%1 files compressed").arg(compressed);
    if (failed > 0) body += QStringLiteral(", %1 failed").arg(failed);
    // A cancel leaves the file under way and the later ones as they were, and a source whose
    // removal it stopped in place beside its output.
    if (canceled) body += QStringLiteral("; the rest left as they were");
    return body;
}
