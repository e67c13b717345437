/*
 * Registers a `preview` handler that checks the path from the argument map, passes it to the
 * opener and answers with one boolean.
 */
#include "platform/linux/linux_quick_look_host.h"

#include "platform/host_channel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace tamrix::platform {

namespace {

// The coroutine frame owns `value` as a parameter, so the handler can stay a plain lambda.
QCoro::Task<QVariant> quickLookReady(QVariant value) { co_return value; }

}  // namespace

LinuxQuickLookHost::LinuxQuickLookHost(HostChannel& channel, Runnable runnable, Opener opener) {
  if (!opener) opener = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  channel.setHandler(kChannel, QStringLiteral("preview"), [runnable, opener](QVariant arguments) {
    const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
    const QFileInfo info(path);
    // Without a guard nothing is opened: the check is not optional.
    const bool allowed = !path.isEmpty() && info.isFile() && runnable && !runnable(path);
    // The opener runs only for an allowed path; an empty path, a folder or a missing file answers
    // false.
    return quickLookReady(QVariant(allowed && opener(path)));
  });
}

}  // namespace tamrix::platform
