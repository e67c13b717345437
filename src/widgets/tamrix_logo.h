#pragma once

#include "providers/app_icon_provider.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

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
  // Paints the logo into `square` (used by the animated logo too).
  static void paintLogo(QPainter& painter, const QRectF& square, double radius, const QString& asset);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double _size;
  std::optional<double> _radius;
  bool _shadow;
  QPointer<AppIconProvider> _icons;
  double _scale = 1.0;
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

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  QPointer<AppIconProvider> _icons;
  QVariantAnimation* _animation;
  double _phase = 0;
};

}  // namespace tamrix
