#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class TurnCredentialsService;

// One probe of a TURN server: its host and port text and the connect time (9999: unreachable).
struct TurnServerLatency {
  QString server;
  int latencyMs = 9999;
  bool operator==(const TurnServerLatency&) const = default;
};

// The ICE servers of a call: the chat's TURN servers as the server hands them out, reduced to
// those that take a TCP connect within 2 s and ordered by that time (measured once per set of
// servers for 300 s), then the deployment's fallback STUN servers and relay. The fallbacks are
// deployment values with no shipped value: one left empty is left out of the list, and the
// relay also needs its user name and credential.
class CallIceServerResolver : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kProbeTimeout{2000};
  static constexpr std::chrono::seconds kCacheLifetime{300};

  struct Fallbacks {
    QString stunHost1;  // "stun:<host>:19302"
    QString stunHost2;  // "stun:<host>:3478"
    QString relayHost;
    QString relayUsername;
    QString relayCredential;
  };
  // Connects to host and port within the time-out: whole milliseconds, 9999 when unreachable.
  using Probe = std::function<QCoro::Task<int>(QString host, quint16 port, std::chrono::milliseconds timeout)>;

  CallIceServerResolver(TurnCredentialsService& turn, Clock& clock, std::function<void(const QString&)> log,
                        std::function<Fallbacks()> fallbacks, QObject* parent = nullptr);

  // Never raises: a failure of the TURN part is logged and the fallbacks still come.
  QCoro::Task<Json> resolveIceServers(std::optional<int64_t> chatId);
  // One probe per server, all at once; results in the order the probes finished.
  QCoro::Task<std::vector<TurnServerLatency>> testTurnServersLatency(QStringList servers);
  static QStringList buildFallbackRelayUrls(const QString& relay);
  // The host and port texts of TURN URLs, each once, in first-seen order.
  static QStringList turnServersOf(const QStringList& urls);
  // The URLs of the own entry for the reachable servers, fastest first.
  static QStringList ownTurnUrls(const std::vector<TurnServerLatency>& sortedReachable);
  // A network change: the next resolution probes again.
  void clearLatencyCache();
  void setProbe(Probe probe) { _probe = std::move(probe); }

private:
  QCoro::Task<std::vector<TurnServerLatency>> _latencies(QStringList servers);

  TurnCredentialsService& _turn;
  Clock& _clock;
  std::function<void(const QString&)> _log;
  std::function<Fallbacks()> _fallbacks;
  Probe _probe;
  std::optional<std::vector<TurnServerLatency>> _cache;
  std::optional<QString> _cacheKey;
  std::optional<int64_t> _cacheAtMs;
};

}  // namespace tamrix
