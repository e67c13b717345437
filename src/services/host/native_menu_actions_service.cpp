#include "services/host/native_menu_actions_service.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/host_channel.h"

#include <QVariantMap>

#include <memory>

namespace tamrix {

NativeMenuActionsService::NativeMenuActionsService(platform::HostChannel& host, Clock& clock)
    : _host(host), _clock(clock) {}

std::optional<QString> NativeMenuActionsService::routeFor(const QString& id) {
  if (id == QLatin1String("new_chat")) return QStringLiteral("/?openAddChat=1");
  if (id == QLatin1String("search")) return QStringLiteral("/contacts");
  if (id == QLatin1String("settings")) return QStringLiteral("/settings");
  return std::nullopt;
}

void NativeMenuActionsService::initialize(Navigate navigate) {
  _navigate = std::move(navigate);
  if (_installed) return;
  _installed = true;
  NativeMenuActionsService* self = this;
  _host.setHandler(QLatin1String(kChannel), QLatin1String(kMethod),
                   [self](QVariant arguments) -> QCoro::Task<QVariant> {
                     self->handle(QLatin1String(kMethod), arguments);
                     co_return QVariant();
                   });
}

void NativeMenuActionsService::handle(const QString& method, const QVariant& arguments) {
  if (method != QLatin1String(kMethod) || arguments.typeId() != QMetaType::QVariantMap) return;
  const QString id = arguments.toMap().value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return;
  if (!_navigate) {
    AppLogger::instance().w(QStringLiteral("macOS menu action ignored — router not ready: ") + id);
    return;
  }
  const int64_t now = _clock.monotonicMs();
  if (_lastId == id && now - _lastAtMs < kRepeatWindowMs) return;
  _lastId = id;
  _lastAtMs = now;
  const std::optional<QString> route = routeFor(id);
  if (!route) return;
  try {
    _navigate(*route);
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("macOS menu action failed: ") + id, QString::fromUtf8(e.what()));
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("macOS menu action failed: ") + id, QStringLiteral("unknown error"));
  }
}

}  // namespace tamrix
