/*
 * Lays out the title row once in the constructor, then paints a rounded glass box behind it.
 * `resizeEvent` derives `_box` from the widget's size, and both painting and the bottom report
 * work from that rectangle, so nothing is drawn or reported while it is empty. Painting picks
 * shadows, fill and border from the theme or the options, turns them into a text key and hands the
 * drawing to `_layer`. The report to `onBottom` waits for the end of a frame and is requested
 * again on each resize and show.
 */
#include "widgets/app_bar/glass_app_bar.h"

#include "core/frame_scheduler.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/app_bar/header_connection_line.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

GlassAppBar::GlassAppBar(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _row(new QHBoxLayout) {
  const int margin = int(usedVerticalMargin());
  auto* outer = new QVBoxLayout(this);
  // The first 12 is the gap from the widget's edge to the painted box, the same 12 that
  // `resizeEvent` uses for `_box`; the second is padding inside the box. Change them together or
  // the content drifts off the glass.
  outer->setContentsMargins(12 + 12, margin, 12 + 12, margin);
  outer->addLayout(_row);
  _row->setSpacing(0);
  if (_options.leading) {
    _row->addWidget(_options.leading, 0, Qt::AlignVCenter);
    _row->addSpacing(8);
  }
  auto* titleBlock = new QWidget;
  auto* titleColumn = new QVBoxLayout(titleBlock);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(0);
  // Equal stretches above and below keep the title block centred vertically, with or without a
  // second line.
  titleColumn->addStretch(1);
  QWidget* title = _options.title;
  if (!title) {
    auto* text = new GlassText(_options.titleText, 18, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
    text->setSingleLine(true);
    title = text;
  }
  titleColumn->addWidget(title);
  // A subtitle wins over the connection line: with both requested, `_line` stays null and
  // `showsConnectionLine` returns false.
  if (!_options.subtitle.isEmpty()) {
    titleColumn->addSpacing(4);
    auto* sub = new GlassText(_options.subtitle, 12, 500, [](const GlassStyle& s) {
      return withAlpha(s.scheme.onSurfaceVariant.isValid() ? s.scheme.onSurfaceVariant : s.scheme.onSurface, 0.9);
    });
    sub->setSingleLine(true);
    sub->setObjectName(QStringLiteral("appBarSubtitle"));
    titleColumn->addWidget(sub);
  } else if (_options.showConnectionLine) {
    _line = new HeaderConnectionLine(false);
    titleColumn->addWidget(_line);
  }
  titleColumn->addStretch(1);
  // A shrunk title block takes no more than its size hint and a stretch fills the rest, so the
  // actions stay at the right edge. Otherwise the block itself takes the spare width.
  if (_options.shrinkTitle) {
    titleBlock->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _row->addWidget(titleBlock, 0);
    _row->addStretch(1);
  } else {
    _row->addWidget(titleBlock, 1);
  }
  if (!_options.actions.empty()) {
    _row->addSpacing(int(_options.actionsGap));
    for (QWidget* a : _options.actions) _row->addWidget(a, 0, Qt::AlignVCenter);
  }
  if (_options.compact) {
    // The compact margin is 6, so the minimum is 44 + 12 = 56, and a taller row may grow the bar.
    setMinimumHeight(44 + 2 * margin);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  } else {
    // With the defaults this is 56 - 16 + 2 * 8 = 56, which leaves a box 40 high. A margin of 4
    // keeps that box and shrinks the widget to 48.
    setFixedHeight(int(_options.barHeight - 16 + 2 * margin));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

QSize GlassAppBar::sizeHint() const {
  const int margin = int(usedVerticalMargin());
  // Repeats the height rules of the constructor; the two must agree.
  if (_options.compact) return QSize(400, std::max(44, _row->sizeHint().height()) + 2 * margin);
  return QSize(400, int(_options.barHeight - 16) + 2 * margin);
}

void GlassAppBar::resizeEvent(QResizeEvent* event) {
  const int margin = int(usedVerticalMargin());
  // A widget 24 pixels wide or narrower gives an empty box.
  _box = QRect(12, margin, width() - 24, height() - 2 * margin);
  _scheduleBottomReport();
  QWidget::resizeEvent(event);
}

void GlassAppBar::showEvent(QShowEvent* event) {
  _scheduleBottomReport();
  QWidget::showEvent(event);
}

// The callback may run after the bar is destroyed, hidden or squeezed to nothing, so it checks all
// three. A report skipped while hidden is made up for by `showEvent`.
void GlassAppBar::_scheduleBottomReport() {
  if (!_options.onBottom) return;
  QPointer<GlassAppBar> guard(this);
  FrameScheduler::instance().addPostFrameCallback([guard] {
    if (!guard || !guard->isVisible() || guard->_box.isEmpty()) return;
    // The window's top safe inset is zero for a desktop window.
    guard->_options.onBottom(guard->usedVerticalMargin() + guard->_box.height());
  });
}

void GlassAppBar::paintEvent(QPaintEvent*) {
  if (_box.isEmpty()) return;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts a one-pixel border on whole pixels instead of smearing it over two.
  const QRectF box = QRectF(_box).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = _options.cornerRadius;
  const QPainterPath path = roundedPath(box, r);
  if (_options.noDecoration) return;
  // Setting either a gradient or shadows turns off the whole theme look, border included. With
  // shadows alone, the fill falls through to the plain surface gradient below.
  const bool themed = !_options.gradient && !_options.shadows;
  std::vector<GlassShadow> shadows;
  if (themed) {
    shadows.push_back({withAlpha(Qt::black, s.dark ? 0.12 : 0.06), {0, 4}, 8});
    if (!s.dark) {
      shadows.push_back({withAlpha(Qt::white, 0.70), {0, -0.5}, 0});
      shadows.push_back({withAlpha(Qt::black, 0.03), {0, 1}, 1});
    }
  } else {
    shadows = _options.shadows.value_or(std::vector<GlassShadow>{{withAlpha(Qt::black, 0.12), {0, 4}, 8}});
  }
  // Caps each blur at 4: the 8 of the main shadow becomes 4, while 1 and 0 stay.
  if (s.effectiveReduceShadows()) {
    for (auto& sh : shadows) sh.blur = std::min(sh.blur, 4.0);
  }
  // Must run before the key is built, because the key reads the recompute count that holds after
  // `prepare`.
  const bool blurred = _options.backdropBlur && !_options.compact &&
                       _blur.prepare(this, _options.blurSigma, s, p.device()->devicePixelRatioF());
  QLinearGradient fill;
  if (themed) {
    fill = verticalGradient(box, withAlpha(s.scheme.surface, s.dark ? 0.94 : 0.97),
                            withAlpha(s.scheme.surface, s.dark ? 0.90 : 0.93));
  } else if (_options.gradient) {
    fill = verticalGradient(box, _options.gradient->first, _options.gradient->second);
  } else {
    fill = verticalGradient(box, withAlpha(s.scheme.surface, 0.94), withAlpha(s.scheme.surface, 0.90));
  }
  QPen border;
  if (themed) {
    border = s.dark ? QPen(withAlpha(Qt::white, 0.10), 1.0) : QPen(withAlpha(Qt::black, 0.06), 1.2);
  } else {
    border = QPen(_options.borderColor.value_or(withAlpha(Qt::white, 0.08)), 1);
  }
  // The bar's shadows, blurred backdrop, fill and border form one layer, painted again only when
  // its look, its size or what lies behind it changes.
  QString key = QStringLiteral("%1,%2,%3x%4/%5/%6,%7/%8:%9/%10")
                    .arg(_box.x())
                    .arg(_box.y())
                    .arg(_box.width())
                    .arg(_box.height())
                    .arg(r)
                    .arg(fill.stops().constFirst().second.rgba(), 0, 16)
                    .arg(fill.stops().constLast().second.rgba(), 0, 16)
                    .arg(border.color().rgba(), 0, 16)
                    .arg(border.widthF())
                    .arg(blurred ? _blur.recomputeCount() : -1);
  // The list varies in length and in its capped blur, so each shadow adds its own part to the key;
  // a cached layer would otherwise keep old shadows.
  for (const GlassShadow& sh : shadows)
    key +=
        QStringLiteral("/%1:%2,%3:%4").arg(sh.color.rgba(), 0, 16).arg(sh.offset.x()).arg(sh.offset.y()).arg(sh.blur);
  // Drawn back to front: the translucent fill must come after the backdrop to tint it, and the
  // border last to stay crisp.
  _layer.paint(p, rect(), key, [&](QPainter& lp) {
    paintShadows(lp, box, r, shadows);
    // What lies behind, blurred once and reused until the background changes.
    if (blurred) _blur.paintPrepared(lp, size(), path);
    lp.fillPath(path, fill);
    lp.setPen(border);
    lp.setBrush(Qt::NoBrush);
    lp.drawPath(path);
  });
}

}  // namespace tamrix
