/*
 * Puts each document action to the host as one yes-or-no question. The public methods only choose
 * the channel, method name and arguments; ask makes the call and reduces every outcome to a bool.
 */
#include "services/host/native_document_actions_service.h"

#include "logging/leveled_logger.h"
#include "platform/host_channel.h"

namespace tamrix {

namespace {

const LeveledLogger& documentActionsLog() {
  static const LeveledLogger logger(QStringLiteral("NativeDocumentActionsService"));
  return logger;
}

}  // namespace

// Strings and arguments are taken by value so that they survive the suspension, but the host is a
// reference and must outlive the task.
QCoro::Task<bool> NativeDocumentActionsService::ask(platform::HostChannel& host, QString channel, QString method,
                                                    QVariantMap arguments) {
  // A missing "path" key reads as an empty string too, so it is refused before the host is called.
  if (arguments.value(QStringLiteral("path")).toString().isEmpty()) co_return false;
  try {
    auto call = host.invoke(channel, method, arguments);
    const QVariant answer = co_await call;
    // The type check keeps answers such as 1 or "true" from counting as success.
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
  } catch (const std::exception& e) {
    documentActionsLog().warning(channel + QLatin1Char('.') + method + QStringLiteral(" failed: ") +
                                 QString::fromUtf8(e.what()));
    co_return false;
  }
}

QCoro::Task<bool> NativeDocumentActionsService::shareFile(QString path) {
  return ask(_host, QStringLiteral("file_handler"), QStringLiteral("shareFile"), QVariantMap{{"path", path}});
}

QCoro::Task<bool> NativeDocumentActionsService::openWithDefault(QString path) {
  return ask(_host, QStringLiteral("file_handler"), QStringLiteral("openWithDefault"), QVariantMap{{"path", path}});
}

QCoro::Task<bool> NativeQuickLookService::preview(QString path, QString title) {
  return NativeDocumentActionsService::ask(_host, QStringLiteral("quick_look"), QStringLiteral("preview"),
                                           QVariantMap{{"path", path}, {"title", title}});
}

}  // namespace tamrix
