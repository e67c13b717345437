#pragma once

#include "core/errors/app_exception.h"

#include <QString>

#include <exception>

namespace tamrix {

// The text of a caught failure, as the toasts and the log show it.
inline QString profileFailureText(const std::exception_ptr& failure) {
  return exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
}

}  // namespace tamrix
