#pragma once

#include <QWidget>

class QPainter;

namespace tamrix {

struct GlassStyle;

// A message placeholder of two bars, at the trailing side for the user's own messages.
class MessageBubbleSkeleton : public QWidget {
  Q_OBJECT
public:
  explicit MessageBubbleSkeleton(bool mine, QWidget* parent = nullptr);

  // The same two bars painted into `row` by a list that draws its rows itself.
  static void paint(QPainter& painter, const QRectF& row, bool mine, const GlassStyle& style);
};

}  // namespace tamrix
