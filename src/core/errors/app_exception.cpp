#include "core/errors/app_exception.h"

namespace tamrix {

AppException::AppException(QString message) : _message(std::move(message)), _what(_message.toStdString()) {}

QString AppException::toString() const { return QStringLiteral("Exception: ") + _message; }

}  // namespace tamrix
