/*
 * Lays out a sheet whose height is a fraction of the window, and paints its frame, handle, icon
 * and dividers. A drag near the top changes the fraction through setCurrentSize, which clamps it
 * and emits sizeChanged. The sheet does not resize itself: a listener has to ask placement for the
 * new rectangle and apply it.
 */
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {
constexpr int kHandleTop = 12;
// The handle's top, its 4 px height and a 14 px gap: the header starts at 30.
constexpr int kHeaderTop = kHandleTop + 4 + 14;
constexpr int kDivider = 16;
}  // namespace

GlassBottomSheet::GlassBottomSheet(Options options, QWidget* child, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
  _heights = sheetHeights(_options.maxSize, _options.minSize, _options.initialSize);
  _size = _heights.initial;
  installGlassAccessibility();
  setAccessibleName(_options.title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kHeaderTop, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  // The 56 px on the left hold the painted icon: 20 px margin, 24 px icon and 12 px gap.
  header->setContentsMargins(20 + 24 + 12, 0, 20, 0);
  auto* title = new GlassText(_options.title, 17, 800, [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setMaxLines(2);
  header->addWidget(title, 1);
  if (_options.trailing) header->addWidget(_options.trailing);
  column->addLayout(header);
  column->addSpacing(kDivider);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(_options.contentPadding);
  if (child) bodyLayout->addWidget(child);
  bodyLayout->addStretch(1);
  setTransparentScrollContent(scroll, body);
  column->addWidget(scroll, 1);
  if (_options.footer) {
    column->addSpacing(kDivider);
    _footer = _options.footer;
    column->addWidget(_footer);
  }
}

void GlassBottomSheet::setCurrentSize(double size) {
  const double clamped = std::clamp(size, _heights.minimum, _heights.maximum);
  // An unchanged size emits nothing, so dragging on past a limit causes no further layout.
  if (qFuzzyCompare(clamped, _size)) return;
  _size = clamped;
  Q_EMIT sizeChanged(_size);
}

std::vector<GlassShadow> GlassBottomSheet::frameShadows(const GlassStyle& s) {
  if (s.effectiveReduceShadows()) return {{withAlpha(Qt::black, s.dark ? 0.26 : 0.14), {0, -8}, 14}};
  return {{withAlpha(s.scheme.primary, s.dark ? 0.12 : 0.1), {0, -6}, 24},
          {withAlpha(Qt::black, s.dark ? 0.35 : 0.18), {0, -10}, 24}};
}

// In a window 800 high a size of 0.5 gives a sheet 400 high with its top at 400.
QRect GlassBottomSheet::placement(const QSize& window) const {
  const int w = int(sheetWidth(window.width()));
  const int h = int(window.height() * _size);
  return QRect((window.width() - w) / 2, window.height() - h, w, h);
}

void GlassBottomSheet::mousePressEvent(QMouseEvent* event) {
  // Only a press in the top 30 + 24 = 54 px starts a drag.
  if (event->position().y() < kHeaderTop + 24) {
    _dragging = true;
    // Measured in global coordinates, because the sheet's own top edge moves during the drag.
    _dragStartY = event->globalPosition().y();
    _dragStartSize = _size;
  }
  event->accept();
}

void GlassBottomSheet::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging || !parentWidget()) return;
  const double dy = event->globalPosition().y() - _dragStartY;
  // Moving up is negative: 80 px up under a parent 800 high turns 0.5 into 0.6. The lower bound of
  // 1 prevents division by zero.
  setCurrentSize(_dragStartSize - dy / std::max(1, parentWidget()->height()));
}

void GlassBottomSheet::mouseReleaseEvent(QMouseEvent* event) {
  _dragging = false;
  event->accept();
}

void GlassBottomSheet::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // One pixel taller than the widget, so the outline's bottom edge falls outside and is not seen.
  const QRectF frame(0, 0, width(), height() + 1);
  const QPainterPath path = topRoundedPath(frame, 22);
  fillSurfaceBase(p, path, s);
  p.fillPath(path, verticalGradient(frame, withAlpha(s.scheme.surface, s.dark ? 0.92 : 0.98),
                                    withAlpha(s.scheme.surface, s.dark ? 0.95 : 0.96)));
  p.setPen(QPen(withAlpha(s.accent, s.dark ? 0.28 : 0.2), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(topRoundedPath(frame.adjusted(0.5, 0.5, -0.5, 0), 22));
  // Handle.
  const QRectF handle((width() - 44) / 2.0, kHandleTop, 44, 4);
  p.fillPath(roundedPath(handle, 2),
             horizontalGradient(handle, withAlpha(s.accent, 0.6), withAlpha(s.accentViolet, 0.6)));
  paintGlassIcon(p, _options.icon, QRectF(20, kHeaderTop, 24, 24), s.accent);
  const QColor divider = withAlpha(s.scheme.outlineVariant, s.dark ? 0.22 : 0.16);
  // Item 0 must remain the header layout. The minimum of 24 makes room for the icon beside a low
  // title: a 20 px header still ends at 30 + 24 = 54, which puts the divider at 62.
  const int headerBottom = kHeaderTop + std::max(24, layout()->itemAt(0)->geometry().height());
  p.fillRect(QRectF(0, headerBottom + kDivider / 2.0, width(), 1), divider);
  if (_footer) p.fillRect(QRectF(0, _footer->y() - kDivider / 2.0, width(), 1), divider);
}

}  // namespace tamrix
