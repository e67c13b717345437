/*
 * Reads and writes the QUIC routing switches straight through the preferences, so a change shows
 * on the next read. Reads fall back to a default when nothing is stored, while a failed write
 * throws.
 */
#include "services/quic/preferences_quic_route_store.h"

#include "core/errors/app_exception.h"
#include "platform/preferences.h"

namespace tamrix {
namespace {

void checkWrite(bool ok, const platform::Preferences& prefs) {
  if (!ok) throw AppException(QStringLiteral("preferences write failed: %1").arg(prefs.lastError()));
}

}  // namespace

bool PreferencesQuicRouteStore::isGlobalEnabled() const { return _prefs.getBool(kGlobalEnabledKey).value_or(false); }

QString PreferencesQuicRouteStore::serviceMode(const QString& service) const {
  // Case and surrounding blanks are ignored: " QUIC " reads as "quic". An unset key, "global" or
  // an unknown text reads as "useGlobal".
  const QString stored = _prefs.getString(routeModeKey(service)).value_or(QString()).trimmed().toLower();
  if (stored == QLatin1String("legacy") || stored == QLatin1String("quic")) return stored;
  return QStringLiteral("useGlobal");
}

void PreferencesQuicRouteStore::setGlobalEnabled(bool enabled) {
  checkWrite(_prefs.setBool(kGlobalEnabledKey, enabled), _prefs);
}

void PreferencesQuicRouteStore::setServiceMode(const QString& service, const QString& mode) {
  // The caller's "useGlobal" is stored as "global", as is any mode other than the exact "legacy"
  // or "quic".
  const QString stored =
      (mode == QLatin1String("legacy") || mode == QLatin1String("quic")) ? mode : QStringLiteral("global");
  checkWrite(_prefs.setString(routeModeKey(service), stored), _prefs);
}

}  // namespace tamrix
