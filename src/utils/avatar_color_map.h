#pragma once

#include <QColor>
#include <QRadialGradient>
#include <QString>

#include <array>
#include <optional>

namespace tamrix {

// The letter and the two colours of a letter avatar.
struct AvatarColors {
  QString letter;
  QColor background;
  QColor foreground;
  bool operator==(const AvatarColors&) const = default;
};

// The colour rule of letter avatars: the background follows the first character of the name (or
// id), the letter's colour the second, kept readable against the background. The same person
// therefore looks the same in every list of every device.
class AvatarColorMap {
public:
  AvatarColorMap() = delete;

  static constexpr int kPaletteSize = 33;
  static const std::array<QColor, kPaletteSize>& palette();

  // Letter and colours of a person: `name` trimmed, else `id`, else "?".
  static AvatarColors resolve(const std::optional<QString>& name, const std::optional<QString>& id = std::nullopt);
  // The palette entry of the first character of `text` (entry 0 for an empty text).
  static QColor colorFor(const QString& text);
  // The radial fill of a letter avatar over `base`, in the painted box's own coordinates.
  static QRadialGradient skittlesGradient(const QColor& base);

  // Relative luminance of an sRGB colour (WCAG 2.0).
  static double luminance(const QColor& color);
  static int charIndex(const QString& text);
  static QColor lighten(const QColor& color, double amount = 0.35);
  static QColor darken(const QColor& color, double amount = 0.30);
};

}  // namespace tamrix
