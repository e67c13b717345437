#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace tamrix {

// A response as the REST client reads it, whichever transport carried it.
struct ApiResponse {
  int statusCode = 0;
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
  QByteArray body;

  // The first value of the header, looked up by its lower-case name; nullopt when absent.
  std::optional<QString> header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : headers) {
      if (key == lower) return QString::fromUtf8(value);
    }
    return std::nullopt;
  }
};

// One attempt of a REST request, as the transport policy sees it.
struct ApiAttemptContext {
  QString method;    // "GET", "POST", "PATCH", "DELETE"
  QString endpoint;  // below /api/v1, starting with "/"
  QString baseUrl;   // the resolved base of this attempt, without /api/v1
  std::optional<QString> token;
  Json body;   // POST and PATCH; null otherwise
  Json query;  // GET and DELETE; null otherwise
  bool hasBaseUrlOverride = false;
  std::chrono::milliseconds totalTimeout{30'000};
  bool idempotent = false;  // the caller lets a delivered POST, PATCH or DELETE go out again
};

// Where HTTP over QUIC plugs into `ApiService`: whether an attempt tries QUIC first, the QUIC
// share of its time-out, the QUIC exchange itself, and the per-service status reports around it.
// Without a policy installed every request goes over HTTPS.
class ApiQuicAttemptPolicy {
public:
  virtual ~ApiQuicAttemptPolicy() = default;

  virtual QCoro::Task<bool> shouldAttemptQuic(ApiAttemptContext context) = 0;
  virtual std::chrono::milliseconds quicAttemptTimeout(const ApiAttemptContext& context) = 0;
  // One exchange over QUIC; throws on any failure, after which HTTPS gets the rest of the time-out.
  virtual QCoro::Task<ApiResponse> sendOverQuic(ApiAttemptContext context, std::chrono::milliseconds timeout) = 0;
  // Whether the failed QUIC exchange may be sent again over HTTPS. A write the server may already
  // have acted on must not be replayed; the attempt then fails as a network error.
  virtual bool mayFallBackToHttps(const ApiAttemptContext& context, const std::exception_ptr& error) {
    (void)context;
    (void)error;
    return true;
  }
  // The QUIC exchange failed with `error` (its text form); the HTTPS fallback follows.
  virtual void quicFailed(const ApiAttemptContext& context, const QString& error) = 0;
  // An attempt was answered: over QUIC, or over HTTPS (after a failed QUIC try or without one).
  virtual void attemptAnswered(const ApiAttemptContext& context, bool overQuic, bool quicTried) = 0;
  // The request failed in the end, after every retry; `errorSummary` is its trimmed, shortened text.
  virtual void requestFailed(const ApiAttemptContext& context, const QString& errorSummary) = 0;
};

}  // namespace tamrix
