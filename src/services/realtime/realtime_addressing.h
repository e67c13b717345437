#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tamrix {

// The server addressing that the realtime transports read: the REST client's current base URL,
// the canonical URL form, the preferred realtime host, realtime host penalties and the fallback
// host chain. The defaults serve a single server at the base URL with no fallback host; the
// process-wide addressing of the REST client replaces them.
class RealtimeAddressing {
public:
  virtual ~RealtimeAddressing() = default;

  virtual QString currentBaseUrl() const { return _baseUrl; }
  void setBaseUrl(const QString& baseUrl) { _baseUrl = baseUrl; }

  // Trimmed, without trailing slashes or a trailing "/api/v1".
  virtual QString normalizePublicBaseUrl(const QString& url) const;
  // The host the realtime channel should use for a normalised base URL.
  virtual QString resolvePreferredRealtimeHost(const QUrl& normalized) const { return normalized.host(); }
  virtual void reportResolvedHost(const QString& host, const QString& kind, bool lockForCall) {
    (void)host, (void)kind, (void)lockForCall;
  }
  virtual void penalizeRealtimeHost(const QString& host) { (void)host; }
  virtual void clearRealtimePenalty(const QString& host) { (void)host; }
  // The first fallback host for realtime use after the host of `baseUrl`.
  virtual std::optional<QString> firstRealtimeFallbackHost(const QString& baseUrl) const {
    (void)baseUrl;
    return std::nullopt;
  }
  virtual bool isHostFallbackAllowed() const { return true; }
  virtual bool isCallRoutingSessionActive() const { return false; }

  // The UDP port of the QUIC gateway.
  virtual quint16 quicPort() const { return 4433; }
  // The DNS candidates (address texts) of a host, best first; the host itself by default.
  virtual QCoro::Task<QStringList> resolveCandidates(QString host) { co_return QStringList{host}; }
  // A network path changed: forget latencies and DNS answers, choose the server again.
  virtual void onNetworkPathChanged() {}

private:
  QString _baseUrl;
};

}  // namespace tamrix
