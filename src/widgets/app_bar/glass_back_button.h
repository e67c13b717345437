#pragma once

#include "widgets/glass/header_icon_action.h"

namespace tamrix {

// The bars' back control: the iOS-style arrow on macOS, the plain arrow elsewhere, 22 * scale
// in the on-surface colour. A press asks the owner to go back (`onBack`), which may refuse.
class GlassBackButton : public HeaderIconAction {
  Q_OBJECT
public:
  explicit GlassBackButton(std::function<void()> onBack, QWidget* parent = nullptr);

  static GlassIcon platformIcon();
};

}  // namespace tamrix
