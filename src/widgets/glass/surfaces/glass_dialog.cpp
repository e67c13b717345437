/*
 * Lays out and paints a dialog card, and shows it on an overlay. Header, scrolling body and
 * optional action row are stacked in a column without spacing, while the frame, the dividers and
 * the icon badge are painted by hand at fixed offsets, so layout margins and paint coordinates
 * have to change together. When shown, the overlay asks the placement rule for the card's
 * rectangle, and that rule asks the dialog how tall it wants to be at the chosen width.
 */
#include "widgets/glass/surfaces/glass_dialog.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "layout/sheet_geometry.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {
// The 44 px badge with 18 px above and below, 80 in all; the size hints and the painted divider
// rely on the same value.
constexpr int kHeaderHeight = 44 + 2 * 18;
}

GlassDialog::GlassDialog(GlassIcon icon, std::optional<QColor> iconColor, const QString& title, QWidget* content,
                         std::vector<QWidget*> actions, QWidget* parent)
    : QWidget(parent),
      _icon(icon),
      _customIconColor(std::move(iconColor)),
      _title(title),
      _hasActions(!actions.empty()),
      _header(new QWidget(this)),
      _scroll(new QScrollArea(this)) {
  installGlassAccessibility();
  setAccessibleName(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _header->setFixedHeight(kHeaderHeight);
  auto* headerRow = new QHBoxLayout(_header);
  // The left margin of 78 keeps the title clear of the painted badge: 20 to its left edge, 44 for
  // its width and a gap of 14.
  headerRow->setContentsMargins(20 + 44 + 14, 18, 20, 18);
  auto* titleText = new GlassText(title, 20, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
  titleText->setMaxLines(2);
  headerRow->addWidget(titleText, 1);
  column->addWidget(_header);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setAutoFillBackground(false);
  auto* body = new QWidget;
  body->setAutoFillBackground(false);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(20, 20, 20, 20);
  if (content) bodyLayout->addWidget(content);
  // The scroll area takes ownership of `body`, which was created without a parent; its layout is
  // already in place by then.
  setTransparentScrollContent(_scroll, body);
  column->addWidget(_scroll, 1);
  if (_hasActions) {
    _actions = new QWidget(this);
    auto* row = new QHBoxLayout(_actions);
    row->setContentsMargins(20, 14, 20, 10);
    row->setSpacing(12);
    row->addStretch(1);
    for (QWidget* action : actions) row->addWidget(action, 0, Qt::AlignVCenter);
    column->addWidget(_actions);
  }
}

QSize GlassDialog::sizeHint() const {
  QWidget* body = _scroll->widget();
  const int bodyHeight = body ? body->sizeHint().height() : 0;
  // The extra pixel is for the divider, which is painted and has no layout item. A body of 120
  // without actions gives 80 + 1 + 120 = 201.
  int h = kHeaderHeight + 1 + bodyHeight;
  if (_actions) h += _actions->sizeHint().height() + 1;
  return QSize(400, h);
}

int GlassDialog::heightForWidth(int width) const {
  QWidget* body = _scroll->widget();
  int bodyHeight = 0;
  // The body is measured at the full dialog width, because the column has no side margins and the
  // scroll area no frame.
  if (body) bodyHeight = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
  int h = kHeaderHeight + 1 + bodyHeight;
  if (_actions) h += _actions->sizeHint().height() + 1;
  // The result never drops below the plain size hint, even where the body would need less height
  // at this width.
  return std::max(h, sizeHint().height());
}

QRect GlassDialog::placement(const QSize& window, QWidget* dialog, double keyboardInset) {
  const double bottom = dialogBottomInset(keyboardInset);
  const double availW = window.width() - 48;
  const double availH = window.height() - 24 - bottom;
  const int w = int(std::min(400.0, availW));
  // The width is applied before the height is asked for, so that a hint depending on the current
  // width already sees the final one.
  dialog->resize(w, dialog->height());
  const int hint = dialog->hasHeightForWidth() ? dialog->heightForWidth(w) : dialog->sizeHint().height();
  // With a window of 800 × 600 and a bottom inset of 24, `availH` is 552, but the 90 % cap holds a
  // tall dialog to 540. A hint of 300 stays 300 and lands at x 200, y 150.
  const int h = int(std::min({double(hint), availH, window.height() * 0.9}));
  const int x = int(24 + (availW - w) / 2);
  const int y = int(24 + (availH - h) / 2);
  return QRect(x, y, w, h);
}

std::vector<GlassShadow> GlassDialog::frameShadows(const GlassStyle& s) {
  if (s.effectiveReduceShadows()) return {{withAlpha(Qt::black, s.dark ? 0.3 : 0.15), {0, 8}, 16}};
  return {{withAlpha(s.accent, s.dark ? 0.15 : 0.1), {0, 0}, 24},
          {withAlpha(Qt::black, s.dark ? 0.4 : 0.2), {0, 12}, 24}};
}

GlassOverlay* GlassDialog::open(QWidget* window, GlassDialog* dialog, double barrierAlpha) {
  auto* overlay = new GlassOverlay(window, QColor::fromRgbF(0, 0, 0, float(barrierAlpha)));
  // The overlay becomes the dialog's parent and deletes itself after closing, so neither pointer
  // may be used beyond that. The rule runs again whenever the window is resized.
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return placement(w, card); });
  overlay->setCardShadows(24, frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

QColor GlassDialog::_iconColor() const { return _customIconColor.value_or(glassStyleOf(this).accent); }

void GlassDialog::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half the 1.5 px pen, so the outline is not cut off at the widget's edge.
  const QRectF frame = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  const QPainterPath path = roundedPath(frame, 24);
  fillSurfaceBase(p, path, s);
  if (s.dark) {
    p.fillPath(path,
               diagonalGradient(frame, withAlpha(s.scheme.surface, 0.92), withAlpha(FixedColors::darkSurface(), 0.88)));
  } else {
    p.fillPath(path, diagonalGradient(frame, withAlpha(s.scheme.surface, 0.98), withAlpha(s.scheme.surface, 0.95)));
  }
  p.setPen(QPen(withAlpha(s.accent, s.dark ? 0.25 : 0.18), 1.5));
  p.drawPath(path);
  const QColor line = withAlpha(s.scheme.outlineVariant, s.dark ? 0.2 : 0.12);
  p.fillRect(QRectF(0, kHeaderHeight, width(), 1), line);
  // Drawn on the last pixel row above the actions, which belongs to the transparent scroll area.
  if (_actions) p.fillRect(QRectF(0, _actions->y() - 1, width(), 1), line);
  // Icon badge.
  const QColor ic = _iconColor();
  const QRectF badge(20, (kHeaderHeight - 44) / 2.0, 44, 44);
  const QPainterPath badgePath = roundedPath(badge, 12);
  // A custom colour supplies both ends of the badge gradient; without one it runs from accent to
  // violet, while outline and icon use the accent alone.
  if (_customIconColor) {
    p.fillPath(badgePath, horizontalGradient(badge, withAlpha(ic, 0.2), withAlpha(ic, 0.1)));
  } else {
    p.fillPath(badgePath, horizontalGradient(badge, withAlpha(s.accent, 0.2), withAlpha(s.accentViolet, 0.1)));
  }
  p.setPen(QPen(withAlpha(ic, 0.3), 1));
  p.drawPath(badgePath);
  paintGlassIcon(p, _icon, QRectF(badge.center() - QPointF(11, 11), QSizeF(22, 22)), ic);
}

}  // namespace tamrix
