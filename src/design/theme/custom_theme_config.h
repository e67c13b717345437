#pragma once

#include "core/json.h"
#include "design/theme/message_bubble_style.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tamrix {

// The appearance the user chose: preset, accent, bubble style, chat background and the three
// scales. A value type; a change is a new value made by `copyWith`. Its JSON form is shared with
// the device-link account package, so the key order and number forms are fixed.
struct CustomThemeConfig {
  std::optional<QString> chatBackgroundImage;
  MessageBubbleStyle messageBubbleStyle = MessageBubbleStyle::classic;
  QColor primaryColor = QColor::fromRgba(0xFF2196F3);
  bool isCustomColor = false;
  QString themeName = QStringLiteral("Default");
  double uiScale = 1.0;
  double cornerRadius = 0.5;
  double iconScale = 1.0;
  std::optional<QString> presetId;
  bool userBubbleStyleOverride = false;

  // Fields to replace; a field left empty keeps its value (so `copyWith` cannot clear the
  // background or the preset: build the value directly for that).
  struct Changes {
    std::optional<QString> chatBackgroundImage = std::nullopt;
    std::optional<MessageBubbleStyle> messageBubbleStyle = std::nullopt;
    std::optional<QColor> primaryColor = std::nullopt;
    std::optional<bool> isCustomColor = std::nullopt;
    std::optional<QString> themeName = std::nullopt;
    std::optional<double> uiScale = std::nullopt;
    std::optional<double> cornerRadius = std::nullopt;
    std::optional<double> iconScale = std::nullopt;
    std::optional<QString> presetId = std::nullopt;
    std::optional<bool> userBubbleStyleOverride = std::nullopt;
  };
  CustomThemeConfig copyWith(const Changes& changes) const;

  // All ten keys in declaration order, nulls included; the style as its index and the colour as
  // its 32-bit ARGB integer.
  Json toJson() const;
  QByteArray toJsonText() const { return dumpJson(toJson()); }

  // Missing or null keys take their defaults; a value of the wrong type (or a style index out of
  // range) gives nullopt, and the caller applies its fallback.
  static std::optional<CustomThemeConfig> fromJson(const Json& map);
  static std::optional<CustomThemeConfig> fromJsonText(const QString& text);

  bool operator==(const CustomThemeConfig& other) const;
};

}  // namespace tamrix
