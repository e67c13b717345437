#pragma once

#include <QAccessible>
#include <QRectF>
#include <QString>

namespace tamrix {

// One element a widget paints itself and a person can read or use: a button drawn on a banner, a
// day of the calendar, a line of status text. Its host (see `PaintedControlHost`) describes it
// anew each time it is asked, from the state it paints.
struct PaintedControl {
  QAccessible::Role role = QAccessible::Button;
  QString name;
  QString description;
  // In the host's coordinates, with the corner radius of the shape the focus ring follows.
  QRectF rect;
  double radius = 8;
  bool enabled = true;
  // Takes keyboard focus and offers the Press action (a button, a day); texts do neither.
  bool pressable = true;
  bool checkable = false;
  bool checked = false;
  bool selected = false;
};

}  // namespace tamrix
