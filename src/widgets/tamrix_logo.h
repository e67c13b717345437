#pragma once

#include "design/layer_cache.h"
#include "providers/app_icon_provider.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tamrix {

// The product logo in the icon variant the user chose: the variant's artwork scaled to cover a
// square and clipped to the corner radius, optionally over a soft shadow in the primary colour.
class TamrixLogo : public QWidget {
  Q_OBJECT
public:
  static inline const QString kDefaultAsset = QStringLiteral("assets/images/icon_default.png");

  // `icons` may be null: the default artwork is shown then.
  TamrixLogo(double size, std::optional<double> cornerRadius = std::nullopt, bool shadow = false,
             AppIconProvider* icons = nullptr, QWidget* parent = nullptr);

  double logoSize() const { return _size; }
  double cornerRadius() const { return _radius.value_or(_size * 0.22); }
  QString asset() const { return resolveAsset(_icons.data()); }
  // Scales the drawing about its centre (entrance and pulse animations).
  void setScale(double scale);

  static QString resolveAsset(const AppIconProvider* icons);
  // The artwork of an asset, read from the program's resources or its installed data folder; a
  // null image when there is none (the built-in artwork is drawn then).
  static QImage decodeArtwork(const QString& asset);
  // Paints decoded artwork (or the built-in one for a null image) into `square`, covering it and
  // clipped to the corner radius (used by the animated logo too).
  static void paintLogo(QPainter& painter, const QRectF& square, double radius, const QImage& artwork);
  // The built-in artwork in another tint: the tint's gradient with the product's initial (the
  // icon variants' tiles, which ship no pictures of their own).
  static void paintTinted(QPainter& painter, const QRectF& square, double radius, const QColor& tint);
  // An icon variant's built-in artwork: the product's own for the default, the variant's tint for
  // the others (the program ships no pictures of them).
  static void paintVariant(QPainter& painter, const QRectF& square, double radius, AppIconType variant);
  // `artwork` when there is some, else the variant's built-in artwork.
  static void paintArtwork(QPainter& painter, const QRectF& square, double radius, const QImage& artwork,
                           AppIconType variant);
  // The variant as the window's and the launcher's icon: `size` pixels square, with the logo's
  // rounded corners on a transparent ground.
  static QImage variantImage(AppIconType variant, int size);

  // How many times an image was decoded; for tests.
  int decodeCount() const { return _decodes; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _ensureArtwork();

  double _size;
  std::optional<double> _radius;
  bool _shadow;
  QPointer<AppIconProvider> _icons;
  double _scale = 1.0;
  // The artwork is decoded once per icon change and the drawing kept as a layer; a scale
  // animation only copies it.
  QString _artworkAsset;
  QImage _artwork;
  bool _artworkRead = false;
  int _decodes = 0;
  LayerCache _layer;
};

// The splash screen's logo: 136 points with a slow pulse (1.0 to 1.05) and a cyan and violet glow
// (0.3 to 0.6), eased in and out over 1500 ms forwards and backwards while shown.
class TamrixLogoAnimated : public QWidget {
  Q_OBJECT
public:
  static constexpr double kSize = 136;
  static constexpr int kPeriodMs = 1500;

  explicit TamrixLogoAnimated(AppIconProvider* icons = nullptr, QWidget* parent = nullptr);
  ~TamrixLogoAnimated() override;

  // 0..1 along the eased pulse; for screenshots.
  void setPhase(double phase);
  double pulse() const { return 1.0 + 0.05 * _phase; }
  double glow() const { return 0.3 + 0.3 * _phase; }
  bool isAnimating() const;
  // How many times an image was decoded, and how many frames of the pulse were painted afresh;
  // for tests.
  int decodeCount() const { return _decodes; }
  int frameRebuildCount() const { return _frameRebuilds; }

  // The pulse is drawn from this many steps of its scale and glow, painted once each while shown.
  static constexpr int kGlowSteps = 16;

  // What lies under the logo, painted by the screen it sits on: a pixmap of the logo's size at
  // the pixel ratio asked for. With a backdrop the logo paints every pixel of its square itself,
  // so a step of the pulse repaints the logo alone and nothing under it; the screen calls
  // `update()` on the logo when what it painted there changes. An empty function turns it off.
  using Backdrop = std::function<QPixmap(qreal dpr)>;
  void setBackdrop(Backdrop backdrop);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  QPointer<AppIconProvider> _icons;
  Backdrop _backdrop;
  QVariantAnimation* _animation;
  double _phase = 0;
  QString _artworkAsset;
  QImage _artwork;
  bool _artworkRead = false;
  int _decodes = 0;
  // Scale, glow and artwork per step, at the size, pixel ratio and artwork of `_framesKey`.
  QString _framesKey;
  std::vector<QPixmap> _frames;
  int _frameRebuilds = 0;
};

}  // namespace tamrix
