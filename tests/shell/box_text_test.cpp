// Message boxes whatever their text: the fitted texts, and the real boxes on a small screen and a
// large one, which must stay on their screen with a readable text and a reachable button.
#include "shell/box_text.h"
#include "shell/dialogs.h"

#include "platform/exceptions.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

constexpr QChar kEllipsis(0x2026);

// A path of about `bytes` bytes with no space in it, of names longer than any line.
QString LongPath(qsizetype bytes) {
    QString path;
    for (int i = 0; path.size() < bytes; ++i) path += u'/' + QString(200, QChar(u'a' + i % 26));
    return path.left(bytes);
}

QString Repeated(const QString& piece, qsizetype size) { return piece.repeated(size / piece.size() + 1).left(size); }

// True when `shown`, line breaks aside, is `text` or the beginning and the end of `text` around
// one ellipsis, both of them there.
bool KeepsEnds(QString text, const QString& shown, bool* elided = nullptr) {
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
bool WholeCharacters(const QString& shown) {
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
    void fitted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QString>("expected");  // same, wrapped (all of it, in lines) or elided

        const QSize box(330, 700);
        QTest::newRow("short") << "Could not open /tmp/a.txt: Permission denied." << 12 << box << "same";
        QTest::newRow("lines of its own") << Repeated("Could not open /tmp/a.txt.\n", 500) << 12 << box << "same";
        QTest::newRow("words") << Repeated("lorem ipsum dolor ", 600) << 12 << box << "wrapped";
        QTest::newRow("path of 4000 bytes")
            << "Could not open " + LongPath(4000) + "." << 12 << QSize(330, 4000) << "wrapped";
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
    void fitted() {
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

// ---- The real boxes --------------------------------------------------------------------------

namespace {

struct TBoxSeen {
    bool shown = false;
    QString text;
    QScreen* screen = nullptr;
    QRect frame;   // the box with its decorations
    QRect button;  // the button that answers it, on the screen
    QRect label;   // the text's label, and what its text needs at the label's width
    QSize needed;
};

QRect OnScreen(const QWidget& widget) { return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()); }

// From inside the box's own loop: waits until it is up, notes where it is, then answers it.
void AnswerNextBox(TBoxSeen& seen, QMessageBox::StandardButton answer) {
    QTimer::singleShot(0, qApp, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            AnswerNextBox(seen, answer);
            return;
        }
        QAbstractButton* button = box->button(answer);
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen = {true,
                box->text(),
                box->screen(),
                box->frameGeometry(),
                button ? OnScreen(*button) : QRect(),
                label ? OnScreen(*label) : QRect(),
                QSize()};
        if (label)
            seen.needed = label->fontMetrics()
                              .boundingRect(QRect(0, 0, label->width(), 1 << 24),
                                            Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, box->text())
                              .size();
        if (button) button->click();
    });
}

}  // namespace

class TMessageBoxFitTest : public QObject {
    Q_OBJECT

    static QScreen* Screen(const QString& name) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == name) return screen;
        return nullptr;
    }

private slots:
    void initTestCase() {
        // The offscreen platform runs this test on a small screen and a large one (see main).
        QVERIFY(Screen("small") && Screen("large"));
    }

    void staysOnScreen_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("screen");  // where the warning's window is, or the pointer
        QTest::addColumn<QString>("text");

        const QString shortText = "ファイル x は開けません";
        const QString path = "Could not open " + LongPath(4000) + ": Permission denied.";
        // A dropped URI of a million bytes, without a break in it, and one of many folders.
        const QString uri = "sftp://host/" + Repeated("abcdefghij", 1000000);
        const QString folders = "trash:///" + Repeated("folder/", 1000000);
        for (const char* screen : {"small", "large"}) {
            QTest::addRow("warning, short, %s", screen) << "warning" << screen << shortText;
            QTest::addRow("warning, path, %s", screen) << "warning" << screen << path;
            QTest::addRow("warning, uri, %s", screen) << "warning" << screen << uri;
            QTest::addRow("warning, folders, %s", screen) << "warning" << screen << folders;
            QTest::addRow("question, path, %s", screen) << "question" << screen << path;
            QTest::addRow("question, folders, %s", screen) << "question" << screen << folders;
            QTest::addRow("error, short, %s", screen) << "error" << screen << "it failed";
            QTest::addRow("error, uri, %s", screen) << "error" << screen << uri;
        }
    }
    void staysOnScreen() {
        QFETCH(QString, kind);
        QFETCH(QString, screen);
        QFETCH(QString, text);
        QScreen* expectedScreen = Screen(screen);
        const QRect available = expectedScreen->availableGeometry();

        // A box with an owner appears over it; one without, where the pointer is.
        QWidget owner;
        owner.setGeometry(QRect(available.topLeft() + QPoint(40, 40), QSize(300, 100)));
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        QCOMPARE(owner.screen(), expectedScreen);
        QCursor::setPos(available.center());

        TBoxSeen seen;
        if (kind == "warning") {
            AnswerNextBox(seen, QMessageBox::Ok);
            MessageBoxDialogs().Warning(&owner, "Warning", text);
        } else if (kind == "question") {
            AnswerNextBox(seen, QMessageBox::Cancel);
            QCOMPARE(MessageBoxDialogs().Ask("HRCHECK: ", text.toStdString()), TQuestionAnswer::Cancel);
        } else {
            AnswerNextBox(seen, QMessageBox::Ok);
            ShowException(MessageBoxDialogs(), Exception(text.toStdString()));
        }

        QVERIFY(seen.shown);
        QCOMPARE(seen.screen, expectedScreen);
        QVERIFY2(seen.frame.width() <= available.width(), qPrintable(QString::number(seen.frame.width())));
        QVERIFY2(available.contains(seen.frame), qPrintable(QString("%1,%2 %3x%4")
                                                                .arg(seen.frame.x())
                                                                .arg(seen.frame.y())
                                                                .arg(seen.frame.width())
                                                                .arg(seen.frame.height())));
        QVERIFY(!seen.button.isEmpty());
        QVERIFY(available.contains(seen.button));
        // Readable: the text, wrapped at its label's width, needs no more room than the label has.
        QVERIFY(seen.frame.contains(seen.label));
        QVERIFY2(seen.needed.width() <= seen.label.width() && seen.needed.height() <= seen.label.height(),
                 qPrintable(QString("%1x%2 in %3x%4")
                                .arg(seen.needed.width())
                                .arg(seen.needed.height())
                                .arg(seen.label.width())
                                .arg(seen.label.height())));
        bool elided = false;
        QVERIFY(KeepsEnds(text, seen.text, &elided));
        if (text.size() < 100) QCOMPARE(seen.text, text);
        if (text.size() > 100000) QVERIFY(elided);
    }
};

namespace {

// The screens this test runs on, for the offscreen platform: it reads them from a file.
constexpr char kScreens[] = R"({ "screens": [
    { "name": "small", "x": 0, "y": 0, "width": 640, "height": 480, "logicalDpi": 96, "dpr": 1 },
    { "name": "large", "x": 640, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1 }
] })";

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile screens(folder.filePath("screens.json"));
        if (!folder.isValid() || !screens.open(QIODevice::WriteOnly) || screens.write(kScreens) < 0) return 1;
        screens.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    QApplication application(argc, argv);
    int failures = 0;
    {
        TBoxTextTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TMessageBoxFitTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "box_text_test.moc"
