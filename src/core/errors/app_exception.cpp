#include "core/errors/app_exception.h"

namespace tamrix {

AppException::AppException(QString message) : _message(std::move(message)), _what(_message.toStdString()) {}

QString AppException::toString() const { return QStringLiteral("Exception: ") + _message; }

QString exceptionMessage(const std::exception_ptr& error, const QString& fallback) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return fallback;
  }
}

QString exceptionString(const std::exception_ptr& error, const QString& fallback) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const AppException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return fallback;
  }
}

}  // namespace tamrix
