#pragma once

#include "design/call_icons.h"

#include <QAbstractButton>

#include <optional>

class QVariantAnimation;

namespace tamrix {

// One round control of the call screen with its caption under it: a frosted glass circle
// (stronger while active), the red end-call circle or the green accept circle. A real button:
// Enter and Space press it, the focus ring shows on it, its accessible name is its caption, and
// while loading it shows a spinner, is drawn at 0.6 and is disabled.
class CallControlButton : public QAbstractButton {
  Q_OBJECT
public:
  enum class Look { glass, hangup, accept };
  struct Sizes {
    double size = 56;
    double iconSize = 26;
    double labelFontSize = 11;
    double labelGap = 4;
  };

  CallControlButton(Look look, CallIcon icon, const QString& caption, QWidget* parent = nullptr);

  void setState(CallIcon icon, const QString& caption, bool active, bool loading);
  void setSizes(const Sizes& sizes);
  // The glyph's own colour (the rating's stars); none: the look's.
  void setGlyphColor(std::optional<QColor> color);
  Look look() const { return _look; }
  CallIcon icon() const { return _icon; }
  QString caption() const { return text(); }
  bool isActive() const { return _active; }
  bool isLoading() const { return _loading; }
  // The circle's box inside the button.
  QRectF circleRect() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void _syncSpinner();
  double _scale() const;

  Look _look;
  CallIcon _icon;
  bool _active = true;
  bool _loading = false;
  Sizes _sizes;
  std::optional<QColor> _glyph;
  QVariantAnimation* _spin = nullptr;
  double _angle = 0;
};

}  // namespace tamrix
