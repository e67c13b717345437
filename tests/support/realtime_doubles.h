/*
 * Test doubles for the three interfaces realtime code consults, plus a log recorder. Answers come
 * from public fields a test sets beforehand, and reports are appended to string lists the test
 * reads afterwards. The session can also ask for a refresh over HTTP, and it signals a changed
 * token. The recorder hooks both log channels from its construction to its destruction.
 */
#pragma once

#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "services/realtime/realtime_addressing.h"
#include "services/realtime/realtime_routing.h"
#include "services/realtime/realtime_session.h"
#include "support/fake_service.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringList>

#include <optional>

namespace tamrix::testing {

// A session whose token the test sets; its refresh asks the loopback service
// (POST /api/v1/auth/refresh-token) so that refreshes can be counted and delayed there.
class TestSession : public RealtimeSession {
public:
  explicit TestSession(std::optional<QString> token = QStringLiteral("tok-1")) : _token(std::move(token)) {}
  std::optional<QString> sessionToken() const override { return _token; }
  bool isSigningIn() const override { return signingIn; }
  void setToken(std::optional<QString> token) {
    // Stored before the signal, so a slot that reads sessionToken() gets the new value. The signal
    // goes out even when the token is the same.
    _token = std::move(token);
    Q_EMIT changed();
  }
  QCoro::Task<bool> refreshToken() override {
    ++refreshCalls;
    // The call has been counted by now, whatever its outcome. With no URL the preset result comes
    // back without touching the network.
    if (refreshUrl.isEmpty()) co_return refreshResult;
    QNetworkAccessManager http;
    QNetworkRequest request{QUrl(refreshUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = http.post(request, QByteArray("{}"));
    co_await reply;
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    // A preset of false refuses even after a good reply, and a network error refuses whatever the
    // preset. The token is not touched here; a test that wants a new one calls setToken.
    co_return ok&& refreshResult;
  }

  bool signingIn = false;
  bool refreshResult = true;
  QString refreshUrl;
  int refreshCalls = 0;

private:
  std::optional<QString> _token;
};

// Addressing with a preferred realtime host and a fallback host chosen by the test.
class TestAddressing : public RealtimeAddressing {
public:
  QString resolvePreferredRealtimeHost(const QUrl& normalized) const override {
    return preferredHost.isEmpty() ? normalized.host() : preferredHost;
  }
  std::optional<QString> firstRealtimeFallbackHost(const QString& baseUrl) const override {
    (void)baseUrl;
    return fallbackHost;
  }
  bool isHostFallbackAllowed() const override { return fallbackAllowed; }
  quint16 quicPort() const override { return port; }
  void penalizeRealtimeHost(const QString& host) override { penalized.append(host); }
  void clearRealtimePenalty(const QString& host) override { cleared.append(host); }
  void reportResolvedHost(const QString& host, const QString& kind, bool) override {
    resolved.append(kind + ':' + host);
  }

  QString preferredHost;
  std::optional<QString> fallbackHost;
  bool fallbackAllowed = true;
  quint16 port = 4433;
  QStringList penalized, cleared, resolved;
};

// Routing that records what the transports report.
class TestRouting : public RealtimeRouting {
public:
  bool isQuicWantedAndAvailable() const override { return quicWanted; }
  void reportLegacyRuntime(const QString& label, const std::optional<QString>& lastError, bool) override {
    // Label "ws" with error "closed" is kept as "ws | closed", and without an error as "ws".
    legacy.append(label + (lastError ? QStringLiteral(" | ") + *lastError : QString()));
  }
  void reportQuicRuntime(bool active, const std::optional<QString>&) override {
    quic.append(active ? QStringLiteral("active") : QStringLiteral("fallback"));
  }
  bool quicWanted = false;
  QStringList legacy, quic;
};

// Every local line of the leveled loggers and every remote entry made while it lives.
class RealtimeLogCapture {
public:
  RealtimeLogCapture() {
    LeveledLogger::setObserver(
        [this](LeveledLogger::Level, const QString&, const QString& line) { local.append(line); });
    // No context object is given, so the destructor has to cut this connection itself; otherwise
    // the lambda would append to a destroyed capture.
    _connection = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                                   [this](LogLevel, const QString& message) { remote.append(message); });
  }
  ~RealtimeLogCapture() {
    // This sets an empty observer, not the one found at construction, so two captures should not
    // overlap.
    LeveledLogger::setObserver({});
    QObject::disconnect(_connection);
  }
  RealtimeLogCapture(const RealtimeLogCapture&) = delete;
  RealtimeLogCapture& operator=(const RealtimeLogCapture&) = delete;

  // Local lines come first, then remote ones, so the order across the two channels is not kept.
  QStringList all() const { return local + remote; }
  int countLocal(const QString& part) const { return static_cast<int>(local.filter(part).size()); }
  int countRemote(const QString& part) const { return static_cast<int>(remote.filter(part).size()); }

  QStringList local;
  QStringList remote;

private:
  QMetaObject::Connection _connection;
};

}  // namespace tamrix::testing
