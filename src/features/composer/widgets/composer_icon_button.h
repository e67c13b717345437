#pragma once

#include "design/layer_cache.h"

#include <QAbstractButton>
#include <QPointer>

class QVariantAnimation;

namespace tamrix {

// The composer's floating icon button: a square glass bar (corner radius 14) with a drawn glyph,
// highlighted by the accent gradient when asked. A glyph change cross-fades over `fadeMs`, unless
// the theme reduces animations.
class ComposerIconButton : public QAbstractButton {
  Q_OBJECT
public:
  enum class Glyph { none, send, confirm, emoji, keyboard, attach, close, refresh, play, pause, bin, mic, videoCamera, hexagon };
  static constexpr int kTrailingFadeMs = 180;
  static constexpr int kEmojiFadeMs = 200;

  explicit ComposerIconButton(Glyph glyph, int size, QWidget* parent = nullptr);

  Glyph glyph() const { return _glyph; }
  // `fadeMs` 0 swaps at once.
  void setGlyph(Glyph glyph, int fadeMs = 0);
  bool isFading() const;
  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return _highlighted; }
  // The glyph's share of the button's side.
  void setGlyphScale(double scale);
  void setSide(int size);

  QSize sizeHint() const override { return QSize(_side, _side); }

  // Draws `glyph` into `box` in `color`; shared with the composer's other painted parts.
  static void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor _glyphColor(Glyph glyph) const;

  Glyph _glyph;
  Glyph _previous = Glyph::none;
  double _fade = 1.0;  // the new glyph's opacity
  bool _highlighted = false;
  double _glyphScale = 0.5;
  int _side;
  QPointer<QVariantAnimation> _animation;
  LayerCache _layer;
};

}  // namespace tamrix
