// The progress bars as assistive technology meets them: a value to read, nothing to adjust.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

// The accessibility factory for the window's progress bars (QProgressBar). Qt's own interface for a
// bar offers its value as an adjustable one, and its AT-SPI bridge adds "Increase" and "Decrease"
// actions to anything with a value, so a screen reader would present a bar the user cannot move as
// a control to move. This one is a read-only progress bar whose value is its text ("42%"), as the
// bar draws it, and offers no action. nullptr for any other object.
QAccessibleInterface* AccessibleBarOf(const QString& className, QObject* object);
