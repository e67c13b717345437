/*
 * Draws and sizes a push button with an optional icon, a label and a spinner that replaces the
 * label while loading. Clicks go through `_run()`, which drops them during loading and logs a
 * failing action. `metricsFor()` gives the base measures to both `sizeHint()` and `paintEvent()`,
 * while the glass style adds the button scale, fonts and theme. Changes to the icon or loading
 * state ask for a new layout and a repaint, and the spinner's animation repaints the button at
 * each step.
 */
#include "widgets/glass/app_button.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_spinner.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tamrix {

namespace {
// Measures before the interface's button scale is applied; `padH` is the padding on each side.
struct Metrics {
  int height;
  int padH;
  double label;
};
Metrics metricsFor(AppButtonSize size) {
  switch (size) {
    case AppButtonSize::small:
      return {36, 16, 15};
    case AppButtonSize::medium:
      return {44, 20, 17};
    case AppButtonSize::large:
      return {52, 24, 17};
  }
  // Reached only by a value outside the enum, which is treated as medium.
  return {44, 20, 17};
}
}  // namespace

AppButton::AppButton(const QString& label, std::function<void()> onPressed, AppButtonType type, AppButtonSize size,
                     QWidget* parent)
    : QAbstractButton(parent),
      _onPressed(std::move(onPressed)),
      _type(type),
      _size(size),
      _spin(new QVariantAnimation(this)) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  // A button made without an action starts disabled.
  setEnabled(bool(_onPressed));
  setFixedHeight(int(std::lround(heightFor(size) * glassStyleOf(this).buttonScale)));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  _spin->setStartValue(0.0);
  _spin->setEndValue(1.0);
  _spin->setDuration(900);
  // Loops until stopped; `setLoading()` starts and stops it, so a resting button causes no
  // animation repaints.
  _spin->setLoopCount(-1);
  connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _spinPhase = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, &AppButton::_run);
  GlassKeyActivation::install(this);
}

// The button is made without a parent, so the caller must place it in a layout or own it.
AppButton* AppButton::primary(GlassIcon icon, std::function<void()> onPressed, const QString& label, bool isFullWidth,
                              bool isLoading, AppButtonSize size) {
  auto* b = new AppButton(label, std::move(onPressed), AppButtonType::primary, size);
  b->setIcon(icon);
  b->setFullWidth(isFullWidth);
  b->setLoading(isLoading);
  return b;
}

AppButton* AppButton::secondary(std::function<void()> onPressed, const QString& label, GlassIcon icon) {
  auto* b = new AppButton(label, std::move(onPressed), AppButtonType::secondary, AppButtonSize::medium);
  b->setIcon(icon);
  b->setFullWidth(true);
  return b;
}

// The loading check is needed because a loading button stays enabled and still emits `clicked`.
// Exceptions are caught here since Qt does not support throwing out of a handler into its event
// loop.
void AppButton::_run() {
  if (_loading || !_onPressed) return;
  try {
    _onPressed();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ AppButton: action failed"), QString::fromUtf8(e.what()));
  }
}

void AppButton::setIcon(GlassIcon icon) {
  _icon = icon;
  updateGeometry();
  update();
}

void AppButton::setLoading(bool loading) {
  _loading = loading;
  if (loading) {
    _spin->start();
  } else {
    _spin->stop();
  }
  // The spinner and the label differ in width, so the size hint changes too.
  updateGeometry();
  update();
}

void AppButton::setFullWidth(bool fullWidth) {
  _fullWidth = fullWidth;
  setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
}

int AppButton::heightFor(AppButtonSize size) { return metricsFor(size).height; }
double AppButton::labelSizeFor(AppButtonSize size) { return metricsFor(size).label; }

QColor AppButton::backgroundFor(AppButtonType type, bool dark) {
  switch (type) {
    case AppButtonType::primary:
      return FixedColors::systemBlue(dark);
    case AppButtonType::success:
      return FixedColors::systemGreen(dark);
    case AppButtonType::danger:
      return FixedColors::systemRed(dark);
    case AppButtonType::secondary:
    case AppButtonType::tertiary:
      // Zero alpha also tells `paintEvent()` to skip the fill.
      return Qt::transparent;
  }
  return Qt::transparent;
}

