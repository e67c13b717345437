#pragma once

namespace tamrix {

// How a control of the kit works from the keyboard and for screen readers; a new widget adopts
// the same means:
// - A real button (`QAbstractButton`) is already an accessible push button named by its text (or
//   its accessible name when it shows only an icon). `GlassKeyActivation::install(button)` makes
//   it a Tab stop that Enter activates, and its `paintEvent` ends with
//   `GlassFocusRing::paintFor(painter, this, shape, radius)`.
// - Controls and informative texts a widget paints itself: the widget implements
//   `PaintedControlHost` (a `PaintedControl` per element: role, name, rectangle, state) and owns
//   a `PaintedControlFocus`, which gives Tab, Enter, Space, Escape and the ring
//   (`paintRing` at the end of `paintEvent`). The factory below turns every such widget into one
//   accessible node with a child node per element, and Press on an element acts as a click.
// - Overlays (`GlassOverlay`) move the focus into their card when they open, keep Tab inside it,
//   close on Escape and give the focus back when they close.
// Installs the kit's accessibility factory once per process; `PaintedControlFocus` and the kit's
// hosts call it, so nothing else needs to.
void installGlassAccessibility();

}  // namespace tamrix
