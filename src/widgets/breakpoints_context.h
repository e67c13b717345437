#pragma once

#include "responsive/breakpoints.h"

class QWidget;

namespace tamrix {

// The breakpoints of the window a widget sits in, read at each call so that a resized window gives
// its new class on the next update.
class BreakpointsContext {
public:
  static Breakpoints of(const QWidget* widget);
  static bool isSplitLayout(const QWidget* widget) { return of(widget).isSplit(); }
  static FormFactor formFactor(const QWidget* widget) { return of(widget).formFactor; }
};

}  // namespace tamrix
