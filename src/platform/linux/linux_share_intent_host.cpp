/*
 * Registers a single handler that ignores its arguments, keeps no state and answers true at once.
 */
#include "platform/linux/linux_share_intent_host.h"

#include "platform/host_channel.h"

namespace tamrix::platform {

LinuxShareIntentHost::LinuxShareIntentHost(HostChannel& channel) {
  channel.setHandler(QLatin1String(kChannel), QStringLiteral("clearSharePayload"),
                     [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(true); });
}

}  // namespace tamrix::platform
