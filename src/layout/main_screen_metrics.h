#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// Sizes of the main screen's header and of the tab pills of the split layout, as functions of the
// interface button scale (1.0 is the default).
struct MainScreenMetrics {
  // The tabs' own content keeps this top inset whatever the scale.
  static constexpr double kContentTopInset = 68;

  struct Pills {
    double height = 32;
    double iconSize = 16;
    double labelSize = 12;
    double chipTextSize = 10;  // also the badge text
  };

  // ((scale − 1) × 0.6 + 1) × 68: the header on both layouts, the banner's offset below it and the
  // split view's top inset.
  static double headerHeight(double buttonScale);
  static Pills pills(double buttonScale);
  // The badge of a count: none below 1, "99+" from 100 on.
  static std::optional<QString> badgeText(int count);
};

}  // namespace tamrix
