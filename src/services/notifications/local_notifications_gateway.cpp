#include "services/notifications/local_notifications_gateway.h"

#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

namespace tamrix {
namespace {

const QString kAppName = QStringLiteral("Tamrix");
// The installed desktop entry (tamrix.desktop) and its icon in the icon theme: the desktop shows the
// notification under them and groups it with the program's windows.
const QString kDesktopEntry = QStringLiteral("tamrix");
const QString kAppIcon = QStringLiteral("tamrix");

// Waits for a call's answer on the event loop; the call's own time-out bounds the wait.
QCoro::Task<QDBusMessage> answerOf(QDBusPendingCall call) {
  if (!call.isFinished()) {
    auto latch = std::make_shared<OneShotLatch<void>>(LatchResumption::fromEventLoop);
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [latch](QDBusPendingCallWatcher* w) {
      latch->release();
      w->deleteLater();
    });
    co_await latch->wait();
  }
  co_return call.reply();
}

}  // namespace

LocalNotificationsGateway::LocalNotificationsGateway(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), _bus(std::move(bus)) {}

QDBusConnection& LocalNotificationsGateway::_connection() {
  if (!_bus) _bus = QDBusConnection::sessionBus();
  return *_bus;
}

LocalNotificationsGateway::~LocalNotificationsGateway() = default;

QCoro::Task<void> LocalNotificationsGateway::ensureInitialized(TapCallback onTap) {
  if (onTap) _onTap = std::move(onTap);
  if (_initialized) co_return;
  _initialized = true;
  // Notifications of other programs are filtered by their ids: only ids we were given count.
  _connection().connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QStringLiteral("ActionInvoked"), this, SLOT(_onActionInvoked(uint, QString)));
  _connection().connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QStringLiteral("NotificationClosed"), this, SLOT(_onNotificationClosed(uint, uint)));
}

QCoro::Task<bool> LocalNotificationsGateway::_bodyMarkup() {
  if (_bodyMarkupKnown) co_return *_bodyMarkupKnown;
  QPointer<LocalNotificationsGateway> self(this);
  const QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("GetCapabilities"));
  const QDBusPendingCall pending = _connection().asyncCall(call, kCallTimeoutMs);
  auto answering = answerOf(pending);
  const QDBusMessage answer = co_await answering;
  // Without an answer the body goes as it is, and the question is asked again next time.
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) co_return false;
  const bool markup = answer.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
  if (self) self->_bodyMarkupKnown = markup;
  co_return markup;
}

QCoro::Task<void> LocalNotificationsGateway::show(int id, QString title, QString body, QString payload,
                                                  QString imagePath, std::vector<std::pair<QString, QString>> buttons) {
  QPointer<LocalNotificationsGateway> guard(this);
  const bool markup = co_await _bodyMarkup();
  if (!guard) co_return;
  if (markup) {
    body.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    body.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    body.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  const auto previous = _shown.find(id);
  const uint replaces = previous == _shown.end() ? 0u : previous->second.serviceId;
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  if (!imagePath.isEmpty()) hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(imagePath).toString());
  // The body's click is the "default" action; the buttons follow it.
  QStringList actions{QStringLiteral("default"), QString()};
  for (const auto& [key, label] : buttons) actions << key << label;
  call << kAppName << replaces << kAppIcon << title << body << actions << hints << int(-1);
  QPointer<LocalNotificationsGateway> self(this);
  const QDBusPendingCall pending = _connection().asyncCall(call, kCallTimeoutMs);
  auto answering = answerOf(pending);
  const QDBusMessage answer = co_await answering;
  if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
    throw AppException(QStringLiteral("Notify: ") + answer.errorName() + QStringLiteral(" ") + answer.errorMessage());
  if (!self) co_return;
  const uint serviceId = answer.arguments().constFirst().toUInt();
  // Another of our ids may have held this service id before (a service that reuses ids).
  for (auto it = _shown.begin(); it != _shown.end();) {
    it = (it->second.serviceId == serviceId && it->first != id) ? _shown.erase(it) : std::next(it);
  }
  _shown[id] = Shown{serviceId, payload};
}

QCoro::Task<void> LocalNotificationsGateway::cancel(int id) {
  const auto it = _shown.find(id);
  if (it == _shown.end()) co_return;
  const uint serviceId = it->second.serviceId;
  _shown.erase(it);
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("CloseNotification"));
  call << serviceId;
  // A notification the person already closed answers with an error; nothing is left to do then.
  const QDBusPendingCall pending = _connection().asyncCall(call, kCallTimeoutMs);
  auto answering = answerOf(pending);
  co_await answering;
}

std::optional<uint> LocalNotificationsGateway::serviceIdOf(int id) const {
  const auto it = _shown.find(id);
  if (it == _shown.end()) return std::nullopt;
  return it->second.serviceId;
}

void LocalNotificationsGateway::_onActionInvoked(uint serviceId, const QString& actionKey) {
  if (actionKey.isEmpty()) return;
  // The body's click is a plain tap; every other key names an action of the notification.
  const QString actionId = actionKey == QLatin1String("default") ? QString() : actionKey;
  for (const auto& [id, shown] : _shown) {
    if (shown.serviceId != serviceId) continue;
    const QString payload = shown.payload;
    Q_EMIT tapped(payload, actionId);
    if (_onTap) _onTap(actionId, payload);
    return;
  }
}

void LocalNotificationsGateway::_onNotificationClosed(uint serviceId, uint reason) {
  (void)reason;
  for (auto it = _shown.begin(); it != _shown.end(); ++it) {
    if (it->second.serviceId == serviceId) {
      _shown.erase(it);
      return;
    }
  }
}

}  // namespace tamrix
