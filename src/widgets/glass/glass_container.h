#pragma once

#include "design/glass_style.h"
#include "design/layer_cache.h"

#include <QGradient>
#include <QMargins>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace tamrix {

struct GlassBorder {
  QColor color;
  double width = 1;
};

// The rounded translucent panel that cards, lists, sheets and menus are drawn on. Its
// translucency comes from the fill alone: it takes no backdrop blur, whatever blur strength a
// caller passes, so a screen of many panels stays cheap to paint. One laid over the window is
// opaque (`setOpaque`).
class GlassContainer : public QWidget {
  Q_OBJECT
public:
  explicit GlassContainer(QWidget* parent = nullptr);

  // The panel's content; the container owns it.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }

  void setBlurStrength(double blur) { _blur = blur; }  // accepted, not drawn
  void setFillOpacity(double opacity);
  void setCornerRadius(std::optional<double> radius);
  void setPadding(const QMargins& padding);
  void setMargin(const QMargins& margin);
  void setBorder(std::optional<GlassBorder> border);
  void setShadows(std::optional<std::vector<GlassShadow>> shadows);
  void setFillColors(std::optional<std::pair<QColor, QColor>> diagonalStops);
  // A panel laid over the window (a menu, a popover) keeps nothing behind it readable: its glass
  // fill goes over the style's opaque surface colour.
  void setOpaque(bool opaque);
  bool isOpaque() const { return _opaque; }

  double effectiveRadius() const;
  // The panel's rectangle: the widget less its margin.
  QRectF panelRect() const;
  // What the panel draws by default, for the style it sits in.
  GlassBorder effectiveBorder() const;
  std::vector<GlassShadow> effectiveShadows() const;
  // How many times the panel's shadows, fill and border were painted afresh; for tests.
  int frameRebuildCount() const { return _frame.rebuildCount(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void paintPanel(QPainter& painter);

private:
  void _applyMargins();

  QVBoxLayout* _layout;
  QWidget* _child = nullptr;
  double _blur = 0;
  double _fillOpacity = 0.15;
  std::optional<double> _radius;
  QMargins _padding;
  QMargins _margin;
  std::optional<GlassBorder> _border;
  std::optional<std::vector<GlassShadow>> _shadows;
  std::optional<std::pair<QColor, QColor>> _fill;
  bool _opaque = false;
  LayerCache _frame;
};

}  // namespace tamrix
