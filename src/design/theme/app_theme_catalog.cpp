/*
 * Holds the table of built-in presets and looks them up by id. The table is built once, on the
 * first call to presets(), and both lookups return references into that one vector. Its order
 * carries meaning: the first entry doubles as the fallback for an id that matches nothing. Colours
 * are written as 32-bit ARGB numbers and become QColor values while the table is built.
 */
#include "design/theme/app_theme_catalog.h"

#include "design/theme/color_utils.h"

namespace tamrix {

QString toString(ThemeBrightness brightness) {
  switch (brightness) {
    case ThemeBrightness::light:
      return QStringLiteral("ThemeBrightness.light");
    case ThemeBrightness::dark:
      return QStringLiteral("ThemeBrightness.dark");
    case ThemeBrightness::both:
      return QStringLiteral("ThemeBrightness.both");
  }
  // Reached only by a value outside the three enumerators, for which the result is a null string.
  return {};
}

namespace {

// Fills the palette by position, so the parameter order has to follow the field order of
// AppThemePalette. All the fields are QColor, so two swapped arguments would still compile. The
// top byte is alpha: each value needs its leading 0xFF, since 0x0000D9FF would be a fully
// transparent colour.
AppThemePalette palette(uint32_t primary, uint32_t secondary, uint32_t tertiary, uint32_t surface, uint32_t background,
                        uint32_t onPrimary, uint32_t onSurface) {
  return {argb(primary),    argb(secondary), argb(tertiary), argb(surface),
          argb(background), argb(onPrimary), argb(onSurface)};
}

// Each entry is initialised by position as well: id, name, description, emoji, then the dark
// palette before the light one. Both palettes have the same type, so the compiler does not notice
// if they are exchanged. A new preset belongs after the first entry unless it is meant to become
// the default.
std::vector<AppThemePresetData> buildPresets() {
  // Shared by the first two presets, whose colours therefore differ only in the light palette.
  const AppThemePalette tamrixDark =
      palette(0xFF00D9FF, 0xFF8A2BE2, 0xFF00FFC8, 0xFF12121A, 0xFF0A0A0F, 0xFF001119, 0xFFE8F4FF);
  return {
      {QStringLiteral("tamrix_default"), QStringLiteral("Tamrix Standard"),
       QStringLiteral("Базовая Tamrix-тема с фирменной cyan-palette и поддержкой тёмного и светлого режима."),
       QStringLiteral("💬"), tamrixDark,
       palette(0xFF0099CC, 0xFF6A1FB0, 0xFF00B894, 0xFFF7FBFE, 0xFFEEF4F8, 0xFFFFFFFF, 0xFF0A1A24),
       ChatBackgroundPattern::waves, MessageBubbleStyle::modern, ThemeBrightness::both, true},
      {QStringLiteral("midnight_cyan"), QStringLiteral("Midnight Cyan"),
       QStringLiteral("Тёмно-синий с циан-фиолетовыми акцентами. Стиль Tamrix."), QStringLiteral("🌌"), tamrixDark,
       palette(0xFF0080A8, 0xFF6A1FB0, 0xFF008F73, 0xFFF4FAFC, 0xFFE9F3F7, 0xFFFFFFFF, 0xFF0F1E27),
       ChatBackgroundPattern::waves, MessageBubbleStyle::modern, ThemeBrightness::both, true},
      {QStringLiteral("aurora_sunset"), QStringLiteral("Aurora Sunset"),
       QStringLiteral("Закатные оранжево-розовые градиенты с фиолетовой глубиной."), QStringLiteral("🌅"),
       palette(0xFFFF7B54, 0xFFE94BA6, 0xFFFFB26B, 0xFF1F1424, 0xFF13091A, 0xFF2A0E00, 0xFFFFE9D6),
       palette(0xFFE05A2B, 0xFFC93882, 0xFFE08A3C, 0xFFFFF4EC, 0xFFFFEADD, 0xFFFFFFFF, 0xFF3A1A1F),
       ChatBackgroundPattern::gradient, MessageBubbleStyle::bubble, ThemeBrightness::both, true},
      {QStringLiteral("forest_glass"), QStringLiteral("Forest Glass"),
       QStringLiteral("Глубокие лесные зелёные с янтарными акцентами."), QStringLiteral("🌿"),
       palette(0xFF4CAF7C, 0xFF2E7D5B, 0xFFC9A14A, 0xFF14201A, 0xFF0B1410, 0xFF002818, 0xFFE2F2E8),
       palette(0xFF2E8C5C, 0xFF1F5E45, 0xFFA37820, 0xFFF1F8F2, 0xFFE5F1E7, 0xFFFFFFFF, 0xFF13241A),
       ChatBackgroundPattern::paper, MessageBubbleStyle::classic, ThemeBrightness::both, true},
      {QStringLiteral("arctic_frost"), QStringLiteral("Arctic Frost"),
       QStringLiteral("Светлая ледяная палитра с прохладными синими акцентами."), QStringLiteral("\u2744\uFE0F"),
       palette(0xFF6BB1F2, 0xFF4F84B5, 0xFF7FC9F2, 0xFF14202B, 0xFF09131C, 0xFF052036, 0xFFE2F0FB),
       palette(0xFF4A90E2, 0xFF7FB3D5, 0xFF5DADE2, 0xFFF5F9FC, 0xFFEAF2F8, 0xFFFFFFFF, 0xFF1A2733),
       ChatBackgroundPattern::gradient, MessageBubbleStyle::bubble, ThemeBrightness::both, true},
      {QStringLiteral("cyber_punk"), QStringLiteral("Cyber Punk"),
       QStringLiteral("Неоново-розовый и кислотно-зелёный. Тёмный — ночной, светлый — vivid daytime."),
       QStringLiteral("🔥"), palette(0xFFFF2D95, 0xFF00FF9C, 0xFFFFD400, 0xFF14001A, 0xFF06000A, 0xFF1A0010, 0xFFFFE6F4),
       palette(0xFFD81080, 0xFF00B073, 0xFFE0A800, 0xFFFFF0F8, 0xFFFFE4F1, 0xFFFFFFFF, 0xFF2A0019),
       ChatBackgroundPattern::starfield, MessageBubbleStyle::modern, ThemeBrightness::both, true},
      {QStringLiteral("sepia_paper"), QStringLiteral("Sepia Paper"),
       QStringLiteral("Тёплая бумажная палитра, удобная для длительного чтения."), QStringLiteral("📜"),
       palette(0xFFC9925E, 0xFFD9A86C, 0xFFE6C28A, 0xFF221A12, 0xFF15100A, 0xFF1A1006, 0xFFF1E2C8),
       palette(0xFF8B5E3C, 0xFFB7894F, 0xFFD9A86C, 0xFFF7EFE1, 0xFFF1E5CC, 0xFFFFFFFF, 0xFF3E2A14),
       ChatBackgroundPattern::paper, MessageBubbleStyle::classic, ThemeBrightness::both, false},
  };
}

}  // namespace

const std::vector<AppThemePresetData>& AppThemeCatalog::presets() {
  // Initialised once, even with concurrent first calls, and constant afterwards, so references to
  // its presets stay valid until static destruction.
  static const std::vector<AppThemePresetData> all = buildPresets();
  return all;
}

// A linear scan with an exact, case-sensitive comparison. A configuration that names an unknown id
// is therefore still themed from a preset, the default one, and not from its primaryColor.
const AppThemePresetData& AppThemeCatalog::byId(const QString& id) {
  for (const auto& preset : presets()) {
    if (preset.id == id) return preset;
  }
  return defaultPreset();
}

// front() needs a non-empty table, so buildPresets must keep at least one entry.
const AppThemePresetData& AppThemeCatalog::defaultPreset() { return presets().front(); }

}  // namespace tamrix
