/*
 * Classifies a widget by the size of its top-level window, not its own; a null widget counts as an
 * empty size.
 */
#include "widgets/breakpoints_context.h"

#include <QWidget>

namespace tamrix {

Breakpoints BreakpointsContext::of(const QWidget* widget) {
  if (!widget) return Breakpoints::fromSize(QSizeF());
  return Breakpoints::fromSize(QSizeF(widget->window()->size()));
}

}  // namespace tamrix
