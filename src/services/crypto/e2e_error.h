#pragma once

#include "core/errors/app_exception.h"

namespace tamrix {

// The errors of end-to-end encryption: a general error, a state error or a format error. The
// message is what callers log and may show; `toString` prefixes it with the kind's label.
class E2eError : public AppException {
public:
  enum class Kind { general, state, format };

  E2eError(Kind kind, QString message) : AppException(std::move(message)), _kind(kind) {}

  static E2eError general(QString message) { return E2eError(Kind::general, std::move(message)); }
  static E2eError state(QString message) { return E2eError(Kind::state, std::move(message)); }
  static E2eError format(QString message) { return E2eError(Kind::format, std::move(message)); }

  Kind kind() const { return _kind; }
  QString toString() const override {
    switch (_kind) {
      case Kind::state:
        return QStringLiteral("Bad state: ") + message();
      case Kind::format:
        return QStringLiteral("FormatException: ") + message();
      case Kind::general:
        break;
    }
    return AppException::toString();
  }

private:
  Kind _kind;
};

// The text of an error caught as std::exception, as log lines and nested messages carry it.
inline QString errorText(const std::exception& error) {
  if (auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

}  // namespace tamrix
