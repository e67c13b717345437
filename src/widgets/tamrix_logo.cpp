#include "widgets/tamrix_logo.h"

#include "design/shell_palette.h"
#include "providers/app_icon_provider.h"

#include <QEasingCurve>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// A soft glow behind a rounded rectangle: concentric strokes fading outwards.
void paintGlow(QPainter& p, const QRectF& box, double radius, const QColor& color, double blur, double spread,
               QPointF offset = {}) {
  if (color.alphaF() <= 0) return;
  const int rings = 12;
  p.save();
  p.setPen(Qt::NoPen);
  for (int i = rings; i >= 1; --i) {
    const double t = double(i) / rings;
    const double grow = spread + blur * t;
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * (1.0 - t) * 0.35));
    p.setBrush(c);
    p.drawRoundedRect(box.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
  }
  p.restore();
}

}  // namespace

TamrixLogo::TamrixLogo(double size, std::optional<double> cornerRadius, bool shadow, AppIconProvider* icons,
                       QWidget* parent)
    : QWidget(parent), _size(size), _radius(cornerRadius), _shadow(shadow), _icons(icons) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
  if (icons) connect(icons, &AppIconProvider::changed, this, qOverload<>(&QWidget::update));
}

QSize TamrixLogo::sizeHint() const {
  const int extra = _shadow ? 32 : 0;  // room for the shadow
  return QSize(int(std::ceil(_size)) + extra, int(std::ceil(_size)) + extra);
}

void TamrixLogo::setScale(double scale) {
  _scale = scale;
  update();
}

QString TamrixLogo::resolveAsset(const AppIconProvider* icons) {
  if (!icons) return kDefaultAsset;
  const QString asset = icons->currentIconAsset();
  return asset.isEmpty() ? kDefaultAsset : asset;
}

void TamrixLogo::paintLogo(QPainter& p, const QRectF& square, double radius, const QString& asset) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainterPath clip;
  clip.addRoundedRect(square, radius, radius);
  p.save();
  p.setClipPath(clip);
  bool drawn = false;
  if (asset.toLower().endsWith(QStringLiteral(".svg"))) {
    QSvgRenderer svg(asset);
    if (svg.isValid()) {
      QSizeF s = svg.defaultSize();
      s.scale(square.size(), Qt::KeepAspectRatioByExpanding);
      svg.render(&p, QRectF(square.center() - QPointF(s.width() / 2, s.height() / 2), s));
      drawn = true;
    }
  } else if (QFile::exists(asset)) {
    const QImage image(asset);
    if (!image.isNull()) {
      const QImage cover =
          image.scaled(square.size().toSize(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      p.drawImage(QRectF(square.center() - QPointF(cover.width() / 2.0, cover.height() / 2.0), QSizeF(cover.size())),
                  cover);
      drawn = true;
    }
  }
  if (!drawn) {
    // The built-in artwork: the accent gradient with the product's initial.
    QLinearGradient g(square.topLeft(), square.bottomRight());
    g.setColorAt(0, palette.accent);
    g.setColorAt(1, palette.violet);
    p.fillRect(square, g);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(int(square.height() * 0.56));
    p.setFont(f);
    p.setPen(palette.white);
    p.drawText(square, Qt::AlignCenter, QStringLiteral("T"));
  }
  p.restore();
}

void TamrixLogo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre = rect().center() + QPointF(0.5, 0.5);
  p.translate(centre);
  p.scale(_scale, _scale);
  p.translate(-centre);
  const QRectF square(centre.x() - _size / 2, centre.y() - _size / 2, _size, _size);
  if (_shadow) {
    const QColor primary = palette().color(QPalette::Highlight);
    paintGlow(p, square, cornerRadius(), withOpacity(primary, 0.3), 12, 0, QPointF(0, 4));
  }
  paintLogo(p, square, cornerRadius(), asset());
}

// ---- animated ----

TamrixLogoAnimated::TamrixLogoAnimated(AppIconProvider* icons, QWidget* parent)
    : QWidget(parent), _icons(icons), _animation(new QVariantAnimation(this)) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TranslucentBackground);
  _animation->setStartValue(0.0);
  _animation->setEndValue(1.0);
  _animation->setDuration(kPeriodMs);
  _animation->setEasingCurve(QEasingCurve::InOutCubic);
  connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPhase(v.toDouble()); });
  // Forwards and backwards for ever.
  connect(_animation, &QVariantAnimation::finished, this, [this] {
    _animation->setDirection(_animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
    _animation->start();
  });
  if (icons) connect(icons, &AppIconProvider::changed, this, qOverload<>(&QWidget::update));
}

TamrixLogoAnimated::~TamrixLogoAnimated() { _animation->stop(); }

QSize TamrixLogoAnimated::sizeHint() const { return QSize(int(kSize) + 96, int(kSize) + 96); }

bool TamrixLogoAnimated::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void TamrixLogoAnimated::setPhase(double phase) {
  _phase = std::clamp(phase, 0.0, 1.0);
  update();
}

void TamrixLogoAnimated::showEvent(QShowEvent*) {
  if (!isAnimating()) _animation->start();
}

void TamrixLogoAnimated::hideEvent(QHideEvent*) { _animation->stop(); }

void TamrixLogoAnimated::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre = QRectF(rect()).center();
  p.translate(centre);
  p.scale(pulse(), pulse());
  p.translate(-centre);
  const double radius = kSize * 0.22;
  const QRectF square(centre.x() - kSize / 2, centre.y() - kSize / 2, kSize, kSize);
  paintGlow(p, square, radius, withOpacity(palette.accent, glow()), 35, 5);
  paintGlow(p, square, radius, withOpacity(palette.violet, glow() / 2), 25, 0, QPointF(5, 5));
  TamrixLogo::paintLogo(p, square, radius, TamrixLogo::resolveAsset(_icons.data()));
}

}  // namespace tamrix
