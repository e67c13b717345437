#include "services/account/active_slot.h"

#include "logging/logger.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "services/storage/secure_storage_service.h"
#include "utils/tmx_identity_scope.h"

#include <QPointer>

namespace tamrix {
namespace {

QString shown(const std::optional<QString>& slot) { return slot ? *slot : QStringLiteral("null"); }

QString describeSlotError(const std::exception& e) {
  if (const auto* app = dynamic_cast<const AppException*>(&e)) return app->toString();
  return QString::fromUtf8(e.what());
}

void setOrRemove(platform::Preferences& preferences, const char* key, const std::optional<QString>& value) {
  const QString name = QLatin1String(key);
  const bool ok = value ? preferences.setString(name, *value) : preferences.remove(name);
  if (!ok) throw AppException(QStringLiteral("preferences: writing %1 failed: %2").arg(name, preferences.lastError()));
}

}  // namespace

ActiveSlot::ActiveSlot(platform::Preferences& preferences, SecureStorageService& storage, platform::HostChannel& host,
                       QObject* parent)
    : QObject(parent), _preferences(preferences), _storage(storage), _host(host) {}

std::optional<QString> ActiveSlot::normalize(const std::optional<QString>& slotId) {
  if (!slotId) return std::nullopt;
  const QString trimmed = slotId->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (auto normalized = TmxIdentityScope::normalizeSlotId(trimmed)) return normalized;
  return trimmed.toUpper();
}

void ActiveSlot::_persistAuthoritative(const std::optional<QString>& slot) {
  setOrRemove(_preferences, kActiveSlotPref, slot);
}

void ActiveSlot::_setCurrent(const std::optional<QString>& slot) {
  if (_current == slot) return;
  _current = slot;
  Q_EMIT changed(_current);
}

QCoro::Task<void> ActiveSlot::setActive(std::optional<QString> slotId) {
  const auto slot = normalize(slotId);
  if (slot == _current) {
    AppLogger::instance().d(QStringLiteral("ActiveSlot.setActive(%1): no-op (same value)").arg(shown(slot)));
    co_return;
  }
  AppLogger::instance().d(QStringLiteral("🧭 ActiveSlot.setActive: %1 → %2").arg(shown(_current), shown(slot)));
  _persistAuthoritative(slot);
  _setCurrent(slot);
  QPointer<ActiveSlot> self(this);
  co_await _propagateToNative(slot);
  if (!self) co_return;
  co_await _mirrorToLegacyStorages(slot);
}

QCoro::Task<void> ActiveSlot::_propagateToNative(std::optional<QString> slot) {
  // The call is built before it is awaited: no temporaries may live in an awaited expression that
  // can throw (GCC 12 destroys them twice on that path).
  const QString channel = QLatin1String(kHostChannel);
  const QString method = QLatin1String(kHostMethod);
  const QVariant argument = slot ? QVariant(*slot) : QVariant();
  try {
    auto call = _host.invoke(channel, method, argument);
    co_await std::move(call);
  } catch (const platform::HostChannelNotSupportedException&) {
    // A host without this channel has nothing to follow.
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("ActiveSlot._propagateToNative: failed slotId=%1 error=%2").arg(shown(slot), describeSlotError(e)));
  }
}

QCoro::Task<void> ActiveSlot::_mirrorToLegacyStorages(std::optional<QString> slot) {
  setOrRemove(_preferences, kLegacySlotPref, slot);
  if (!slot) co_return;
  try {
    const QString item = QLatin1String(kSecureSlotKey);
    auto writing = _storage.write(item, *slot);
    co_await writing;
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("ActiveSlot._mirrorToLegacyStorages: secure storage write failed: %1").arg(describeSlotError(e)));
  }
}

QCoro::Task<void> ActiveSlot::restore() {
  if (_restored) {
    AppLogger::instance().d(QStringLiteral("🧭 ActiveSlot.restore: already restored"));
    co_return;
  }
  _restored = true;

  QString source = QStringLiteral("none");
  std::optional<QString> value;
  if (_preferences.containsKey(QLatin1String(kActiveSlotPref))) {
    source = QStringLiteral("layer1");
    value = _preferences.getString(QLatin1String(kActiveSlotPref));
  }
  if (!value || value->isEmpty()) {
    const auto legacy = _preferences.getString(QLatin1String(kLegacySlotPref));
    if (legacy && !legacy->isEmpty()) {
      value = legacy;
      source = QStringLiteral("layer2_legacy_duplicate");
    }
  }
  QPointer<ActiveSlot> self(this);
  if (!value || value->isEmpty()) {
    std::optional<QString> secure;
    try {
      const QString item = QLatin1String(kSecureSlotKey);
      auto reading = _storage.read(item);
      secure = co_await reading;
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral("ActiveSlot: secure storage read failed during restore: %1").arg(describeSlotError(e)));
    }
    if (!self) co_return;
    if (secure && !secure->isEmpty()) {
      value = secure;
      source = QStringLiteral("layer3_legacy_secure");
    }
  }

  const auto slot = normalize(value);
  _setCurrent(slot);
  AppLogger::instance().d(QStringLiteral("🧭 ActiveSlot.restore: resolved=%1 source=%2").arg(shown(slot), source));
  if (!slot) co_return;
  if (source != QLatin1String("layer1")) _persistAuthoritative(slot);
  co_await _propagateToNative(slot);
  if (!self) co_return;
  co_await _mirrorToLegacyStorages(slot);
}

}  // namespace tamrix
