#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// What the event stream needs of the server addressing (the active base URL, its canonical forms,
// the host fallback chain, realtime host preference and penalties, the call routing session) and
// of the per-service transport record. The addressing subsystem provides the real one; until it is
// wired, `StaticSseServerRouting` serves one fixed server.
class SseServerRouting {
public:
  virtual ~SseServerRouting() = default;

  // The active REST base URL, "/api/v1" included.
  virtual QString baseUrl() const = 0;
  virtual QString normalizePublicBaseUrl(const QString& url) const = 0;
  virtual QString normalizeTlsSafeBaseUrl(const QString& url) const = 0;
  virtual QStringList buildDnsFallbackChainForBaseUrl(const QString& baseUrl) const = 0;
  virtual QString resolvePreferredRealtimeHost(const QString& baseUrl) const = 0;
  virtual void reportResolvedHost(const QString& host, const QString& channel, bool lockForCall) = 0;
  virtual void clearRealtimePenalty(const QString& host) = 0;
  virtual void penalizeRealtimeHost(const QString& host) = 0;
  // Whether the routing mode lets a channel move to another host.
  virtual bool hostFallbackAllowed() const = 0;
  // Whether a call holds the call routing session (its traffic stays on the owner host).
  virtual bool callRoutingSessionActive() const = 0;
  // The status of the realtime channel as the legacy transport observed it.
  virtual void reportObservedRealtimeLegacyRuntime(const QString& label, const std::optional<QString>& lastError,
                                                   bool clearLastError) = 0;
};

// One fixed server, no fallback hosts, nothing recorded.
class StaticSseServerRouting : public SseServerRouting {
public:
  explicit StaticSseServerRouting(QString publicBaseUrl) : _publicBaseUrl(std::move(publicBaseUrl)) {}

  QString baseUrl() const override { return normalizePublicBaseUrl(_publicBaseUrl) + QStringLiteral("/api/v1"); }
  QString normalizePublicBaseUrl(const QString& url) const override {
    QString text = url.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
  }
  QString normalizeTlsSafeBaseUrl(const QString& url) const override { return normalizePublicBaseUrl(url); }
  QStringList buildDnsFallbackChainForBaseUrl(const QString&) const override { return {}; }
  QString resolvePreferredRealtimeHost(const QString&) const override { return {}; }
  void reportResolvedHost(const QString&, const QString&, bool) override {}
  void clearRealtimePenalty(const QString&) override {}
  void penalizeRealtimeHost(const QString&) override {}
  bool hostFallbackAllowed() const override { return false; }
  bool callRoutingSessionActive() const override { return false; }
  void reportObservedRealtimeLegacyRuntime(const QString&, const std::optional<QString>&, bool) override {}

private:
  QString _publicBaseUrl;
};

}  // namespace tamrix
