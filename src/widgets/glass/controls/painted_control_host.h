#pragma once

#include "widgets/glass/controls/painted_control.h"

#include <QAccessible>
#include <QString>

#include <memory>

namespace tamrix {

// A widget of the kit that paints its own controls or texts implements this next to `QWidget`;
// the kit's accessibility factory (`installGlassAccessibility`) then exposes it as one node with
// a child node per painted control, in index order, followed by its real child widgets.
// Keyboard use of the controls is `PaintedControlFocus`.
class PaintedControlHost {
public:
  PaintedControlHost() = default;
  PaintedControlHost(const PaintedControlHost&) = delete;
  PaintedControlHost& operator=(const PaintedControlHost&) = delete;
  virtual ~PaintedControlHost() { *_alive = false; }

  // False from the moment the host side of the widget is destroyed: the widget's own teardown
  // still sends events and accessibility updates after that, and nothing may ask the host then.
  std::shared_ptr<const bool> paintedHostAlive() const { return _alive; }

  virtual int paintedControlCount() const = 0;
  virtual PaintedControl paintedControl(int index) const = 0;
  // What a click on the control does; only called for enabled, pressable controls.
  virtual void activatePaintedControl(int /*index*/) {}
  // The control holding keyboard focus while the host does; -1 for none.
  virtual int focusedPaintedControl() const { return -1; }

  // The host's own node: its role and name (empty: the widget's accessible name).
  virtual QAccessible::Role paintedHostRole() const { return QAccessible::Grouping; }
  virtual QString paintedHostName() const { return {}; }
  // A host that is itself one control (a tappable card) offers Press on its own node.
  virtual bool isPressableHost() const { return false; }
  virtual void pressHost() {}

private:
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix
