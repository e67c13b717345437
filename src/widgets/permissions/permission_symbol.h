#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace tamrix {

// The symbols of the permission views, drawn as strokes (no icon font): a shield, a bell, a
// microphone and a video camera, each in a round tinted badge when `badge` is set.
class PermissionSymbol : public QWidget {
  Q_OBJECT
public:
  enum class Shape { shield, bell, microphone, videoCamera };

  PermissionSymbol(Shape shape, double size, bool badge, QWidget* parent = nullptr);
  Shape shape() const { return _shape; }

  static void paint(QPainter& painter, Shape shape, const QRectF& box, const QColor& color);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Shape _shape;
  double _size;
  bool _badge;
};

}  // namespace tamrix
