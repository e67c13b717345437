#pragma once

#include "design/theme/app_theme_preset.h"

#include <QWidget>

namespace tamrix {

class GlassOverlay;
class ThemeProvider;

// The full-size preview of a preset: a mock conversation in the preset's dark palette over a
// black barrier, with "Отмена" and "Применить <emoji>". Applying closes the preview only once the
// configuration is stored.
class ThemePreviewSheet : public QWidget {
  Q_OBJECT
public:
  ThemePreviewSheet(ThemeProvider& theme, const AppThemePresetData& preset, QWidget* parent = nullptr);

  // Opens the preview over `window`; the overlay closes with true after an apply.
  static GlassOverlay* show(QWidget* window, ThemeProvider& theme, const AppThemePresetData& preset);
  // The mock conversation, in order: (own message, text).
  static std::vector<std::pair<bool, QString>> bubbles(const AppThemePresetData& preset);

  QSize sizeHint() const override { return {420, 640}; }

Q_SIGNALS:
  void cancelled();
  void applied();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  ThemeProvider& _theme;
  const AppThemePresetData& _preset;
};

}  // namespace tamrix
