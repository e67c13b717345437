#pragma once

#include <optional>

namespace tamrix {

// Height factors of the draggable bottom sheet, as fractions of the available height.
struct SheetHeights {
  double maximum = 0;
  double minimum = 0;
  double initial = 0;
};

// maximum in 0.25..0.98, minimum in 0.2..maximum, initial in minimum..maximum.
SheetHeights sheetHeights(double maximum, double minimum, double initial);

// Wider than 600 the sheet is at most 520 wide and centred; otherwise it spans the window.
double sheetWidth(double windowWidth);

// The action list scrolls when a maximum height is given or it has more than 8 rows; the
// viewport is then at most that height (400 when none is given). None when it doesn't scroll.
std::optional<double> actionListScrollHeight(int itemCount, std::optional<double> maxHeight);

// A dialog keeps 24 from the window edges, and the keyboard inset more at the bottom.
double dialogBottomInset(double keyboardInset);

}  // namespace tamrix
