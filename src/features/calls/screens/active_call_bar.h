#pragma once

#include <QWidget>

namespace tamrix {

// The active-call bar's place in the window's overlay stack, above every page. It draws nothing
// in any state: a running call shows in the call screen and the call window.
class ActiveCallBar : public QWidget {
  Q_OBJECT
public:
  explicit ActiveCallBar(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, 0}; }
};

}  // namespace tamrix
