/*
 * Stores the new value before announcing it, so handlers of `changed` read the current state.
 */
#include "providers/fullscreen_overlay_provider.h"

namespace tamrix {

void FullscreenOverlayProvider::setVisible(bool visible) {
  if (_visible == visible) return;
  _visible = visible;
  Q_EMIT changed();
}

}  // namespace tamrix
