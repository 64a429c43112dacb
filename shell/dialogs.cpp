// The real message boxes behind IDialogs.
#include "shell/dialogs.h"

#include "platform/exceptions.h"
#include "shell/box_text.h"
#include "shell/desktop_language.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <new>

const char* const kApplicationTitle = "WEMBLE";

namespace {

// A message box that keeps within the screen it appears on, whatever the text: a path of
// thousands of bytes wraps inside it and a text of a million is cut in the middle, so its buttons
// stay reachable. QMessageBox sizes itself by limits of its own (not public); so the text is laid
// out in lines beforehand, the label is kept at least as wide as they are, and once the box is
// laid out on its screen the text is fitted again to the room it really has there.
class TFittedMessageBox final : public QMessageBox {
public:
    TFittedMessageBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons,
                      QWidget* parent = nullptr)
        : QMessageBox(icon, caption, QString(), buttons, parent), text_(text) {
        // The texts name files and URIs, never markup: a name with "<b>" in it is shown as it
        // is, and a cut never lands inside what Qt took for a tag.
        setTextFormat(Qt::PlainText);
        // A first fit for the whole screen: laying out a text of a million characters would
        // hold the program for seconds before the box could be measured.
        ShowFitted(QSize(Comfortable(), Available().height()));
    }

    // Whether the box was ended by the Escape key rather than by a button or its frame.
    bool Escaped() const { return escaped_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) escaped_ = true;
        QMessageBox::keyPressEvent(event);
    }

    void showEvent(QShowEvent* event) override {
        const bool placedByQt = !event->spontaneous() && !testAttribute(Qt::WA_Moved);
        // Qt sizes the box for the first fit and places it on its screen.
        QMessageBox::showEvent(event);
        if (Fit() && placedByQt) {
            adjustPosition(parentWidget());
            setAttribute(Qt::WA_Moved, false);  // as Qt leaves it: placed, not moved by anyone
        }
    }

private:
    QString text_;  // as the caller gave it
    bool escaped_ = false;

    // QMessageBox has no accessor for its text's label; Qt gives it this name (style sheets
    // address it so). Without it the box keeps the first fit.
    QLabel* Label() const { return findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); }

    QFont LabelFont() const {
        const QLabel* label = Label();
        return label ? label->font() : font();
    }

    QRect Available() const {
        const QScreen* shown = screen();
        return shown ? shown->availableGeometry() : QRect(QPoint(0, 0), size());
    }

    // A comfortable line for a long text: 80 average characters, as QLabel itself prefers.
    int Comfortable() const { return 80 * QFontMetrics(LabelFont()).averageCharWidth(); }

    // What the window manager puts around the box. Before the box is first mapped it may not be
    // known yet; then a title bar of two lines of the title font and a thin border are kept free.
    QMargins Decorations() const {
        const QRect outer = frameGeometry(), inner = geometry();
        const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                             outer.bottom() - inner.bottom());
        if (!known.isNull()) return known;
        const int title = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).height();
        return QMargins(title / 4, 2 * title, title / 4, title / 4);
    }

    // Shows the text as it fits `room`, and keeps the label at least as wide as the fitted
    // lines, which it returns. Qt lays the box out again at once when it is visible.
    int ShowFitted(const QSize& room) {
        const QFont font = LabelFont();
        const QString fitted = TextForBox(text_, font, room);
        const int width =
            QFontMetrics(font)
                .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft | Qt::AlignTop, fitted)
                .width();
        if (QLabel* label = Label()) label->setMinimumWidth(width);
        setText(fitted);
        return width;
    }

    // Fits the text to the room the laid-out box leaves its label on its screen. True when the
    // text changed.
    bool Fit() {
        const QLabel* label = Label();
        if (!label) return false;
        const QString before = text();
        int width = Comfortable();
        for (int pass = 0; pass < 3; ++pass) {
            const QRect available = Available();
            const QMargins frame = Decorations();
            const QSize others = size() - label->size();  // icon, margins, buttons
            const QSize room(std::min(width, available.width() - frame.left() - frame.right() - others.width()),
                             available.height() - frame.top() - frame.bottom() - others.height());
            const int needed = ShowFitted(room);
            // Narrower than its minimum only when held to a limit of Qt's: fit to that.
            if (label->width() >= needed) break;
            width = label->width();
        }
        return text() != before;
    }
};

}  // namespace

TWarningAnswer TMessageBoxDialogs::Warning(QWidget* parent, const QString& caption, const QString& text) {
    TFittedMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    Wait(box, QMessageBox::Ok);
    return box.Escaped() ? TWarningAnswer::Escape : TWarningAnswer::Ok;
}

TQuestionAnswer TMessageBoxDialogs::Ask(const std::string& captionBytes, const std::string& textBytes) {
    const QString caption = QString::fromStdString(captionBytes);
    const QString text = QString::fromStdString(textBytes);
    // No parent: the question may come while the window is still being built, or from code
    // that knows no window. Application-modal keeps the window from running on meanwhile.
    TFittedMessageBox box(QMessageBox::Question, caption, text,
                          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (Wait(box, QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return TQuestionAnswer::Yes;
    case QMessageBox::No:
        return TQuestionAnswer::No;
    default:
        // Closing the box from its frame counts as Cancel, as Escape does.
        return TQuestionAnswer::Cancel;
    }
}

const texts::IPhrasebook& TMessageBoxDialogs::Phrasebook() const { return DesktopPhrasebook(); }

void TMessageBoxDialogs::Error(const QString& caption, const QString& text) {
    TFittedMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    Wait(box, QMessageBox::Ok);
}

int TMessageBoxDialogs::Wait(QMessageBox& box, int closedAs) {
    waiting_.push_back({&box, closedAs});
    struct TDone {
        std::vector<TWaiting>& waiting;
        ~TDone() { waiting.pop_back(); }
    } done{waiting_};
    return box.exec();
}

void TMessageBoxDialogs::CloseWaiting() {
    // Innermost first: each box's loop returns only once the boxes above it have returned.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it)
        if (it->box) it->box->done(it->closedAs);
}

void TMessageBoxDialogs::Prepare() {
    try {
        // A box of each kind built and thrown away, unshown, loads what it takes of the theme: its
        // icon at the box's size and whatever the style puts on its buttons. Qt keeps the loaded
        // icons for the process (its cache of theme icons, by name), so later boxes find them.
        for (const QMessageBox::Icon kind : {QMessageBox::Warning, QMessageBox::Question, QMessageBox::Critical}) {
            TFittedMessageBox box(kind, QString(), QStringLiteral("-"),
                                  QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.ensurePolished();
        }
    } catch (const std::bad_alloc&) {
        // No failure to tell: this is only a head start, before any window; each box loads what
        // it needs when it is shown, and its own shortage is met there (the warnings' reserve).
    }
}

IDialogs& MessageBoxDialogs() {
    static TMessageBoxDialogs dialogs;
    return dialogs;
}

void ShowException(IDialogs& dialogs, const Exception& exception) {
    dialogs.Error(QString::fromUtf8(kApplicationTitle), QString::fromStdString(exception.Message()));
}
