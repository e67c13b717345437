#pragma once

#include <QWidget>

class QPainter;

namespace tamrix {

// The notebook that stands for the notes chat: our SVG scaled to fit a square, with an optional
// warm and cyan halo behind it. Rows that paint themselves call `paint`; the header uses the view.
class NotesAvatar : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kAsset = ":/assets/images/notes_notebook_icon.svg";

  NotesAvatar(double size, bool glow, QWidget* parent = nullptr);

  static void paint(QPainter& painter, const QRectF& box, bool glow);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double _size;
  bool _glow;
};

}  // namespace tamrix
