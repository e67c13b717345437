/*
 * Converts banner payloads to JSON and back, and holds the name tables for types, priorities and
 * icons that both directions share. Reading starts with the required fields, then fills in the
 * optional ones through small helpers that either return nothing or throw. The entry point turns
 * every throw into an empty result, so a caller gets a whole payload or none. Button handlers are
 * not written, so a payload read back has only the links of its actions.
 */
#include "services/notifications/in_app_notification_payload.h"

#include <cstdlib>

namespace tamrix {

namespace {

// These must stay above the glyphs: objects of one source file are initialised in order of
// definition, and the glyphs copy these strings.
const QString kRegular = QStringLiteral("MaterialIcons");
const QString kOutlined = QStringLiteral("MaterialIconsOutlined");

// Equals 100,000,000 days of 86,400,000 ms; fromJson compares the distance of an expiry from the
// epoch with it.
constexpr int64_t kMaxInstantMs = 8'640'000'000'000'000;

// Thrown by the optional readers on a value of the wrong type. It carries no detail, as fromJson
// answers any exception with nullopt.
struct Bad {};

}  // namespace

// Code points of the Material Icons fonts (the outlined set shares the regular set's points).
const IconGlyph BannerIcons::campaignOutlined{0xef49, kOutlined, {}, false};
const IconGlyph BannerIcons::devicesOtherOutlined{0xe337, kOutlined, {}, false};
const IconGlyph BannerIcons::errorOutline{0xe001, kRegular, {}, false};
const IconGlyph BannerIcons::fingerprint{0xe90d, kRegular, {}, false};
const IconGlyph BannerIcons::howToVoteOutlined{0xe175, kOutlined, {}, false};
const IconGlyph BannerIcons::infoOutline{0xe88f, kRegular, {}, false};
const IconGlyph BannerIcons::localOfferOutlined{0xe54e, kOutlined, {}, false};
const IconGlyph BannerIcons::notificationsOffOutlined{0xe7f6, kOutlined, {}, false};
const IconGlyph BannerIcons::timerOutlined{0xe425, kOutlined, {}, false};
const IconGlyph BannerIcons::vpnLockOutlined{0xe62f, kOutlined, {}, false};
const IconGlyph BannerIcons::warningAmberOutlined{0xf083, kOutlined, {}, false};

// The names here end up in written JSON. If one is renamed, older JSON no longer matches by name
// and readIcon falls back to the code point.
const std::vector<std::pair<QString, IconGlyph>>& BannerIcons::all() {
  static const std::vector<std::pair<QString, IconGlyph>> list = {
      {QStringLiteral("campaign_outlined"), campaignOutlined},
      {QStringLiteral("devices_other_outlined"), devicesOtherOutlined},
      {QStringLiteral("error_outline"), errorOutline},
      {QStringLiteral("fingerprint"), fingerprint},
      {QStringLiteral("how_to_vote_outlined"), howToVoteOutlined},
      {QStringLiteral("info_outline"), infoOutline},
      {QStringLiteral("local_offer_outlined"), localOfferOutlined},
      {QStringLiteral("notifications_off_outlined"), notificationsOffOutlined},
      {QStringLiteral("timer_outlined"), timerOutlined},
      {QStringLiteral("vpn_lock_outlined"), vpnLockOutlined},
      {QStringLiteral("warning_amber_outlined"), warningAmberOutlined},
  };
  return list;
}

// All four fields must match, so a glyph with a listed code point but another font family has no
// name.
std::optional<QString> BannerIcons::nameOf(const IconGlyph& glyph) {
  for (const auto& [n, g] : all()) {
    if (g == glyph) return n;
  }
  return std::nullopt;
}

// typeNamed compares stored text with these names, so changing one makes banners written with the
// old name unreadable.
QString name(InAppNotificationType type) {
  switch (type) {
    case InAppNotificationType::info:
      return QStringLiteral("info");
    case InAppNotificationType::warning:
      return QStringLiteral("warning");
    case InAppNotificationType::error:
      return QStringLiteral("error");
    case InAppNotificationType::promo:
      return QStringLiteral("promo");
    case InAppNotificationType::announcement:
      return QStringLiteral("announcement");
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

// A changed name costs less here than for a type: fromJson reads an unknown priority as standard.
QString name(InAppNotificationPriority priority) {
  switch (priority) {
    case InAppNotificationPriority::critical:
      return QStringLiteral("critical");
    case InAppNotificationPriority::high:
      return QStringLiteral("high");
    case InAppNotificationPriority::standard:
      return QStringLiteral("standard");
    case InAppNotificationPriority::low:
      return QStringLiteral("low");
  }
  return {};
}

QString toString(InAppNotificationType type) { return QStringLiteral("InAppNotificationType.") + name(type); }

QString toString(InAppNotificationPriority priority) {
  return QStringLiteral("InAppNotificationPriority.") + name(priority);
}

// Relies on the declaration order of the enum: critical is 0 and low is 3. The banner service
// sorts by this number in ascending order, so reordering the enumerators reorders the banners.
int rank(InAppNotificationPriority priority) { return static_cast<int>(priority); }

// The match is exact, including case.
std::optional<IconGlyph> InAppNotificationPayload::iconForName(const QString& iconName) {
  if (iconName.isEmpty()) return std::nullopt;
  for (const auto& [n, g] : BannerIcons::all()) {
    if (n == iconName) return g;
  }
  return std::nullopt;
}

Json InAppNotificationPayload::toJson() const {
  auto msOrNull = [](const std::optional<std::chrono::milliseconds>& d) {
    return d ? Json(static_cast<int64_t>(d->count())) : Json(nullptr);
  };
  Json json = Json::object();
  json["id"] = toStd(id);
  json["type"] = toStd(name(type));
  json["priority"] = toStd(name(priority));
  json["title"] = toStd(title);
  json["message"] = toStd(message);
  // The icon is written by name and also by code and family, so a glyph without a list name still
  // leaves a trace. For errorOutline the three keys hold "error_outline", 57345 (0xe001) and
  // "MaterialIcons"; an unlisted glyph has null for the name only. The package and text direction
  // are not written.
  const auto iconName = icon ? BannerIcons::nameOf(*icon) : std::nullopt;
  json["icon"] = iconName ? Json(toStd(*iconName)) : Json(nullptr);
  json["icon_code"] = icon ? Json(icon->codePoint) : Json(nullptr);
  json["icon_family"] = icon && !icon->fontFamily.isEmpty() ? Json(toStd(icon->fontFamily)) : Json(nullptr);
  Json list = Json::array();
  // onPressed has no JSON form. An action that had only a handler comes back with nothing to run,
  // and tapping it just closes the banner.
  for (const auto& a : actions) {
    Json action = Json::object();
    action["id"] = toStd(a.id);
    action["label"] = toStd(a.label);
    action["deepLink"] = a.deepLink ? Json(toStd(*a.deepLink)) : Json(nullptr);
    action["isPrimary"] = a.isPrimary;
    list.push_back(std::move(action));
  }
  json["actions"] = std::move(list);
  json["dismissible"] = dismissible;
  json["auto_dismiss_ms"] = msOrNull(autoDismissAfter);
  // Only the instant is kept; the time zone of the original value is lost, and fromJson gives the
  // same instant in UTC.
  json["expires_at_ms"] = expiresAt ? Json(static_cast<int64_t>(expiresAt->toMSecsSinceEpoch())) : Json(nullptr);
  json["cooldown_ms"] = msOrNull(cooldown);
  return json;
}

namespace {

// Treats null like a missing key, which matches the nulls toJson writes. The pointer refers into
// `map` and is valid only while that object lives unchanged.
const Json* field(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

// A wrong type gives nullopt here instead of an exception, because fromJson refuses the payload
// for a missing required field anyway. An empty string counts as present.
std::optional<QString> requiredText(const Json& map, const char* key) {
  const Json* v = field(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return toQString(v->get<std::string>());
}

// Optional text: nullopt when absent or null; throws on another type.
std::optional<QString> optionalText(const Json& map, const char* key) {
  const Json* v = field(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw Bad{};
  return toQString(v->get<std::string>());
}

// Strict about the type: 1 or "true" throws, which makes fromJson refuse the whole payload.
std::optional<bool> optionalBool(const Json& map, const char* key) {
  const Json* v = field(map, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw Bad{};
  return v->get<bool>();
}

// More lenient than the text and bool readers: a string or a fraction such as 1500.5 counts as
// absent.
std::optional<int64_t> integerOrNone(const Json& map, const char* key) {
  const Json* v = field(map, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // A larger value would turn negative in the cast below, so it is refused.
    if (u > static_cast<uint64_t>(INT64_MAX)) throw Bad{};
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

// The enumerators are listed by hand. A new type must be added here as well as in name(), or
// banners of that type can be written but not read.
std::optional<InAppNotificationType> typeNamed(const QString& text) {
  for (auto t : {InAppNotificationType::info, InAppNotificationType::warning, InAppNotificationType::error,
                 InAppNotificationType::promo, InAppNotificationType::announcement}) {
    if (name(t) == text) return t;
  }
  return std::nullopt;
}

std::optional<InAppNotificationPriority> priorityNamed(const QString& text) {
  for (auto p : {InAppNotificationPriority::critical, InAppNotificationPriority::high,
                 InAppNotificationPriority::standard, InAppNotificationPriority::low}) {
    if (name(p) == text) return p;
  }
  return std::nullopt;
}

// Tries the name first, then the code point. The result is a listed glyph or none, so an arbitrary
// code point from JSON is not passed on. Code 57345 without a family gives errorOutline; with the
// family "MaterialIconsOutlined" it gives nothing, because that entry uses "MaterialIcons".
// Trouble with the icon fields costs the icon, not the banner.
std::optional<IconGlyph> readIcon(const Json& map) {
  if (const Json* v = field(map, "icon"); v && v->is_string()) {
    if (auto glyph = InAppNotificationPayload::iconForName(toQString(v->get<std::string>()))) return glyph;
  }
  const Json* code = field(map, "icon_code");
  if (!code || !code->is_number_integer()) return std::nullopt;
  const Json* family = field(map, "icon_family");
  if (family && !family->is_string()) return std::nullopt;
  const int64_t codePoint = code->get<int64_t>();
  for (const auto& [n, g] : BannerIcons::all()) {
    if (g.codePoint != codePoint) continue;
    if (family && g.fontFamily != toQString(family->get<std::string>())) continue;
    return g;
  }
  return std::nullopt;
}

// Elements that are not objects or lack an id or label are skipped, and the others are kept. A
// present field of the wrong type, such as a numeric label, throws and costs the whole banner.
std::vector<InAppNotificationAction> readActions(const Json& map) {
  std::vector<InAppNotificationAction> out;
  const Json* list = field(map, "actions");
  if (!list || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    // This check is what allows the two dereferences below: for a field that is present,
    // optionalText returns a value or throws.
    if (!field(element, "id") || !field(element, "label")) continue;
    InAppNotificationAction action;
    action.id = *optionalText(element, "id");
    action.label = *optionalText(element, "label");
    action.deepLink = optionalText(element, "deepLink");
    action.isPrimary = optionalBool(element, "isPrimary").value_or(false);
    out.push_back(std::move(action));
  }
  return out;
}

}  // namespace

std::optional<InAppNotificationPayload> InAppNotificationPayload::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  // Also covers exceptions from the JSON library, so none of them reaches the caller.
  try {
    const auto id = requiredText(map, "id");
    const auto typeText = requiredText(map, "type");
    const auto title = requiredText(map, "title");
    const auto message = requiredText(map, "message");
    if (!id || !typeText || !title || !message) return std::nullopt;
    const auto type = typeNamed(*typeText);
    // An unknown type refuses the banner, because there is no default to fall back to as there is
    // for the priority.
    if (!type) return std::nullopt;

    InAppNotificationPayload p;
    p.id = *id;
    p.type = *type;
    p.title = *title;
    p.message = *message;
    const auto priorityText = optionalText(map, "priority");
    p.priority = priorityText ? priorityNamed(*priorityText).value_or(InAppNotificationPriority::standard)
                              : InAppNotificationPriority::standard;
    p.icon = readIcon(map);
    p.actions = readActions(map);
    // The fallback equals the default of the struct, so leaving the key out and never setting the
    // field mean the same.
    p.dismissible = optionalBool(map, "dismissible").value_or(true);
    if (const auto ms = integerOrNone(map, "auto_dismiss_ms")) p.autoDismissAfter = std::chrono::milliseconds(*ms);
    if (const auto ms = integerOrNone(map, "expires_at_ms")) {
      if (std::llabs(*ms) > kMaxInstantMs) return std::nullopt;
      p.expiresAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    }
    if (const auto ms = integerOrNone(map, "cooldown_ms")) p.cooldown = std::chrono::milliseconds(*ms);
    return p;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tamrix
