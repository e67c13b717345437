#include "services/account/device_id_helper.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "platform/preferences.h"

#include <QCoroFuture>
#include <QFile>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace tamrix {
namespace {

struct Outcome {
  QString value;
  std::optional<QString> error;
};

// Runs a machine-fact reader off the main loop; its failure comes back as text.
QFuture<Outcome> readFact(const std::function<QString()>& reader) {
  return QtConcurrent::run(&backgroundPool(), [reader]() -> Outcome {
    if (!reader) return Outcome{QString(), QStringLiteral("no reader")};
    try {
      return Outcome{reader(), std::nullopt};
    } catch (const AppException& e) {
      return Outcome{QString(), e.message()};
    } catch (const std::exception& e) {
      return Outcome{QString(), QString::fromUtf8(e.what())};
    }
  });
}

}  // namespace

DeviceIdHelper::DeviceInfo DeviceIdHelper::systemDeviceInfo(QString modelPath) {
  DeviceInfo info;
  info.modelIdentifier = [modelPath]() -> QString {
    QFile file(modelPath);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(modelPath + ": " + file.errorString());
    return QString::fromUtf8(file.readAll()).trimmed();
  };
  info.computerName = []() -> QString {
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) throw AppException(QStringLiteral("the host name is not known"));
    return name;
  };
  return info;
}

DeviceIdHelper::DeviceIdHelper(platform::Preferences& preferences, DeviceInfo info)
    : _preferences(preferences), _info(std::move(info)) {}

QString DeviceIdHelper::sanitizeModel(const QString& model) {
  QString out;
  for (const QChar c : model.toLower()) {
    if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
      out.append(c);
    }
  }
  out.truncate(12);
  return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString DeviceIdHelper::randomPart() {
  static const QLatin1String alphabet("abcdefghijklmnopqrstuvwxyz0123456789");
  QString out;
  for (int i = 0; i < 8; ++i) out.append(alphabet[static_cast<int>(QRandomGenerator::system()->bounded(36))]);
  return out;
}

std::optional<QString> DeviceIdHelper::_stored(const char* key) const {
  auto value = _preferences.getString(QLatin1String(key));
  if (!value || value->isEmpty()) return std::nullopt;
  return value;
}

QString DeviceIdHelper::_store(const char* key, const QString& value) {
  if (!_preferences.setString(QLatin1String(key), value)) {
    throw AppException(
        QStringLiteral("preferences write of %1 failed: %2").arg(QLatin1String(key), _preferences.lastError()));
  }
  return value;
}

QCoro::Task<QString> DeviceIdHelper::getDeviceId() {
  if (auto stored = _stored(kDeviceIdKey)) co_return *stored;
  auto* self = this;
  auto shared = _idFlight.run([self]() { return self->_generateDeviceId(); });
  const QString id = co_await shared;
  co_return id;
}

QCoro::Task<QString> DeviceIdHelper::_generateDeviceId() {
  const std::weak_ptr<bool> alive = _alive;
  auto reading = readFact(_info.modelIdentifier);
  const Outcome model = co_await reading;
  if (alive.expired()) co_return QString();
  // Another helper over the same preferences may have stored an id while the model was read:
  // that one is the installation's id.
  if (auto stored = _stored(kDeviceIdKey)) co_return *stored;
  QString modelPart = QStringLiteral("unknown");
  if (model.error) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Ошибка получения информации об устройстве: %1")
            .arg(*model.error));
  } else {
    modelPart = sanitizeModel(model.value);
  }
  co_return _store(kDeviceIdKey,
                   QString::fromLatin1(wire::kDeviceIdPrefix) + modelPart + QLatin1Char('_') + randomPart());
}

QCoro::Task<QString> DeviceIdHelper::getDeviceName() {
  if (auto stored = _stored(kDeviceNameKey)) co_return *stored;
  auto* self = this;
  auto shared = _nameFlight.run([self]() { return self->_resolveDeviceName(); });
  const QString name = co_await shared;
  co_return name;
}

QCoro::Task<QString> DeviceIdHelper::_resolveDeviceName() {
  const std::weak_ptr<bool> alive = _alive;
  auto reading = readFact(_info.computerName);
  const Outcome name = co_await reading;
  if (alive.expired()) co_return QString();
  if (auto stored = _stored(kDeviceNameKey)) co_return *stored;
  QString deviceName = name.value;
  if (name.error) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Ошибка получения названия устройства: %1")
            .arg(*name.error));
    deviceName = QStringLiteral("Linux");
  }
  co_return _store(kDeviceNameKey, deviceName);
}

}  // namespace tamrix
