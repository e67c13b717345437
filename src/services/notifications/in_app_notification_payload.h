#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

enum class InAppNotificationType { info, warning, error, promo, announcement };
enum class InAppNotificationPriority { critical, high, standard, low };

// "InAppNotificationType.promo"; `name` gives the bare "promo" used in JSON and log lines.
QString toString(InAppNotificationType type);
QString toString(InAppNotificationPriority priority);
QString name(InAppNotificationType type);
QString name(InAppNotificationPriority priority);
int rank(InAppNotificationPriority priority);

// A glyph of an icon font. Two glyphs are the same icon when all four fields are equal.
struct IconGlyph {
  int codePoint = 0;
  QString fontFamily;
  QString fontPackage;
  bool matchTextDirection = false;

  bool operator==(const IconGlyph&) const = default;
};

// The icons a banner may name when it travels as JSON, in their fixed order.
struct BannerIcons {
  static const IconGlyph campaignOutlined;
  static const IconGlyph devicesOtherOutlined;
  static const IconGlyph errorOutline;
  static const IconGlyph fingerprint;
  static const IconGlyph howToVoteOutlined;
  static const IconGlyph infoOutline;
  static const IconGlyph localOfferOutlined;
  static const IconGlyph notificationsOffOutlined;
  static const IconGlyph timerOutlined;
  static const IconGlyph vpnLockOutlined;
  static const IconGlyph warningAmberOutlined;

  // (name, glyph) in list order.
  static const std::vector<std::pair<QString, IconGlyph>>& all();
  // The list name of a glyph; nullopt when it is not in the list.
  static std::optional<QString> nameOf(const IconGlyph& glyph);
};

struct InAppNotificationAction {
  QString id;
  QString label;
  // Runs when pressed; exists only in memory.
  std::function<void()> onPressed;
  std::optional<QString> deepLink;
  bool isPrimary = false;
};

// One persistent in-app banner. At most one active banner per id; dismissals are kept per id.
struct InAppNotificationPayload {
  QString id;
  InAppNotificationType type = InAppNotificationType::info;
  std::optional<IconGlyph> icon;
  QString title;
  QString message;
  std::vector<InAppNotificationAction> actions;
  bool dismissible = true;
  std::optional<std::chrono::milliseconds> autoDismissAfter;
  std::optional<QDateTime> expiresAt;
  std::optional<std::chrono::milliseconds> cooldown;
  InAppNotificationPriority priority = InAppNotificationPriority::standard;

  // All thirteen keys, null where there is no value.
  Json toJson() const;
  // Never throws: nullopt when a required field is missing or a value has the wrong type.
  static std::optional<InAppNotificationPayload> fromJson(const Json& map);
  static std::optional<IconGlyph> iconForName(const QString& name);
};

}  // namespace tamrix
