/*
 * Both text forms are built once here, so the pointer from `what()` stays valid with the
 * exception.
 */
#include "features/mini_apps/data/mini_apps_host_exception.h"

namespace tamrix {

MiniAppsHostException::MiniAppsHostException(int status, const QString& message)
    : AppException(message),
      _status(status),
      _text(QStringLiteral("MiniAppsHostException(%1): %2").arg(status).arg(message)),
      _what(_text.toStdString()) {}

}  // namespace tamrix
