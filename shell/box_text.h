// What a message box shows of a text: laid out in lines no wider than its room, and the middle
// cut out when the whole would not fit the room the box has on its screen.
#pragma once

#include <QString>

class QFont;
class QSize;

// The text in `font` as lines no wider than `room.width()`, within `room.height()`. A text that
// fits on lines of its own comes back unchanged. Otherwise it is broken into lines: between
// words, and a run no line could hold (a path, a URI) after a slash where one serves, else where
// it reaches the width. A text still too tall keeps its beginning and its end, with "…" between.
// The lines are fixed by line breaks, so the result is for display only.
QString TextForBox(const QString& text, const QFont& font, const QSize& room);
