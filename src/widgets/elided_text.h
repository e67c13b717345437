#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace tamrix {

// Text wrapped into at most `maxLines` lines of `width`, the last one cut with an ellipsis when
// the text goes on.
class ElidedText {
public:
  ElidedText() = delete;

  static QStringList lines(const QString& text, const QFont& font, double width, int maxLines);
  // The width the text needs on one line (the widest line when it holds line breaks).
  static double naturalWidth(const QString& text, const QFont& font);
};

}  // namespace tamrix
