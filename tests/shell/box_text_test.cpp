// Message boxes whatever their text: the texts fitted to a box's room.
#include "shell/box_text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

namespace {

constexpr QChar kEllipsis(0x2026);

// A path of about `bytes` bytes with no space in it, of names longer than any line.
QString LongPath(qsizetype bytes)
{
    QString path;
    for (int i = 0; path.size() < bytes; ++i) path += u'/' + QString(200, QChar(u'a' + i % 26));
    return path.left(bytes);
}

QString Repeated(const QString& piece, qsizetype size)
{
    return piece.repeated(size / piece.size() + 1).left(size);
}

// True when `shown`, line breaks aside, is `text` or the beginning and the end of `text` around
// one ellipsis, both of them there.
bool KeepsEnds(QString text, const QString& shown, bool* elided = nullptr)
{
    text.remove(u'\n');
    QString plain = shown;
    plain.remove(u'\n');
    if (elided) *elided = plain != text;
    if (plain == text) return true;
    const qsizetype cut = plain.indexOf(kEllipsis);
    if (cut <= 0 || cut == plain.size() - 1 || plain.indexOf(kEllipsis, cut + 1) != -1) return false;
    return text.startsWith(plain.first(cut)) && text.endsWith(plain.sliced(cut + 1));
}

// No surrogate pair parted, and no line break or ellipsis between a letter and its accents.
bool WholeCharacters(const QString& shown)
{
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        if (c.isHighSurrogate() && (i + 1 == shown.size() || !shown[i + 1].isLowSurrogate())) return false;
        if (c.isLowSurrogate() && (i == 0 || !shown[i - 1].isHighSurrogate())) return false;
        if ((c == u'\n' || c == kEllipsis) && i + 1 < shown.size() && shown[i + 1].isMark()) return false;
    }
    return true;
}

}  // namespace

// ---- The fitted text -------------------------------------------------------------------------

class TBoxTextTest : public QObject {
    Q_OBJECT

private slots:
    void fitted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QString>("expected");  // same, wrapped (all of it, in lines) or elided

        const QSize box(330, 700);
        QTest::newRow("short") << "Could not open /tmp/a.txt: Permission denied." << 12 << box << "same";
        QTest::newRow("lines of its own") << Repeated("Could not open /tmp/a.txt.\n", 500) << 12 << box << "same";
        QTest::newRow("words") << Repeated("lorem ipsum dolor ", 600) << 12 << box << "wrapped";
        QTest::newRow("path of 4000 bytes") << "Could not open " + LongPath(4000) + "." << 12 << QSize(330, 4000)
                                            << "wrapped";
        QTest::newRow("digits after slashes") << Repeated("/2026/12/31", 3000) << 12 << QSize(330, 4000) << "wrapped";
        QTest::newRow("path of 4000 bytes, little room") << LongPath(4000) << 12 << QSize(330, 200) << "elided";
        QTest::newRow("million letters") << QString(1000000, u'x') << 12 << box << "elided";
        QTest::newRow("million letters, large font") << QString(1000000, u'x') << 30 << box << "elided";
        QTest::newRow("million letters, one line") << QString(1000000, u'x') << 12 << QSize(330, 20) << "elided";
        QTest::newRow("many lines") << Repeated("line\n", 1000000) << 12 << box << "elided";
        QTest::newRow("ideographs") << Repeated("圧縮", 1000000) << 12 << box << "elided";
        QTest::newRow("emoji") << Repeated("😀", 200000) << 12 << box << "elided";
        QTest::newRow("accents") << Repeated("e\u0301", 200000) << 12 << box << "elided";
    }
    void fitted()
    {
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(QSize, room);
        QFETCH(QString, expected);
        QFont font = QApplication::font();
        font.setPixelSize(pixelSize);
        const QFontMetrics metrics(font);

        const QString shown = TextForBox(text, font, room);

        // Its own lines fit, and a label of the room's width wrapping it would not wrap it more.
        const QRect bounds = metrics.boundingRect(QRect(QPoint(0, 0), room), Qt::AlignLeft | Qt::AlignTop, shown);
        QCOMPARE(metrics.boundingRect(QRect(QPoint(0, 0), room), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, shown)
                     .height(),
                 bounds.height());
        QVERIFY2(bounds.width() <= room.width(), qPrintable(QString::number(bounds.width())));
        QVERIFY2(bounds.height() <= room.height(), qPrintable(QString::number(bounds.height())));
        bool elided = false;
        QVERIFY(KeepsEnds(text, shown, &elided));
        QVERIFY(WholeCharacters(shown));
        if (expected == "same") QCOMPARE(shown, text);
        if (expected == "wrapped") {
            QVERIFY(!elided);
            QVERIFY(shown != text);
        }
        if (expected == "elided") {
            QVERIFY(elided);
            // Cut to what the room holds, not to some fixed length: it is all but full.
            QVERIFY2(bounds.height() > room.height() - 3 * metrics.lineSpacing(),
                     qPrintable(QString::number(bounds.height())));
        }
    }
};

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TBoxTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "box_text_test.moc"
