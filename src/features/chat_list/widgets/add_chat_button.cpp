/*
 * Draws a round button scaled by an appearance value and turns mouse presses and keys into
 * clicked(). setAppearance() feeds scale(), and buttonRect() derives the circle from it for both
 * painting and mouse hit tests, so the pressable area grows together with the drawing. A mouse
 * press and its release are tied by _pressed, which also darkens the circle while it is held.
 */
#include "features/chat_list/widgets/add_chat_button.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

AddChatButton::AddChatButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("add_chat_button"));
  setToolTip(QStringLiteral("Создать чат"));
  setAccessibleName(QStringLiteral("Создать чат"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(sizeHint());
}

QSize AddChatButton::sizeHint() const { return {kDiameter + 2 * kShadow, kDiameter + 2 * kShadow}; }

void AddChatButton::setAppearance(double value) {
  value = std::clamp(value, 0.0, 1.0);
  // Clamping comes first, so 1.3 followed by 1.5 gives 1.0 twice and the second call repaints
  // nothing.
  if (value == _value) return;
  _value = value;
  update();
}

double AddChatButton::scale() const { return QEasingCurve(QEasingCurve::OutBack).valueForProgress(_value); }

QRectF AddChatButton::buttonRect() const {
  // At scale 1 in the 76 px hinted size, the circle is 56 px across and runs from 10 to 66. The
  // overshoot makes it briefly wider, using some of the shadow's margin.
  const double d = kDiameter * std::max(0.0, scale());
  const QPointF c = QRectF(rect()).center();
  return {c.x() - d / 2, c.y() - d / 2, d, d};
}

void AddChatButton::paintEvent(QPaintEvent*) {
  const QRectF box = buttonRect();
  if (box.width() <= 0.5) return;
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The soft accent shadow under the button.
  for (int i = 3; i >= 1; --i) {
    // At full scale the spreads are 10, 6.7 and 3.3 px, half on each side. The faint circles
    // overlap, so the shadow thins outwards.
    const double spread = kShadow * scale() * i / 3;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(style.accent, 0.10));
    p.drawEllipse(box.adjusted(-spread / 2, -spread / 2 + 3, spread / 2, spread / 2 + 3));
  }
  QLinearGradient gradient(box.topLeft(), box.bottomRight());
  gradient.setColorAt(0, style.accent);
  gradient.setColorAt(1, style.accentViolet);
  p.setBrush(gradient);
  p.drawEllipse(box);
  if (_pressed) {
    p.setBrush(withAlpha(Qt::black, 40 / 255.0));
    p.drawEllipse(box);
  }
  const double arm = box.width() * 0.22;
  p.setPen(QPen(Qt::white, std::max(1.0, box.width() / 22), Qt::SolidLine, Qt::RoundCap));
  const QPointF c = box.center();
  p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
}

void AddChatButton::mousePressEvent(QMouseEvent* event) {
  // Corners and shadow are not the button: ignoring the event passes it to the parent.
  if (event->button() != Qt::LeftButton || !buttonRect().contains(event->position())) {
    event->ignore();
    return;
  }
  _pressed = true;
  update();
}

void AddChatButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed) return;
  _pressed = false;
  update();
  if (buttonRect().contains(event->position())) Q_EMIT clicked();
}

void AddChatButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    Q_EMIT clicked();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix
