/*
 * Registers two channel handlers that record the open chat and count the calls in a shared State,
 * which the accessors read. Both answer with an empty QVariant.
 */
#include "platform/desktop/notifications_native_host.h"

#include "platform/host_channel.h"

#include <QVariantMap>

namespace tamrix::platform {

NotificationsNativeHost::NotificationsNativeHost(HostChannel& channel) : _state(std::make_shared<State>()) {
  // The handlers can outlive this object, so they hold the state weakly; once it is gone they
  // still answer but record nothing.
  std::weak_ptr<State> state = _state;
  channel.setHandler(QLatin1String(kChannel), QLatin1String(kSetActiveChatId),
                     [state](QVariant arguments) -> QCoro::Task<QVariant> {
                       if (auto s = state.lock()) {
                         ++s->calls;
                         bool ok = false;
                         // A missing or non-numeric chatId leaves ok false and clears the
                         // remembered chat.
                         const qlonglong id = arguments.toMap().value(QStringLiteral("chatId")).toLongLong(&ok);
                         s->chatId = ok ? std::optional<int64_t>(id) : std::nullopt;
                       }
                       co_return QVariant();
                     });
  channel.setHandler(QLatin1String(kChannel), QLatin1String(kClearActiveChatId),
                     [state](QVariant) -> QCoro::Task<QVariant> {
                       if (auto s = state.lock()) {
                         ++s->calls;
                         s->chatId.reset();
                       }
                       co_return QVariant();
                     });
}

}  // namespace tamrix::platform
