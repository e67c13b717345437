/*
 * Paints the application logo, either still or as a slow pulse with a glow. The artwork comes from
 * the icon provider's current asset, is decoded on first paint and again when the asset changes,
 * and falls back to a drawn gradient with a letter when no image can be read. The still logo
 * paints through a keyed layer, while the animated one keeps a pixmap for each step of its pulse.
 * Both share the static painting functions, which restore the painter's state when done.
 */
#include "widgets/tamrix_logo.h"

#include "design/fixed_hues.h"
#include "design/pool_thread_painting.h"
#include "design/shell_palette.h"
#include "platform/asset_locator.h"
#include "providers/app_icon_provider.h"

#include <QEasingCurve>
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
  // Filled rounded rectangles are laid over one another from the largest to the smallest, so their
  // faint colours add up towards the box. With alpha 0.3, blur 12 and no spread, ring 6 grows by 6
  // and has alpha 0.3 * 0.5 * 0.35 = 0.0525, while the outermost, with t = 1, is fully
  // transparent.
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
  // Leaves 16 pixels on each side, just what the glow needs below the square: a blur of 12 moved
  // down by 4.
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

// Returns a null image when the asset is not found, the SVG is invalid or the file cannot be read;
// the painting functions take that as the sign to draw the built-in artwork.
QImage TamrixLogo::decodeArtwork(const QString& asset) {
  const QString file = platform::AssetLocator::locate(asset);
  if (file.isEmpty()) return {};
  if (file.toLower().endsWith(QStringLiteral(".svg"))) {
    QSvgRenderer svg(file);
    if (!svg.isValid()) return {};
    // Rendered once, large enough for the biggest logo at a 2x pixel ratio.
    QSize size = svg.defaultSize();
    if (size.isEmpty()) size = QSize(512, 512);
    // Expanding makes the shorter side 512: a default size of 100 x 50 becomes 1024 x 512.
    size.scale(QSize(512, 512), Qt::KeepAspectRatioByExpanding);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
  }
  return QImage(file);
}

