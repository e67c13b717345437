/*
 * Breaks a text with QTextLayout into trimmed strings, one per laid-out line, until the text or
 * the line allowance runs out.
 */
#include "features/conversation/widgets/bubbles/elided_text_lines.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace tamrix {

QStringList elidedTextLines(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList out;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With `maxLines` 3 this holds once two lines are out, and the third takes everything from its
    // start onwards; with 0 the size never equals -1.
    if (out.size() == maxLines - 1) {
      const QString rest = text.mid(line.textStart()).simplified();
      out << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    out << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out;
}

}  // namespace tamrix
