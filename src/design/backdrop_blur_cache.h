#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>

class QPainter;
class QPainterPath;
class QWidget;

namespace tamrix {

struct GlassStyle;

// What lies behind the glass: a widget that can draw its own layers (without its children) for
// a rectangle of itself, and that counts up a revision whenever those layers change.
class GlassBackdropProvider {
public:
  virtual ~GlassBackdropProvider() = default;
  // The layers under `rect`, drawn at `scale` (below 1 for a reduced copy).
  virtual QImage renderBackdrop(const QRect& rect, qreal scale) const = 0;
  virtual uint64_t backdropRevision() const = 0;
};

// A blurred copy of what lies behind one glass widget. The provider's whole backdrop is blurred
// once per revision, size and blur, at a reduced resolution (half, a quarter at low effects
// quality), and shared by every glass widget over it; a widget crops its part, so a panel that
// moves (a sliding sheet, a banner) blurs nothing per frame. The sigma is limited by the
// performance settings.
class BackdropBlurCache {
public:
  // Paints the blurred backdrop of `self` clipped to `clip` (in `self`'s coordinates). Nothing
  // is painted when no ancestor provides a backdrop or the allowed sigma is zero.
  void paint(QPainter& painter, const QWidget* self, const QPainterPath& clip, double requestedSigma,
             const GlassStyle& style);

  // Brings the blurred copy up to date for `self` and tells whether there is one to draw; a
  // caller that keeps its own layer redraws it when `recomputeCount()` moves.
  bool prepare(const QWidget* self, double requestedSigma, const GlassStyle& style, qreal devicePixelRatio);
  // Draws the copy prepared last over `size`, clipped to `clip`.
  void paintPrepared(QPainter& painter, const QSize& size, const QPainterPath& clip) const;

  // How many times this widget's copy changed (a new blur of the backdrop or a new place).
  int recomputeCount() const { return _recomputeCount; }
  // How many times a whole backdrop was blurred, over all widgets; for tests.
  static int backdropBlurCount();
  void invalidate() { _valid = false; }

private:
  struct Key {
    QRect rect;
    uint64_t revision = 0;
    double sigma = 0;
    qreal dpr = 1;
    int downscale = 1;
    const void* provider = nullptr;
    bool operator==(const Key&) const = default;
  };
  Key _key;
  bool _valid = false;
  // The provider's blurred backdrop (shared) and the part of it behind this widget.
  QImage _image;
  QRectF _source;
  int _recomputeCount = 0;
};

}  // namespace tamrix