void TamrixLogo::paintLogo(QPainter& p, const QRectF& square, double radius, const QImage& artwork) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainterPath clip;
  clip.addRoundedRect(square, radius, radius);
  p.save();
  p.setClipPath(clip);
  if (!artwork.isNull()) {
    // Fills the square without distortion: artwork of 200 x 100 in a square of 100 keeps a width
    // of 200, is centred, and the clip cuts 50 from the left and right.
    QSizeF cover = QSizeF(artwork.size());
    cover.scale(square.size(), Qt::KeepAspectRatioByExpanding);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(square.center() - QPointF(cover.width() / 2.0, cover.height() / 2.0), cover), artwork);
  } else {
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

// The same tile as the built-in artwork, but with both gradient ends derived from one tint:
// lighter at the top left, darker at the bottom right.
void TamrixLogo::paintTinted(QPainter& p, const QRectF& square, double radius, const QColor& tint) {
  QPainterPath clip;
  clip.addRoundedRect(square, radius, radius);
  p.save();
  p.setClipPath(clip);
  QLinearGradient g(square.topLeft(), square.bottomRight());
  g.setColorAt(0, tint.lighter(125));
  g.setColorAt(1, tint.darker(135));
  p.fillRect(square, g);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(int(square.height() * 0.56));
  p.setFont(f);
  p.setPen(ShellPalette::standard().white);
  p.drawText(square, Qt::AlignCenter, QStringLiteral("T"));
  p.restore();
}

// The default variant passes a null image, which sends paintLogo to its gradient branch. There is
// no default case, so a value outside those listed paints nothing.
void TamrixLogo::paintVariant(QPainter& p, const QRectF& square, double radius, AppIconType variant) {
  switch (variant) {
    case AppIconType::defaultIcon:
      paintLogo(p, square, radius, QImage());
      return;
    case AppIconType::lavenderIcon:
      paintTinted(p, square, radius, FixedHues::purple());
      return;
    case AppIconType::mintIcon:
      paintTinted(p, square, radius, FixedHues::teal400());
      return;
    case AppIconType::blueIcon:
      paintTinted(p, square, radius, FixedHues::blue());
      return;
  }
}

void TamrixLogo::paintArtwork(QPainter& p, const QRectF& square, double radius, const QImage& artwork,
                              AppIconType variant) {
  if (artwork.isNull()) {
    paintVariant(p, square, radius, variant);
  } else {
    paintLogo(p, square, radius, artwork);
  }
}

QImage TamrixLogo::variantImage(AppIconType variant, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; clearing it keeps the area outside the rounded corners
  // transparent.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintVariant(p, QRectF(0, 0, size, size), size * 0.22, variant);
  return image;
}

void TamrixLogo::_ensureArtwork() {
  const QString current = asset();
  // The flag is needed beside the asset name because a failed decode also leaves a null image;
  // without it the file would be tried again on every paint.
  if (_artworkRead && current == _artworkAsset) return;
  _artworkAsset = current;
  _artwork = decodeArtwork(current);
  _artworkRead = true;
  ++_decodes;
}

void TamrixLogo::paintEvent(QPaintEvent*) {
  _ensureArtwork();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre = rect().center() + QPointF(0.5, 0.5);
  // Moving the centre to the origin, scaling and moving back makes the logo grow about its centre
  // instead of the top left corner.
  p.translate(centre);
  p.scale(_scale, _scale);
  p.translate(-centre);
  const QRectF square(centre.x() - _size / 2, centre.y() - _size / 2, _size, _size);
  const QColor primary = palette().color(QPalette::Highlight);
  // A change in one of these parts gives the layer a new key. The decode count tells a newly read
  // artwork from the earlier one, and the highlight colour counts only with a shadow, so without
  // one a palette change leaves the key as it was.
  const QString key = QStringLiteral("%1/%2/%3/%4/%5")
                          .arg(_artworkAsset)
                          .arg(_decodes)
                          .arg(_size)
                          .arg(cornerRadius())
                          .arg(_shadow ? primary.rgba() : 0u, 0, 16);
  _layer.paint(p, rect(), key, [&](QPainter& lp) {
    if (_shadow) paintGlow(lp, square, cornerRadius(), withOpacity(primary, 0.3), 12, 0, QPointF(0, 4));
    paintArtwork(lp, square, cornerRadius(), _artwork, _icons ? _icons->current() : AppIconType::defaultIcon);
  });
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
    // The signal comes when a run reaches its end, so the phase goes 0 to 1, back to 0, and on. A
    // stop midway, as when the widget is hidden, does not come through here and so does not
    // restart it.
    _animation->setDirection(_animation->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
    _animation->start();
  });
  if (icons) connect(icons, &AppIconProvider::changed, this, qOverload<>(&QWidget::update));
}

// The animation is a child object and would outlive this class's own fields during destruction, so
// it is stopped while they still exist.
TamrixLogoAnimated::~TamrixLogoAnimated() { _animation->stop(); }

// 48 pixels on each side; the wider glow reaches 35 + 5 = 40 beyond the square before the pulse
// enlarges it.
QSize TamrixLogoAnimated::sizeHint() const { return QSize(int(kSize) + 96, int(kSize) + 96); }

void TamrixLogoAnimated::setBackdrop(Backdrop backdrop) {
  _backdrop = std::move(backdrop);
  // With this attribute Qt no longer clears the area before painting, so a backdrop has to cover
  // the whole widget. An empty backdrop turns the attribute off again.
  setAttribute(Qt::WA_OpaquePaintEvent, bool(_backdrop));
  update();
}

bool TamrixLogoAnimated::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void TamrixLogoAnimated::setPhase(double phase) {
  // The old step is taken before the phase changes. If there were 20 steps, going from 0.51 to
  // 0.52 would stay at step 10 and repaint nothing, while 0.53 would round to step 11.
  const int before = int(std::lround(_phase * kGlowSteps));
  // The clamp also keeps the step within 0 to kGlowSteps, the range that paintEvent uses as an
  // index.
  _phase = std::clamp(phase, 0.0, 1.0);
  // A frame shows the step nearest to the phase: ticks of the animation within one step paint
  // nothing new, so they repaint nothing.
  if (int(std::lround(_phase * kGlowSteps)) != before) update();
}

