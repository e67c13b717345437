/*
 * Measures and paints a text in one of three ways: a single elided line, plain wrapped text, or
 * lines placed one by one when a line height or line limit is set. Measuring and painting both
 * build the font through the same helper and use the same line height factor and limit, which
 * keeps the reported height in step with what is drawn. A change to one side needs the same change
 * to the other.
 */
#include "widgets/glass/glass_text.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tamrix {

GlassText::GlassText(const QString& text, double pixelSize, int weight, ColorFn color, QWidget* parent)
    : QWidget(parent), _text(text), _pixelSize(pixelSize), _weight(weight), _color(std::move(color)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Tells layouts that the height follows the width; setSingleLine clears this, since one line has
  // the same height at any width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  installGlassAccessibility();
}

void GlassText::setText(const QString& text) {
  if (_text == text) return;
  _text = text;
  // Sent after the new text is stored, because a screen reader may answer by asking for the name,
  // which is read from _text.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
  updateGeometry();
  update();
}

void GlassText::setAlignment(Qt::Alignment alignment) {
  _alignment = alignment;
  update();
}

void GlassText::setSingleLine(bool singleLine) {
  _singleLine = singleLine;
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(!singleLine);
  setSizePolicy(policy);
  updateGeometry();
}

// Zero means no limit.
void GlassText::setMaxLines(int lines) {
  _maxLines = lines;
  updateGeometry();
}

void GlassText::setItalic(bool italic) {
  _italic = italic;
  updateGeometry();
}

void GlassText::setLineHeight(double factor) {
  _lineHeight = factor;
  updateGeometry();
}

QFont GlassText::_font() const { return glassFont(glassStyleOf(this), _pixelSize, _weight, _italic); }

QSize GlassText::sizeHint() const {
  const QFontMetricsF fm(_font());
  const double w = fm.horizontalAdvance(_text);
  // A wrapping text asks for at most 360 px: one 500 px long hints a width of 361 and the height
  // it needs when wrapped to that.
  const int width = int(std::ceil(_singleLine ? w : std::min(w, 360.0)));
  return QSize(width + 1, _singleLine ? int(std::ceil(fm.height())) : heightForWidth(width + 1));
}

QSize GlassText::minimumSizeHint() const {
  const QFontMetricsF fm(_font());
  // A single line may shrink until only the ellipsis fits, a wrapping one to 40 px.
  return QSize(_singleLine ? int(fm.horizontalAdvance(QStringLiteral("…")) + 1) : 40, int(std::ceil(fm.height())));
}

int GlassText::heightForWidth(int width) const {
  const QFontMetricsF fm(_font());
  const double lineH = fm.height() * _lineHeight;
  if (_singleLine || width <= 0) return int(std::ceil(lineH));
  // The huge height leaves only the width to limit the text. Dividing the wrapped box by the font
  // height gives the line count: 60 / 20 is 3 lines, which at a factor of 1.5 take 90 px, or 60 px
  // with a limit of 2. Empty text still counts as one line.
  const QRectF br = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, _text);
  int lines = std::max(1, int(std::lround(br.height() / fm.height())));
  if (_maxLines > 0) lines = std::min(lines, _maxLines);
  return int(std::ceil(lines * lineH));
}

QString GlassText::_elided(int width) const { return QFontMetricsF(_font()).elidedText(_text, Qt::ElideRight, width); }

void GlassText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(_font());
  p.setPen(_color(glassStyleOf(this)));
  if (_singleLine) {
    p.drawText(rect(), int(_alignment), _elided(width()));
    return;
  }
  if (_lineHeight == 1.0 && _maxLines == 0) {
    p.drawText(rect(), int(_alignment) | Qt::TextWordWrap, _text);
    return;
  }
  // Wrapped lines with a custom line height or a line limit.
  QTextLayout layout(_text, _font());
  QTextOption option(_alignment);
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  const QFontMetricsF fm(_font());
  layout.beginLayout();
  double y = 0;
  int count = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width());
    // Half of the extra height goes above the line and half below: a 20 px font at factor 1.5 sits
    // 5 px down in its 30 px row, and the next row starts at 30.
    line.setPosition(QPointF(0, y + (fm.height() * _lineHeight - fm.height()) / 2));
    y += fm.height() * _lineHeight;
    // Counts only when a limit is set. Stopping after the last permitted line leaves the rest of
    // the text out of the layout, so it is not drawn.
    if (_maxLines > 0 && ++count >= _maxLines) break;
  }
  layout.endLayout();
  layout.draw(&p, QPointF(0, 0));
}

void GlassText::setColor(ColorFn color) {
  _color = std::move(color);
  update();
}

void GlassText::setWeight(int weight) {
  if (weight == _weight) return;
  _weight = weight;
  updateGeometry();
  update();
}

}  // namespace tamrix
