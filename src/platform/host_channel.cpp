/*
 * Keeps one handler per channel and method and one event object per channel, keyed by the full
 * name so that short and full spellings meet. Calls go in through invoke, which runs the
 * registered handler as a coroutine; events go out through publish, which emits on the same object
 * that events() hands to listeners.
 */
#include "platform/host_channel.h"

namespace tamrix::platform {

HostChannel::HostChannel(QObject* parent) : QObject(parent) {}

QString HostChannel::fullName(const QString& channel) {
  return channel.startsWith(QLatin1String(kPrefix)) ? channel : QLatin1String(kPrefix) + channel;
}

void HostChannel::setHandler(const QString& channel, const QString& method, Handler handler) {
  _handlers[{fullName(channel), method}] = std::move(handler);
}

void HostChannel::removeHandler(const QString& channel, const QString& method) {
  _handlers.erase({fullName(channel), method});
}

bool HostChannel::hasHandler(const QString& channel, const QString& method) const {
  return _handlers.contains({fullName(channel), method});
}

QCoro::Task<QVariant> HostChannel::invoke(QString channel, QString method, QVariant arguments) {
  const QString name = fullName(channel);
  auto it = _handlers.find({name, method});
  // Thrown inside the coroutine, so the caller meets it on awaiting the task.
  if (it == _handlers.end()) throw HostChannelNotSupportedException(name, method);
  // Copy: a handler may replace itself while it runs.
  Handler handler = it->second;
  // A named task and result: GCC 12 mishandles the temporaries of `co_return co_await ...`.
  auto call = handler(std::move(arguments));
  // The local handler has to live across this wait: a lambda coroutine reads its captures from
  // that object.
  QVariant result = co_await call;
  co_return result;
}

HostEventChannel* HostChannel::events(const QString& channel) {
  const QString name = fullName(channel);
  auto it = _events.find(name);
  if (it != _events.end()) return it->second;
  auto* created = new HostEventChannel(name, this);
  _events.emplace(name, created);
  return created;
}

void HostChannel::publish(const QString& channel, const QVariant& payload) {
  Q_EMIT events(channel)->published(payload);
}

}  // namespace tamrix::platform
