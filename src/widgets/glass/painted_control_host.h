#pragma once

#include "widgets/glass/painted_control.h"

#include <QAccessible>
#include <QString>

namespace tamrix {

// A widget of the kit that paints its own controls or texts implements this next to `QWidget`;
// the kit's accessibility factory (`installGlassAccessibility`) then exposes it as one node with
// a child node per painted control, in index order, followed by its real child widgets.
// Keyboard use of the controls is `PaintedControlFocus`.
class PaintedControlHost {
public:
  virtual ~PaintedControlHost() = default;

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
};

}  // namespace tamrix