QColor AppButton::contentFor(AppButtonType type, bool dark) {
  switch (type) {
    case AppButtonType::primary:
      // White in both themes, as on the other filled buttons: black on the dark theme's blue read
      // as a disabled button.
      return Qt::white;
    case AppButtonType::secondary:
    case AppButtonType::tertiary:
      return FixedColors::systemBlue(dark);
    case AppButtonType::success:
    case AppButtonType::danger:
      return Qt::white;
  }
  return Qt::white;
}

// At scale 1, a medium button with an icon and a label 80 wide needs 28 + 80 + 40 = 148 by 44. At
// 1.25 it needs 35 + 80 + 50 = 165 by 55.
QSize AppButton::sizeHint() const {
  const GlassStyle& s = glassStyleOf(this);
  const Metrics m = metricsFor(_size);
  // The interface's button scale sizes the height, the padding and the icon; the label keeps its size.
  const double scale = s.buttonScale;
  // A button of an icon alone is a square of its height, so a row of them leaves room for text.
  if (iconOnly()) {
    const int side = int(std::lround(m.height * scale));
    return QSize(side, side);
  }
  double content = 0;
  if (_icon != GlassIcon::none) content += (20 + 8) * scale;
  if (_loading) {
    content += 20 * scale;
  } else {
    content += QFontMetricsF(glassFont(s, m.label, 600)).horizontalAdvance(text());
  }
  return QSize(int(std::ceil(content + 2 * m.padH * scale)), int(std::lround(m.height * scale)));
}

bool AppButton::event(QEvent* event) {
  // The scale comes from the style found for this widget, which may differ under a new parent, so
  // the fixed height is worked out again.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) {
    const int height = int(std::lround(heightFor(_size) * glassStyleOf(this).buttonScale));
    // Setting the height only when it differs avoids needless layout work. The minimum is compared
    // as well, so a height that merely happens to match still gets fixed.
    if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
    updateGeometry();
  }
  return QAbstractButton::event(event);
}

void AppButton::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  const Metrics m = metricsFor(_size);
  QPainter p(this);
  // Kept as a layer while it rests: bars of these buttons lie over lists that repaint them with
  // every frame of their scroll.
  const QString key = layerKey(glassStyleRevisionOf(this), _type, _size, _icon, _loading, _loading ? _spinPhase : 0.0,
                               text(), GlassFocusRing::isShown(this), size());
  // The key must name whatever the drawing depends on; an input left out of it would leave the old
  // picture on screen. The spinner phase counts as 0 when not loading, so the resting key stays
  // the same.
  _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 1.5 outline, which keeps the stroke inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const QColor bg = backgroundFor(_type, s.dark);
    const QColor fg = contentFor(_type, s.dark);
    if (bg.alpha() > 0) layer.fillPath(roundedPath(r, 12), bg);
    if (_type == AppButtonType::secondary) {
      layer.setPen(QPen(fg, 1.5));
      layer.drawPath(roundedPath(r, 12));
    }
    const QFont font = glassFont(s, m.label, 600);
    double content = _icon != GlassIcon::none ? 28 : 0;
    content += _loading ? 20 : QFontMetricsF(font).horizontalAdvance(text());
    // Content is centred, but never starts before the padding. For a medium button with content
    // 108 wide, a width of 200 gives x = 46, while 120 would give 6 and so uses 20.
    double x = iconOnly() ? (width() - 20) / 2.0 : std::max(double(m.padH), (width() - content) / 2);
    const double cy = height() / 2.0;
    if (_icon != GlassIcon::none) {
      paintGlassIcon(layer, _icon, QRectF(x, cy - 10, 20, 20), fg);
      x += 28;
    }
    // The spinner takes the label's place; an icon stays beside it.
    if (_loading) {
      paintGlassSpinner(layer, QRectF(x, cy - 10, 20, 20), fg, 2, _spinPhase);
    } else {
      layer.setFont(font);
      layer.setPen(fg);
      layer.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // Painted last, so the focus ring lies over the fill and outline.
    GlassFocusRing::paintFor(layer, this, QRectF(rect()), 12);
  });
}

}  // namespace tamrix
