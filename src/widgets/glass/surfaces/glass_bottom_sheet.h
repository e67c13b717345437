#pragma once

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "layout/sheet_geometry.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QMargins>
#include <QWidget>

namespace tamrix {

// The draggable bottom sheet: a handle, the icon and title (two lines at most) with an optional
// trailing button, a divider, the scrolling content and an optional footer. Its height is a
// fraction of the window's, dragged between its minimum and maximum.
class GlassBottomSheet : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct Options {
    GlassIcon icon = GlassIcon::none;
    QString title;
    double maxSize = 0.9;
    double minSize = 0.35;
    double initialSize = 0.62;
    QMargins contentPadding;
    QWidget* footer = nullptr;
    QWidget* trailing = nullptr;
  };

  GlassBottomSheet(Options options, QWidget* child, QWidget* parent = nullptr);

  const SheetHeights& heights() const { return _heights; }
  double currentSize() const { return _size; }
  void setCurrentSize(double size);

  // Where the sheet goes in a window: at the bottom, its width by `sheetWidth`, centred.
  QRect placement(const QSize& window) const;
  // Shadows cast upwards by the frame.
  static std::vector<GlassShadow> frameShadows(const GlassStyle& style);

  // For assistive tools a dialog named by its title.
  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::Dialog; }

Q_SIGNALS:
  void sizeChanged(double size);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  Options _options;
  SheetHeights _heights;
  double _size;
  QWidget* _footer = nullptr;
  bool _dragging = false;
  double _dragStartY = 0;
  double _dragStartSize = 0;
};

}  // namespace tamrix
