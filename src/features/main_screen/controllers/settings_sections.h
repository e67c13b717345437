#pragma once

#include <QString>

namespace tamrix {

// How the split view's detail pane frames a settings section.
struct SettingsSections {
  // ownHeader: a screen with its own heading; titled: a pane under the section's title; hint: an
  // unknown id, shown as the titled hint card.
  enum class Frame { ownHeader, titled, hint };

  static Frame frameOf(const QString& section);
  // The title of a titled frame: "Настройки" for anything that is not one of the titled panes.
  static QString titleOf(const QString& section);
  // `media_library` takes the whole pane; everything else at most 820 px.
  static bool fullWidth(const QString& section) { return section == QLatin1String("media_library"); }
};

}  // namespace tamrix
