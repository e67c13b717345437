#pragma once

#include <QWidget>

#include <functional>

namespace tamrix {

// A painted control of the menus that runs its action when a press is let go over it. It takes
// the press for itself, so the release comes back to it and the menu or overlay under it does
// not read the press as a tap on its barrier; a press dragged off before it is let go runs nothing.
class TapTarget : public QWidget {
public:
  explicit TapTarget(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  std::function<void()> _onTap;
};

}  // namespace tamrix
