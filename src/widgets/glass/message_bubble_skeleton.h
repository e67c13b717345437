#pragma once

#include <QWidget>

namespace tamrix {

// A message placeholder of two bars, at the trailing side for the user's own messages.
class MessageBubbleSkeleton : public QWidget {
  Q_OBJECT
public:
  explicit MessageBubbleSkeleton(bool mine, QWidget* parent = nullptr);
};

}  // namespace tamrix
