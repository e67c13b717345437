#pragma once

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tamrix {

class Clock;

// Turns a host name into an address for the transports that connect to addresses (QUIC). The
// last answer per host is kept: fresh for 120 s (no new lookup), usable for 600 s (a failing
// lookup falls back to it), and as a last resort the built-in addresses of the managed hosts
// answer, so a broken resolver does not cut the client off from its own servers.
class DnsResolverCache {
public:
  static constexpr int64_t kFreshMs = 120'000;
  static constexpr int64_t kUsableMs = 600'000;

  // The platform lookup: every address of the name; throws on failure.
  using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

  static DnsResolverCache& instance();

  // A cache over `resolver` (the system resolver when empty), with its own clock.
  explicit DnsResolverCache(Resolver resolver = {}, Clock* clock = nullptr);

  QCoro::Task<QString> resolve(QString host);
  QCoro::Task<QStringList> resolveCandidates(QString host);
  void invalidateAll() { _cache.clear(); }

  // The built-in addresses of a host, in order; empty for hosts outside the table.
  static QStringList builtInAddresses(const QString& host);
  // The system resolver (`QHostInfo`).
  static QCoro::Task<QList<QHostAddress>> systemLookup(QString host);

  // For the process-wide instance: tests swap its resolver and clock.
  void setResolver(Resolver resolver);
  void setClock(Clock* clock) { _clock = clock; }
  bool hasEntry(const QString& host) const { return _cache.contains(host); }

private:
  struct Entry {
    QString address;
    int64_t resolvedAtMs;
  };
  int64_t _nowMs() const;

  Resolver _resolver;
  Clock* _clock;
  QHash<QString, Entry> _cache;
};

}  // namespace tamrix
