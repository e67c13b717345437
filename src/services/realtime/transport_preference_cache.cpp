#include "services/realtime/transport_preference_cache.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/leveled_logger.h"
#include "platform/preferences.h"

#include <QAbstractSocket>
#include <QNetworkInterface>
#include <QStringList>

#include <exception>

namespace tamrix {
namespace {

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("TransportPrefCache"));
  return logger;
}

std::optional<int64_t> decimal(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

QString errorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

QString transportPreferenceName(TransportPreference preference) {
  switch (preference) {
    case TransportPreference::quic:
      return QStringLiteral("quic");
    case TransportPreference::ws:
      return QStringLiteral("ws");
    case TransportPreference::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

QString transportPreferenceText(TransportPreference preference) {
  return QStringLiteral("TransportPreference.") + transportPreferenceName(preference);
}

TransportPreferenceCache::TransportPreferenceCache(platform::Preferences* prefs, Clock& clock, InterfaceLister lister)
    : _prefs(prefs), _clock(clock), _lister(std::move(lister)) {}

TransportPreferenceCache::InterfaceLister TransportPreferenceCache::systemInterfaces() {
  return [] {
    std::vector<NetworkInterfaceAddress> out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
      if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
      for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.isLoopback()) continue;
        out.push_back({iface.name(), ip.toString(), ip.isLinkLocal()});
      }
    }
    return out;
  };
}

std::optional<QString> TransportPreferenceCache::networkIdFrom(const std::vector<NetworkInterfaceAddress>& addresses) {
  for (const auto& entry : addresses) {
    if (entry.linkLocal || entry.address.startsWith(QStringLiteral("169.254."))) continue;
    const QStringList parts = entry.address.split('.');
    if (parts.size() < 3) continue;
    return entry.interfaceName + '/' + parts.mid(0, 3).join('.');
  }
  return std::nullopt;
}

std::optional<QString> TransportPreferenceCache::resolveNetworkId() const {
  try {
    return networkIdFrom(_lister ? _lister() : std::vector<NetworkInterfaceAddress>{});
  } catch (...) {
    log().fine(QStringLiteral("resolveNetworkId failed: ") + errorText(std::current_exception()));
    return std::nullopt;
  }
}

QCoro::Task<TransportPreference> TransportPreferenceCache::get() { co_return _getNow(); }

QCoro::Task<void> TransportPreferenceCache::set(TransportPreference preference) {
  _setNow(preference);
  co_return;
}

TransportPreference TransportPreferenceCache::_getNow() const {
  try {
    const auto networkId = resolveNetworkId();
    if (!networkId || !_prefs) return TransportPreference::unknown;
    const auto stored = _prefs->getString(kKey);
    if (!stored || stored->isEmpty()) return TransportPreference::unknown;
    const int64_t now = _clock.nowMs();
    for (const QString& entry : stored->split(';')) {
      const QStringList fields = entry.split('|');
      if (fields.size() != 3 || fields[0] != *networkId) continue;
      const auto savedAt = decimal(fields[2]);
      if (!savedAt) continue;
      if (now - *savedAt > kLifetimeMs) return TransportPreference::unknown;
      if (fields[1] == QLatin1String("quic")) return TransportPreference::quic;
      if (fields[1] == QLatin1String("ws")) return TransportPreference::ws;
    }
    return TransportPreference::unknown;
  } catch (...) {
    log().fine(QStringLiteral("get failed: ") + errorText(std::current_exception()));
    return TransportPreference::unknown;
  }
}

void TransportPreferenceCache::_setNow(TransportPreference preference) {
  try {
    if (preference == TransportPreference::unknown) return;
    const auto networkId = resolveNetworkId();
    if (!networkId || !_prefs) return;
    const QString stored = _prefs->getString(kKey).value_or(QString());
    const int64_t now = _clock.nowMs();
    QStringList kept;
    for (const QString& entry : stored.split(';', Qt::SkipEmptyParts)) {
      const QStringList fields = entry.split('|');
      if (fields.size() != 3 || fields[0] == *networkId) continue;
      const auto savedAt = decimal(fields[2]);
      if (!savedAt || now - *savedAt > kLifetimeMs) continue;
      kept.append(entry);
    }
    kept.append(*networkId + '|' + transportPreferenceName(preference) + '|' + QString::number(now));
    while (kept.size() > kMaxEntries) kept.removeFirst();
    if (!_prefs->setString(kKey, kept.join(';'))) {
      log().fine(QStringLiteral("set failed: ") + _prefs->lastError());
      return;
    }
    log().fine(QStringLiteral("Saved transport=%1 for net=%2").arg(transportPreferenceText(preference), *networkId));
  } catch (...) {
    log().fine(QStringLiteral("set failed: ") + errorText(std::current_exception()));
  }
}

}  // namespace tamrix
