#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace tamrix {

// The text of a caught failure, as the toasts and the log show it.
inline QString profileFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Неизвестная ошибка");
  }
}

}  // namespace tamrix
