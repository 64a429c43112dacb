// A progress bar heard as a read-only value: its role, names and the text it shows, no actions.
#include "shell/accessible_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QProgressBar>
#include <QRect>
#include <QString>

namespace {

class TAccessibleBar final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TAccessibleBar(QProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QAccessible::State state() const override {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.readOnly = true;
        shown.focusable = false;
        return shown;
    }
    // The value as the bar itself words it; the name and description stay the widget's own.
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Value ? Shown() : QAccessibleWidget::text(kind);
    }
    // Neither a value interface, which the bridge turns into the two actions, nor an action one.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface || type == QAccessible::ValueInterface) return nullptr;
        return QAccessibleWidget::interface_cast(type);
    }

    // The text, read only: no caret, no selection.
    QString text(int startOffset, int endOffset) const override { return Shown().mid(startOffset, endOffset - startOffset); }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    // A bar of no known amount (its maximum 0) shows no text, and is heard so.
    QString Shown() const { return static_cast<QProgressBar*>(widget())->text(); }
};

}  // namespace

QAccessibleInterface* AccessibleBarOf(const QString& className, QObject* object) {
    if (className != QLatin1String(QProgressBar::staticMetaObject.className())) return nullptr;
    auto* bar = qobject_cast<QProgressBar*>(object);
    return bar ? new TAccessibleBar(bar) : nullptr;
}
