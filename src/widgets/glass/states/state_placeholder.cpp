/*
 * Builds a centred column of title, message and optional button, and paints a round icon badge
 * above them. The badge is not a widget: the constructor leaves a gap for it at the top of the
 * column, and paintEvent finds that gap from the column's position. The layout numbers and the
 * painted ones therefore have to change together.
 */
#include "widgets/glass/states/state_placeholder.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {
constexpr int kBadge = 96;
}

StatePlaceholder::StatePlaceholder(Look look, const QString& title, const QString& message, const QString& actionLabel,
                                   std::function<void()> action, QWidget* parent)
    : QWidget(parent), _look(std::move(look)), _column(new QWidget(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addStretch(1);
  outer->addWidget(_column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  _column->setMaximumWidth(360);
  _column->setMinimumWidth(std::min(360, 280));
  auto* col = new QVBoxLayout(_column);
  col->setContentsMargins(24, 32, 24, 32);
  col->setSpacing(0);
  // Keeps the badge's 96 px free; the 20 px after it part the badge from the title.
  col->addSpacing(kBadge);
  col->addSpacing(20);
  _title = new GlassText(title, 16, 600, [](const GlassStyle& s) { return s.scheme.onSurface; });
  _title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  col->addWidget(_title);
  col->addSpacing(8);
  _message = new GlassText(message, 14, 400, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.65); });
  _message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  _message->setLineHeight(_look.messageLineHeight);
  col->addWidget(_message);
  // The action is tested here because it is moved into the button below and can't be relied on
  // afterwards.
  _hasButton = !actionLabel.isEmpty() && bool(action);
  if (_hasButton) {
    _buttonLabel = actionLabel;
    col->addSpacing(20);
    auto* button = new AppButton(actionLabel, std::move(action), AppButtonType::primary, AppButtonSize::medium);
    button->setIcon(_look.buttonIcon);
    col->addWidget(button, 0, Qt::AlignHCenter);
  }
}

QString StatePlaceholder::title() const { return _title->text(); }
QString StatePlaceholder::message() const { return _message->text(); }

void StatePlaceholder::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPoint origin = _column->mapTo(this, QPoint(0, 0));
  // The 32 repeats the column's top margin. In a 360 px column the badge starts (360 - 96) / 2 =
  // 132 px from the column's left edge.
  const QRectF badge(origin.x() + (_column->width() - kBadge) / 2.0, origin.y() + 32, kBadge, kBadge);
  p.setBrush(s.tokens.glassFill);
  p.setPen(QPen(_look.badgeBorder ? _look.badgeBorder(s) : s.tokens.glassBorder, 1));
  // Half a pixel in, so the 1 px outline stays within the badge's square.
  p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
  const QColor iconColor = _look.iconColor ? _look.iconColor(s) : withAlpha(s.scheme.onSurface, 0.65);
  paintGlassIcon(p, _look.icon, QRectF(badge.center() - QPointF(22, 22), QSizeF(44, 44)), iconColor);
}

}  // namespace tamrix