void TamrixLogoAnimated::showEvent(QShowEvent*) {
  if (!isAnimating()) _animation->start();
}

void TamrixLogoAnimated::hideEvent(QHideEvent*) {
  _animation->stop();
  // The steps are painted again if the logo shows once more.
  _frames.clear();
  // Must go together with the frames: paintEvent refills the list only when the key differs, and
  // with the old key it would index an empty list.
  _framesKey.clear();
}

void TamrixLogoAnimated::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  const QString asset = TamrixLogo::resolveAsset(_icons.data());
  if (!_artworkRead || asset != _artworkAsset) {
    _artworkAsset = asset;
    _artwork = TamrixLogo::decodeArtwork(asset);
    _artworkRead = true;
    ++_decodes;
  }
  // The painter only copies pixmaps made at its own pixel ratio, whole pixel onto whole pixel:
  // no smoothing hint, which would send each copy down the raster engine's slow path.
  QPainter p(this);
  const QTransform& device = p.deviceTransform();
  // A painter that only moves and scales tells the real pixel ratio, also when the widget is drawn
  // into a picture with another ratio. Under rotation or a mirrored axis the widget's own ratio is
  // used.
  const qreal dpr = device.type() <= QTransform::TxScale && device.m11() > 0 ? device.m11() : devicePixelRatioF();
  // Each step of the pulse (its scale and glow) is painted once, with the artwork on it; a frame
  // of the pulse is a plain copy of the step nearest to its phase.
  const QString key =
      QStringLiteral("%1/%2/%3x%4@%5").arg(_artworkAsset).arg(_decodes).arg(width()).arg(height()).arg(dpr);
  if (key != _framesKey) {
    _framesKey = key;
    // One more than the step count, since phases 0 and 1 both have a frame. Null pixmaps mark
    // steps not painted yet; each is filled when first shown.
    _frames.assign(kGlowSteps + 1, QPixmap());
  }
  const int step = int(std::lround(_phase * kGlowSteps));
  // A reference into the list, so the pixmap assigned below is kept for later passes of the pulse.
  QPixmap& frame = _frames[step];
  const QPointF centre = QRectF(rect()).center();
  if (frame.isNull()) {
    // Computed from the step and not from the exact phase, so the stored frame does not depend on
    // which tick painted it. Halfway, the glow is 0.45, the scale 1.025 and the violet glow 0.225.
    const double stepPhase = double(step) / kGlowSteps;
    const double glow = 0.3 + 0.3 * stepPhase;
    const double scale = 1.0 + 0.05 * stepPhase;
    const double radius = kSize * 0.22;
    const QRectF square(centre.x() - kSize / 2, centre.y() - kSize / 2, kSize, kSize);
    const QColor accent = withOpacity(palette.accent, glow);
    const QColor violet = withOpacity(palette.violet, glow / 2);
    const QImage& artwork = _artwork;
    // The provider is asked here, on the GUI thread, and the painting below gets only the
    // resulting value.
    const AppIconType variant = _icons ? _icons->current() : AppIconType::defaultIcon;
    // Two dozen large soft rings: painted in one go off the GUI thread rather than fill by fill.
    QImage fresh = PoolThreadPainting::render(size(), dpr, [&](QPainter& fp) {
      fp.setRenderHint(QPainter::SmoothPixmapTransform);
      fp.translate(centre);
      fp.scale(scale, scale);
      fp.translate(-centre);
      paintGlow(fp, square, radius, accent, 35, 5);
      paintGlow(fp, square, radius, violet, 25, 0, QPointF(5, 5));
      TamrixLogo::paintArtwork(fp, square, radius, artwork, variant);
    });
    // The painting off the GUI thread yields a QImage; the conversion to a pixmap happens back
    // here.
    frame = QPixmap::fromImage(std::move(fresh));
    ++_frameRebuilds;
  }
  // Drawn beneath the frame at the same pixel ratio and kept out of the stored steps, so a new
  // backdrop needs none of them painted again.
  if (_backdrop) p.drawPixmap(0, 0, _backdrop(dpr));
  p.drawPixmap(0, 0, frame);
}

}  // namespace tamrix
