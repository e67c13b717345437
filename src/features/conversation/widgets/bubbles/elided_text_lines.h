#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace tamrix {

// The text broken at word boundaries (or anywhere a word is wider than the line) into lines of the
// width, each trimmed; the last line allowed takes the rest of the text, simplified and cut with
// an ellipsis. Fewer than one line allowed leaves the count unbounded.
QStringList elidedTextLines(const QString& text, const QFont& font, double width, int maxLines);

}  // namespace tamrix
