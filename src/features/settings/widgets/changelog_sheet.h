#pragma once

#include "models/changelog_entry.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tamrix {

class GlassBottomSheet;
class GlassOverlay;

// The bottom sheet of the change history: one card per entry in the order given, the first one
// marked current, and a button that closes it.
class ChangelogSheet {
public:
  ChangelogSheet() = delete;

  // The sheet's list alone: one card per entry (named "changelog_card").
  static QWidget* list(const std::vector<ChangelogEntry>& entries);
  static GlassBottomSheet* build(const std::vector<ChangelogEntry>& entries, std::function<void()> onClose);
  // Shows the sheet over `window` with the bundled history (at most 80 % of its height).
  static GlassOverlay* open(QWidget* window);
};

}  // namespace tamrix
