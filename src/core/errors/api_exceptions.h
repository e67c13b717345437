#pragma once

#include "core/errors/app_exception.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// A request ended in a network failure after its retries. Its text form is its message alone.
class ApiServiceOfflineException : public AppException {
public:
  ApiServiceOfflineException() : AppException(QStringLiteral("Сервер недоступен")) {}
  QString toString() const override { return message(); }
};

// HTTP 429 after the rate-limit retries. Text form "[<statusCode>] <message>".
class ApiRateLimitException : public AppException {
public:
  ApiRateLimitException(QString message, std::optional<int64_t> retryAfterSeconds, std::optional<QString> bucket,
                        QString endpoint, int statusCode = 429)
      : AppException(std::move(message)),
        retryAfterSeconds(retryAfterSeconds),
        bucket(std::move(bucket)),
        endpoint(std::move(endpoint)),
        statusCode(statusCode) {}
  QString toString() const override { return QStringLiteral("[%1] %2").arg(statusCode).arg(message()); }

  std::optional<int64_t> retryAfterSeconds;
  std::optional<QString> bucket;
  QString endpoint;
  int statusCode;
};

// Any other status outside 2xx: message "[<status>] <text>", text form "Exception: [<status>] <text>",
// which callers search for the bracketed status.
class ApiHttpException : public AppException {
public:
  ApiHttpException(int statusCode, const QString& text)
      : AppException(QStringLiteral("[%1] %2").arg(statusCode).arg(text)), statusCode(statusCode) {}
  int statusCode;
};

// A failure below HTTP: the socket, the HTTP client itself, or a time-out. The text form names the
// failure the way the retry and host-rotation rules look for it ("Failed host lookup",
// "Connection refused", "TimeoutException", ...).
class ApiNetworkException : public AppException {
public:
  enum class Kind { socket, client, timeout };
  ApiNetworkException(Kind kind, QString text, bool mayRepeat = true)
      : AppException(std::move(text)), kind(kind), mayRepeat(mayRepeat) {}
  QString toString() const override { return message(); }
  Kind kind;
  // False once the request reached the server whole: no retry and no other host may send it again.
  bool mayRepeat;
};

// The caller cancelled a file upload; nothing is retried or sent over another transport.
class ApiUploadCancelledException : public AppException {
public:
  ApiUploadCancelledException() : AppException(QStringLiteral("upload_cancelled")) {}
  QString toString() const override { return message(); }
};

}  // namespace tamrix
