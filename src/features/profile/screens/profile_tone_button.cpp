/*
 * Paints and drives a push button in one of two shapes, both coloured by a single theme function.
 * Colour, radius and font are read from the glass style at each paint, so nothing derived from the
 * theme is stored here. Clicks from the mouse, Space, Return and Enter all end in the `clicked`
 * signal, which the constructor ties to the given action.
 */
#include "features/profile/screens/profile_tone_button.h"

#include "design/glass_theme_host.h"

#include <QKeyEvent>
#include <QPainter>

namespace tamrix {

ProfileToneButton::ProfileToneButton(Shape shape, GlassIcon icon, const QString& label, Tone tone,
                                     std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _shape(shape), _icon(icon), _tone(std::move(tone)) {
  setText(label);
  setAccessibleName(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  if (onTap) connect(this, &QAbstractButton::clicked, this, std::move(onTap));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProfileToneButton::setLabel(const QString& label) {
  if (label == text()) return;
  setText(label);
  setAccessibleName(label);
  update();
}

QSize ProfileToneButton::sizeHint() const { return _shape == Shape::tile ? QSize(100, 84) : QSize(240, 48); }

// The base class presses on Space but not on Return or Enter, so those two click here; a disabled
// button hands them on to the base class.
void ProfileToneButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ProfileToneButton::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  // Without a tone function the theme's accent is used.
  QColor colour = _tone ? _tone(style) : style.accent;
  if (!isEnabled()) colour = withAlpha(colour, 0.45);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QFont font(style.fontFamily);
  if (_shape == Shape::tile) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(colour, isDown() ? 0.18 : 0.10));
    p.drawRoundedRect(box, style.buttonRadius, style.buttonRadius);
    // The icon fills 14 to 42 below the box top and the label 48 to 70, which fits the 82 left of
    // the hinted height of 84.
    paintGlassIcon(p, _icon, QRectF(box.center().x() - 14, box.top() + 14, 28, 28), colour);
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(box.left() + 4, box.top() + 48, box.width() - 8, 22), Qt::AlignCenter, text());
  } else {
    p.setBrush(withAlpha(colour, isDown() ? 0.12 : 0.0));
    p.setPen(QPen(withAlpha(colour, 0.7), 1.2));
    p.drawRoundedRect(box, style.buttonRadius, style.buttonRadius);
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const double labelWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Icon (22), gap (8) and label are centred as one group: in a 240 wide button a label of 100
    // starts the icon at 120 - 65 = 55 and the text at 85.
    const double start = box.center().x() - (22 + 8 + labelWidth) / 2;
    paintGlassIcon(p, _icon, QRectF(start, box.center().y() - 11, 22, 22), colour);
    p.setPen(colour);
    p.drawText(QRectF(start + 30, box.top(), labelWidth + 2, box.height()), Qt::AlignVCenter, text());
  }
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(style.accent, 2));
    p.drawRoundedRect(box, style.buttonRadius, style.buttonRadius);
  }
}

}  // namespace tamrix
