#pragma once

#include "core/json.h"
#include "services/quic/quic_http_response.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace tamrix {

// Carries one REST request as an HTTP-over-QUIC exchange (service "api") and gives back the
// status, headers and body as they came. The REST client builds one per request; the QUIC
// endpoint and connection are shared by all of them, set up under a first-in-first-out lock,
// and a generation counter tells a request that the connection it used was replaced meanwhile.
// Every step goes to the remote log under "QUIC_API_BOOTSTRAP", every request ends with one
// "QUIC_API_SUMMARY".
class QuicApiBridgeService {
public:
  QuicApiBridgeService(QString baseUrl, std::optional<QString> debugSessionId, std::optional<QString> token);

  // `timeout` bounds each connect, stream opening, write, finish and read on its own.
  QCoro::Task<QuicHttpResponse> request(std::optional<Json> body, QString endpoint, QString method,
                                        std::optional<Json> queryParams, std::chrono::milliseconds timeout) const;

  // The last stage the request reached, and whether the request was complete on the wire (its
  // send side finished) when it failed: a request that was not may be sent again elsewhere.
  QString lastStage() const;
  bool requestFullyWritten() const;

  // The error classes the bridge and the REST client act on.
  static bool isDisposedHandleError(const std::exception_ptr& error);
  static bool isGenerationInvalidatingError(const std::exception_ptr& error);
  static bool isConnectionClosedError(const std::exception_ptr& error);
  static bool isPreRequestStage(const QString& stage);
  // The error's text trimmed; "unknown_error" when empty; cut to 240 characters and "...".
  static QString errorSummary(const QString& text);
  static QString errorText(const std::exception_ptr& error);

  // The shared state, for diagnostics and tests.
  static int64_t connectionGeneration();
  static bool hasSharedConnection();
  // The shared connection is there but its close has reached this side (the server ended it, or
  // its endpoint is gone).
  static bool isSharedConnectionClosed();
  // Lets go of the shared endpoint and connection (closing the connection) and raises the
  // generation; the next request connects afresh.
  static void resetSharedState();

private:
  struct Request;
  static QCoro::Task<QuicHttpResponse> _run(std::shared_ptr<Request> r);
  static QCoro::Task<QuicHttpResponse> _requestImpl(std::shared_ptr<Request> r);

  QString _baseUrl;
  std::optional<QString> _debugSessionId;
  std::optional<QString> _token;
  std::shared_ptr<QString> _lastStage = std::make_shared<QString>(QStringLiteral("connect_started"));
};

}  // namespace tamrix
