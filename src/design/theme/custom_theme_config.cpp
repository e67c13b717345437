/*
 * Copies, compares and serialises the appearance configuration. Reading goes from text through
 * parseJson to fromJson, which fetches each key with a typed reader. A reader returns an empty
 * optional for an absent value and throws WrongType for a value of another type; fromJson turns
 * that into nullopt, so a caller gets a complete configuration or none. The key names in toJson
 * and fromJson must stay the same for a saved value to be read back.
 */
#include "design/theme/custom_theme_config.h"

#include "design/theme/color_utils.h"

namespace tamrix {

namespace {

// One key's value; nullptr when the key is missing or null.
const Json* present(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  // Points into the map itself, so it is valid only while the map lives unchanged.
  return &*it;
}

// Thrown by the readers and caught in fromJson; it never leaves this translation unit.
struct WrongType {};

std::optional<QString> readText(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw WrongType{};
  return toQString(v->get<std::string>());
}

std::optional<bool> readBool(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw WrongType{};
  return v->get<bool>();
}

// Accepts integers too, so a scale written as 1 reads as 1.0.
std::optional<double> readNumber(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw WrongType{};
  return v->get<double>();
}

// Takes only integer JSON numbers: 2 is accepted, 2.0 is a wrong type. The unsigned case is tested
// first because the library keeps unsigned values as a separate kind, for which is_number_integer
// is also true.
std::optional<int64_t> readInteger(const Json& map, const char* key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (!v->is_number_integer()) throw WrongType{};
  return v->get<int64_t>();
}

}  // namespace

CustomThemeConfig CustomThemeConfig::copyWith(const Changes& c) const {
  CustomThemeConfig out = *this;
  // The background and the preset are optional in the configuration itself, so the optional is
  // assigned whole; the other fields are unwrapped.
  if (c.chatBackgroundImage) out.chatBackgroundImage = c.chatBackgroundImage;
  if (c.messageBubbleStyle) out.messageBubbleStyle = *c.messageBubbleStyle;
  if (c.primaryColor) out.primaryColor = *c.primaryColor;
  if (c.isCustomColor) out.isCustomColor = *c.isCustomColor;
  if (c.themeName) out.themeName = *c.themeName;
  if (c.uiScale) out.uiScale = *c.uiScale;
  if (c.cornerRadius) out.cornerRadius = *c.cornerRadius;
  if (c.iconScale) out.iconScale = *c.iconScale;
  if (c.presetId) out.presetId = c.presetId;
  if (c.userBubbleStyleOverride) out.userBubbleStyleOverride = *c.userBubbleStyleOverride;
  return out;
}

Json CustomThemeConfig::toJson() const {
  Json json = Json::object();
  json["chatBackgroundImage"] = chatBackgroundImage ? Json(toStd(*chatBackgroundImage)) : Json(nullptr);
  json["messageBubbleStyle"] = static_cast<int>(messageBubbleStyle);
  // Widened to 64 bits so that the number stays positive: the default colour is written as
  // 4280391411.
  json["primaryColor"] = static_cast<int64_t>(toArgb(primaryColor));
  json["isCustomColor"] = isCustomColor;
  json["themeName"] = toStd(themeName);
  json["uiScale"] = uiScale;
  json["cornerRadius"] = cornerRadius;
  json["iconScale"] = iconScale;
  json["presetId"] = presetId ? Json(toStd(*presetId)) : Json(nullptr);
  json["userBubbleStyleOverride"] = userBubbleStyleOverride;
  return json;
}

std::optional<CustomThemeConfig> CustomThemeConfig::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  try {
    CustomThemeConfig c;
    c.chatBackgroundImage = readText(map, "chatBackgroundImage");
    if (const auto style = readInteger(map, "messageBubbleStyle")) {
      // The range is checked before the cast, since the cast itself would accept a number that
      // matches no enumerator.
      if (*style < 0 || *style >= kMessageBubbleStyleCount) return std::nullopt;
      c.messageBubbleStyle = static_cast<MessageBubbleStyle>(*style);
    }
    if (const auto color = readInteger(map, "primaryColor")) {
      // The mask keeps the low 32 bits, so the signed form -14575885 gives the same colour as
      // 4280391411.
      c.primaryColor = argb(static_cast<uint32_t>(*color & 0xFFFFFFFF));
    }
    // The fallbacks from here on repeat the member defaults of the struct; a default changed in
    // one place must be changed in the other.
    c.isCustomColor = readBool(map, "isCustomColor").value_or(false);
    c.themeName = readText(map, "themeName").value_or(QStringLiteral("Default"));
    c.uiScale = readNumber(map, "uiScale").value_or(1.0);
    c.cornerRadius = readNumber(map, "cornerRadius").value_or(0.5);
    c.iconScale = readNumber(map, "iconScale").value_or(1.0);
    c.presetId = readText(map, "presetId");
    c.userBubbleStyleOverride = readBool(map, "userBubbleStyleOverride").value_or(false);
    return c;
  } catch (const WrongType&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<CustomThemeConfig> CustomThemeConfig::fromJsonText(const QString& text) {
  // Text that does not parse gives the same nullopt as a value of the wrong type, so the caller
  // cannot tell them apart.
  const auto json = parseJson(text.toUtf8());
  if (!json) return std::nullopt;
  return fromJson(*json);
}

// The colour is compared in the 32-bit form that toJson writes, so finer differences held inside
// QColor do not count. The scales are compared exactly, without a tolerance.
bool CustomThemeConfig::operator==(const CustomThemeConfig& o) const {
  return chatBackgroundImage == o.chatBackgroundImage && messageBubbleStyle == o.messageBubbleStyle &&
         toArgb(primaryColor) == toArgb(o.primaryColor) && isCustomColor == o.isCustomColor &&
         themeName == o.themeName && uiScale == o.uiScale && cornerRadius == o.cornerRadius &&
         iconScale == o.iconScale && presetId == o.presetId && userBubbleStyleOverride == o.userBubbleStyleOverride;
}

}  // namespace tamrix
