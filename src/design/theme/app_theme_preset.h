#pragma once

#include "design/theme/message_bubble_style.h"

#include <QColor>
#include <QString>

namespace tamrix {

// Decoration of the conversation background a preset brings.
enum class ChatBackgroundPattern { waves, gradient, starfield, paper, plain };

// Which brightness modes a preset supports.
enum class ThemeBrightness { light, dark, both };

QString toString(ThemeBrightness brightness);

// The seven colours of one brightness of a preset.
struct AppThemePalette {
  QColor primary;
  QColor secondary;
  QColor tertiary;
  QColor surface;
  QColor background;
  QColor onPrimary;
  QColor onSurface;
};

// One built-in theme preset.
struct AppThemePresetData {
  QString id;
  QString name;
  QString description;
  QString emoji;
  AppThemePalette darkPalette;
  AppThemePalette lightPalette;
  ChatBackgroundPattern backgroundPattern;
  MessageBubbleStyle bubbleStyle;
  ThemeBrightness brightness;
  // Whether the glass outline and fill of `TamrixColors` take a tint of the accent.
  bool accentTint;

  const AppThemePalette& palette(bool dark) const { return dark ? darkPalette : lightPalette; }
};

}  // namespace tamrix
