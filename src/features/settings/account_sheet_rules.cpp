/*
 * Turns the loosely typed account JSON into the name, picture address and slot text to show,
 * falling back from key to key.
 */
#include "features/settings/account_sheet_rules.h"

#include "utils/json_text_form.h"

namespace tamrix {

namespace {

// Empty only for a missing user, a non-object, a missing key or null. A value without a text form
// counts as present and empty, so it ends a chain of fallbacks instead of passing to the next key.
std::optional<QString> present(const std::optional<Json>& user, const char* key) {
  if (!user || !user->is_object()) return std::nullopt;
  const auto it = user->find(key);
  if (it == user->end() || it->is_null()) return std::nullopt;
  return jsonTextForm(*it).value_or(QString());
}

}  // namespace

QString AccountSheetRules::displayName(const std::optional<Json>& user) {
  if (std::optional<QString> name = present(user, "display_name")) return *name;
  return present(user, "name").value_or(QString());
}

std::optional<QString> AccountSheetRules::avatarUrl(
    const std::optional<Json>& user, const std::optional<QString>& slotId,
    const std::function<std::optional<QString>(const QString&)>& cachedAvatar, const QString& apiBaseUrl) {
  std::optional<QString> raw = present(user, "avatar_url");
  if (!raw) raw = present(user, "avatar");
  if (!raw) raw = present(user, "avatarUrl");
  if (!raw && slotId && !slotId->isEmpty() && cachedAvatar) raw = cachedAvatar(*slotId);
  // A blank first match gives no picture; the later keys are not tried again.
  if (!raw || raw->trimmed().isEmpty()) return std::nullopt;
  const QString value = raw->trimmed();
  if (value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://"))) return value;
  QString base = apiBaseUrl;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // All trailing slashes of the base and one leading slash of the value go, so `api//` and
  // `/a.png` join as `api/a.png`.
  return base + QLatin1Char('/') + (value.startsWith(QLatin1Char('/')) ? value.mid(1) : value);
}

QString AccountSheetRules::slotText(const std::optional<QString>& slotId) {
  return slotId && !slotId->isEmpty() ? *slotId : QStringLiteral("N/A");
}

}  // namespace tamrix
