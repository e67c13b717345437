#pragma once

#include "design/backdrop_blur_cache.h"
#include "design/glass_style.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tamrix {

// The full-window backdrop behind screens: a tinted gradient or a dimmed picture, soft glow
// spots and a fine 48 px grid that drift with the pointer, an optional overlay, then the
// screen's content. It has no animation of its own. Glass widgets above it blur a copy of its
// layers (`GlassBackdropProvider`), which changes only when its look changes.
class LiquidGlassBackground : public QWidget, public GlassBackdropProvider {
  Q_OBJECT
public:
  explicit LiquidGlassBackground(QWidget* parent = nullptr);

  void setChild(QWidget* child);
  void setOverlay(QWidget* overlay);
  void setBackgroundImage(const QImage& image);
  void setImageDim(double dim);
  void setShowGlow(bool show);
  void setShowGrid(bool show);
  // Pointer-driven drift: off, or an offset in -1..1 per axis.
  void setParallaxEnabled(bool enabled);
  void setParallaxOffset(const QPointF& offset);

  bool gridPermitted() const;
  int glowSpotCount() const;
  // Positions of the grid's vertical and horizontal lines for an area.
  static std::vector<double> gridLines(double extent);

  QImage renderBackdrop(const QRect& rect, qreal scale) const override;
  // How many times the layers were painted afresh; for tests.
  int layersRebuildCount() const { return _layersRebuilds; }
  uint64_t backdropRevision() const override;
  // Whether the drifting parts (the base and the glow spots, painted apart) are held; for tests.
  bool holdsDriftParts() const { return !_base.isNull(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  // One glow spot: its colour, where it sits, its radius as a share of the shorter side and its
  // parallax depth.
  struct Spot {
    QPointF centre;
    double radiusFactor = 0;
    QColor color;
    double depth = 0;
  };
  std::vector<Spot> _spots(const QRectF& area) const;
  // Everything of the style the layers are drawn from.
  size_t _styleKey() const;
  void _paintBase(QPainter& painter, const QRectF& area) const;
  void _paintGrid(QPainter& painter, const QRectF& area, const QPointF& drift) const;
  // How far a layer of `depth` and `maxShift` drifts now, in whole pixels of a device of `dpr`
  // (layers move by whole pixels, as the header and the navigation bar do).
  QPointF _drift(double depth, double maxShift, double shortest, qreal dpr) const;
  // All layers drawn straight, each at its drift, for a device of `dpr`.
  void _paintLayers(QPainter& painter, const QRectF& area, qreal dpr) const;
  // The layers put together from their painted parts, each part moved by its drift.
  void _composeLayers(QPainter& painter, qreal dpr) const;
  void _changed();

  QWidget* _child = nullptr;
  QWidget* _overlay = nullptr;
  QImage _image;
  double _imageDim = 0.32;
  bool _showGlow = true;
  bool _showGrid = true;
  bool _parallaxEnabled = false;
  QPointF _parallaxOffset;
  int64_t _lastPointerMs = 0;
  uint64_t _revision = 1;
  // The painted layers, reused until the look, the drift, the size or the pixel ratio changes: a
  // repaint of what stands on the background costs one image copy.
  mutable QPixmap _layers;
  mutable uint64_t _layersRevision = 0;
  mutable int _layersRebuilds = 0;
  // While the background drifts, the parts that drift are kept painted apart: the base, which never
  // moves, and each glow spot over the part of the area it reaches, so a step of the drift moves
  // painted images instead of filling gradients over the whole window again. Kept per look
  // (everything but the drift), size and pixel ratio; dropped while parallax is off.
  struct PaintedSpot {
    QImage image;
    QPoint devicePosition;  // where the image sits without drift, in device pixels
    double depth = 0;
  };
  mutable QPixmap _base;
  mutable std::vector<PaintedSpot> _paintedSpots;
  mutable uint64_t _partsLook = 0;
  uint64_t _lookRevision = 1;
};

}  // namespace tamrix
