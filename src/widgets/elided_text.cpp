/*
 * Wraps text into a limited number of lines with `QTextLayout` and measures its unwrapped width.
 */
#include "widgets/elided_text.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

namespace tamrix {

QStringList ElidedText::lines(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList out;
  if (text.isEmpty() || maxLines <= 0 || width <= 0) return out;
  QString flat = text;
  // `QTextLayout` handles a single paragraph and breaks at a line separator, not at a newline.
  flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flat, font);
  layout.beginLayout();
  int consumed = 0;
  while (out.size() < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    consumed = line.textStart() + line.textLength();
    out.push_back(flat.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  if (consumed < flat.size() && !out.isEmpty()) {
    // The start position works out to `consumed`, the first character not laid out.
    const QString rest = flat.mid(flat.size() - (flat.size() - consumed));
    // The remainder is joined to the last line so that eliding sees the overflow. If both fit,
    // they stay whole: "a\nb" in one wide line gives "a b".
    const QString last = out.back() + QLatin1Char(' ') + rest.trimmed();
    out.back() = QFontMetricsF(font).elidedText(last, Qt::ElideRight, width);
  }
  for (QString& l : out) l.replace(QChar::LineSeparator, QLatin1Char(' '));
  return out;
}

double ElidedText::naturalWidth(const QString& text, const QFont& font) {
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

}  // namespace tamrix
