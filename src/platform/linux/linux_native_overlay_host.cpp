/*
 * Registers the same stateless handler under both method names; it ignores its arguments and
 * completes at once with true, touching no window.
 */
#include "platform/linux/linux_native_overlay_host.h"

#include "platform/host_channel.h"

namespace tamrix::platform {

LinuxNativeOverlayHost::LinuxNativeOverlayHost(HostChannel& channel) {
  const QString name = QLatin1String(kChannel);
  for (const char* method : {"showOverlay", "hideOverlay"})
    channel.setHandler(name, QString::fromLatin1(method),
                       [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(true); });
}

}  // namespace tamrix::platform
