/*
 * Builds the JSON list of ICE servers for a call. The chat's TURN credentials are fetched, their
 * URLs are reduced to host and port texts, these are probed together through `_probe`, and the
 * reachable ones become URLs again, fastest first; the fallback STUN hosts and the relay follow.
 * The last set of probe results is shared between resolutions through three cache fields, which
 * are set and cleared together. The resolver can be destroyed while a coroutine waits, so members
 * are touched after a wait only once a QPointer has shown that it still exists.
 */
#include "calls/webrtc_session/call_ice_server_resolver.h"

#include "calls/webrtc/turn_credentials_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/server_latency_probe.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>

namespace tamrix {

namespace {

// Must equal the default of `TurnServerLatency::latencyMs`, which stands for an unreachable server
// too.
constexpr int kUnreachable = 9999;

QString serverResolverErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// The arguments are taken by value and so live in the coroutine's frame, and the shared vector
// outlives a caller that goes away. Each probe appends on finishing, which gives the results their
// finishing order.
QCoro::Task<void> probeInto(CallIceServerResolver::Probe probe, QString server,
                            std::shared_ptr<std::vector<TurnServerLatency>> results) {
  // "a.example:443" gives port 443; "a.example" and "a.example:x" both give 3478.
  const QStringList parts = server.split(QLatin1Char(':'));
  const QString host = parts.value(0);
  bool ok = false;
  const int port = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
  int latency = kUnreachable;
  try {
    // The range is tested before the cast, as 70000 cut to 16 bits would become port 4464.
    auto measured = probe(host, quint16(ok && port > 0 && port < 65536 ? port : 3478),
                          CallIceServerResolver::kProbeTimeout);
    latency = co_await measured;
  } catch (...) {
    // A probe that throws counts as unreachable and does not end the round for the other servers.
    latency = kUnreachable;
  }
  results->push_back(TurnServerLatency{server, latency});
}

QString latencyLine(const TurnServerLatency& r) {
  if (r.latencyMs > kUnreachable - 1) return QStringLiteral("   %1: ❌ недоступен").arg(r.server);
  return QStringLiteral("   %1: %2ms").arg(r.server).arg(r.latencyMs);
}

}  // namespace

// `turn` and `clock` are held by reference and must outlive the resolver. `log` is called without
// a test and must hold a function; `fallbacks` may be empty.
CallIceServerResolver::CallIceServerResolver(TurnCredentialsService& turn, Clock& clock,
                                             std::function<void(const QString&)> log,
                                             std::function<Fallbacks()> fallbacks, QObject* parent)
    : QObject(parent),
      _turn(turn),
      _clock(clock),
      _log(std::move(log)),
      _fallbacks(std::move(fallbacks)),
      _probe([](QString host, quint16 port, std::chrono::milliseconds timeout) {
        return ServerLatencyProbe::measure(std::move(host), port, timeout);
      }) {}

QStringList CallIceServerResolver::buildFallbackRelayUrls(const QString& relay) {
  return {QStringLiteral("turn:%1:443?transport=udp").arg(relay), QStringLiteral("turn:%1:80?transport=udp").arg(relay),
          QStringLiteral("turns:%1:443?transport=tcp").arg(relay), QStringLiteral("turn:%1:443?transport=tcp").arg(relay),
          QStringLiteral("turn:%1:80?transport=tcp").arg(relay),  QStringLiteral("turns:%1:443").arg(relay)};
}

QStringList CallIceServerResolver::turnServersOf(const QStringList& urls) {
  QStringList servers;
  for (QString url : urls) {
    // "turns:" does not contain "turn:", so the two removals cannot disturb each other.
    // "turn:a:443?transport=udp" and "turns:a:443" both end as "a:443", which is then probed once.
    if (const int at = url.indexOf(QLatin1String("turn:")); at >= 0) url.remove(at, 5);
    if (const int at = url.indexOf(QLatin1String("turns:")); at >= 0) url.remove(at, 6);
    if (const int q = url.indexOf(QLatin1Char('?')); q >= 0) url.truncate(q);
    if (!servers.contains(url)) servers.append(url);
  }
  return servers;
}

// UDP URLs of the whole list come before the first TCP one. For a:443 and b:80 the result is
// turn:a:443 udp, turn:b:80 udp, turns:a:443 tcp, turn:a:443 tcp, turns:a:443, turn:b:80 tcp.
QStringList CallIceServerResolver::ownTurnUrls(const std::vector<TurnServerLatency>& sortedReachable) {
  QStringList urls;
  const auto add = [&urls](const QString& url) {
    if (!urls.contains(url)) urls.append(url);
  };
  for (const TurnServerLatency& r : sortedReachable) add(QStringLiteral("turn:%1?transport=udp").arg(r.server));
  for (const TurnServerLatency& r : sortedReachable) {
    // The scheme of the original URL is lost in `turnServersOf`, so the port text alone decides
    // whether TLS URLs are offered.
    const bool tls = r.server.endsWith(QLatin1String(":443"));
    if (tls) add(QStringLiteral("turns:%1?transport=tcp").arg(r.server));
    add(QStringLiteral("turn:%1?transport=tcp").arg(r.server));
    if (tls) add(QStringLiteral("turns:%1").arg(r.server));
  }
  return urls;
}

void CallIceServerResolver::clearLatencyCache() {
  _cache.reset();
  _cacheKey.reset();
  _cacheAtMs.reset();
}

QCoro::Task<std::vector<TurnServerLatency>> CallIceServerResolver::testTurnServersLatency(QStringList servers) {
  auto results = std::make_shared<std::vector<TurnServerLatency>>();
  std::vector<QCoro::Task<void>> probes;
  probes.reserve(servers.size());
  // A QCoro task starts running when it is created, so this loop starts the probes and the next
  // one only collects them. Three silent servers cost about 2 s, not 6.
  for (const QString& server : servers) probes.push_back(probeInto(_probe, server, results));
  for (auto& probe : probes) co_await probe;
  std::vector<TurnServerLatency> finished = *results;
  co_return finished;
}

QCoro::Task<std::vector<TurnServerLatency>> CallIceServerResolver::_latencies(QStringList servers) {
  QPointer<CallIceServerResolver> self(this);
  // Sorting makes the key independent of the order of the servers: "b:443", "a:443" and the
  // reverse both give "a:443|b:443". There is room for one set; another set replaces it.
  QStringList sorted = servers;
  sorted.sort();
  const QString key = sorted.join(QLatin1Char('|'));
  // Read before the probes run, so the lifetime counts from their start. A result is reused at an
  // age of 299999 ms and measured again at 300000 ms. Unreachable results are cached like the
  // others.
  const int64_t now = _clock.monotonicMs();
  if (_cache && _cacheKey == key && _cacheAtMs &&
      now - *_cacheAtMs < std::chrono::duration_cast<std::chrono::milliseconds>(kCacheLifetime).count()) {
    _log(QStringLiteral("🧠 TURN latency cache hit: %1 server(s)").arg(_cache->size()));
    std::vector<TurnServerLatency> copy = *_cache;
    co_return copy;
  }
  _log(QStringLiteral("🔍 Тестируем %1 TURN сервер(ов) (timeout=2000ms)...").arg(servers.size()));
  auto probing = testTurnServersLatency(servers);
  std::vector<TurnServerLatency> measured = co_await probing;
  if (self) {
    _cache = measured;
    _cacheKey = key;
    _cacheAtMs = now;
  }
  co_return measured;
}

QCoro::Task<Json> CallIceServerResolver::resolveIceServers(std::optional<int64_t> chatId) {
  QPointer<CallIceServerResolver> self(this);
  const std::function<void(const QString&)> log = _log;
  Json servers = Json::array();
  try {
    auto fetch = _turn.getCredentials(chatId ? std::optional<qint64>(*chatId) : std::nullopt);
    const TurnCredentialsBundle bundle = co_await fetch;
    // Nothing has been added yet, so a resolver that is gone yields an empty array.
    if (!self) co_return servers;
    if (bundle.usable()) {
      const QStringList turnServers = turnServersOf(bundle.urls);
      auto measuring = _latencies(turnServers);
      std::vector<TurnServerLatency> results = co_await measuring;
      if (!self) co_return servers;
      // Equal times keep the order in which their probes finished; unreachable servers sort last.
      std::stable_sort(results.begin(), results.end(),
                       [](const TurnServerLatency& a, const TurnServerLatency& b) { return a.latencyMs < b.latencyMs; });
      std::vector<TurnServerLatency> reachable;
      for (const TurnServerLatency& r : results) {
        _log(latencyLine(r));
        if (r.latencyMs < kUnreachable) reachable.push_back(r);
      }
      const QStringList urls = ownTurnUrls(reachable);
      if (urls.isEmpty()) {
        _log(QStringLiteral("⚠️ Все TURN серверы недоступны!"));
      } else {
        Json list = Json::array();
        for (const QString& url : urls) list.push_back(toStd(url));
        // One entry carries the whole URL list, since the URLs share one user name and credential.
        servers.push_back(
            Json{{"urls", list}, {"username", toStd(bundle.username)}, {"credential", toStd(bundle.credential)}});
        _log(QStringLiteral("🔐 TURN (Best: %1 %2ms): %3 URL")
                 .arg(reachable.front().server)
                 .arg(reachable.front().latencyMs)
                 .arg(urls.size()));
      }
    }
  } catch (...) {
    // Reached by a failed fetch as well as by a failure while measuring; the fallbacks below are
    // added either way.
    if (!self) co_return servers;
    log(QStringLiteral("⚠️ Не удалось получить TURN креды: ") +
        serverResolverErrorText(std::current_exception()));
  }
  Fallbacks fallback;
  // Asked for at each resolution, so changed values count from the next call on.
  if (_fallbacks) fallback = _fallbacks();
  if (!fallback.stunHost1.trimmed().isEmpty())
    servers.push_back(Json{{"urls", toStd(QStringLiteral("stun:%1:19302").arg(fallback.stunHost1.trimmed()))}});
  if (!fallback.stunHost2.trimmed().isEmpty())
    servers.push_back(Json{{"urls", toStd(QStringLiteral("stun:%1:3478").arg(fallback.stunHost2.trimmed()))}});
  // A relay without its own credentials is of no use: none is built in.
  if (!fallback.relayHost.trimmed().isEmpty() && !fallback.relayUsername.isEmpty() &&
      !fallback.relayCredential.isEmpty()) {
    // Only the host is trimmed; the user name and credential go out as given.
    Json list = Json::array();
    for (const QString& url : buildFallbackRelayUrls(fallback.relayHost.trimmed())) list.push_back(toStd(url));
    servers.push_back(Json{{"urls", list},
                           {"username", toStd(fallback.relayUsername)},
                           {"credential", toStd(fallback.relayCredential)}});
    _log(QStringLiteral("🌐 Fallback TURN relay добавлен: ") + fallback.relayHost.trimmed());
  }
  // Counts entries, not URLs: at most four, the own one, two STUN servers and the relay.
  _log(QStringLiteral("🧊 ICE серверов сконфигурировано: %1").arg(servers.size()));
  co_return servers;
}

}  // namespace tamrix
