/*
 * Finds an address for a host name by trying sources in a fixed order: a literal address, a fresh
 * cache entry, the resolver, an older cache entry and last the built-in table. `resolve` walks
 * that chain and gives one address; `resolveCandidates` builds on it and appends the built-in ones
 * as further choices. Both rely on the per-host cache, which `resolve` alone fills. Nothing here
 * takes a lock, so calls on one instance belong on one thread.
 */
#include "services/network/dns_resolver_cache.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger_service.h"

#include <QCoroSignal>
#include <QHostInfo>
#include <QObject>

#include <memory>

namespace tamrix {
namespace {

const QString kTag = QStringLiteral("[DnsResolverCache] ");

// Carries the answer of an asynchronous `QHostInfo` lookup to the awaiting coroutine.
class LookupRelay : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
Q_SIGNALS:
  void finished(const QHostInfo& info);
};

QString errorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

DnsResolverCache& DnsResolverCache::instance() {
  static DnsResolverCache cache;
  return cache;
}

DnsResolverCache::DnsResolverCache(Resolver resolver, Clock* clock) : _clock(clock) {
  setResolver(std::move(resolver));
}

// An empty function is replaced by the system lookup, so `_resolver` can be called without a
// check.
void DnsResolverCache::setResolver(Resolver resolver) {
  _resolver = resolver ? std::move(resolver) : Resolver(&DnsResolverCache::systemLookup);
}

int64_t DnsResolverCache::_nowMs() const { return (_clock ? *_clock : Clock::system()).nowMs(); }

// Order matters: `resolve` falls back to the first address alone, and `resolveCandidates` appends
// the list as it stands.
QStringList DnsResolverCache::builtInAddresses(const QString& host) {
  const ServerHostSettings& hosts = ApiConfig::hosts();
  if (host == hosts.primaryHost) {
    return {hosts.ipFallbackHost, hosts.furtherAddresses[0], hosts.furtherAddresses[1], hosts.furtherAddresses[2]};
  }
  if (host == hosts.secondaryHost) return {hosts.furtherAddresses[2], hosts.furtherAddresses[1]};
  return {};
}

QCoro::Task<QList<QHostAddress>> DnsResolverCache::systemLookup(QString host) {
  auto relay = std::make_unique<LookupRelay>();
  // The relay is also the lookup's context object: if the coroutine is destroyed early, Qt drops
  // the answer and the raw pointer in the lambda is not used.
  QHostInfo::lookupHost(host, relay.get(),
                        [relay = relay.get()](const QHostInfo& info) { Q_EMIT relay->finished(info); });
  auto finished = qCoro(relay.get(), &LookupRelay::finished);
  const QHostInfo info = co_await finished;
  if (info.error() != QHostInfo::NoError) {
    throw AppException(QStringLiteral("SocketException: Failed host lookup: '%1' (%2)").arg(host, info.errorString()));
  }
  co_return info.addresses();
}

QCoro::Task<QString> DnsResolverCache::resolve(QString host) {
  QHostAddress literal;
  if (literal.setAddress(host)) co_return literal.toString();

  // An entry 119,999 ms old is returned here; at 120,000 ms the name is looked up again, and the
  // old entry still covers a failed lookup until it is 600,000 ms old.
  if (auto it = _cache.constFind(host); it != _cache.constEnd() && _nowMs() - it->resolvedAtMs < kFreshMs) {
    const QString cached = it->address;
    co_return cached;
  }

  std::exception_ptr failure;
  try {
    const QList<QHostAddress> answer = co_await _resolver(host);
    if (answer.isEmpty()) throw AppException(QStringLiteral("DNS lookup returned empty result for ") + host);
    QString chosen;
    for (const QHostAddress& address : answer) {
      if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        chosen = address.toString();
        break;
      }
    }
    if (chosen.isEmpty()) chosen = answer.first().toString();
    _cache.insert(host, Entry{chosen, _nowMs()});
    co_return chosen;
  } catch (...) {
    failure = std::current_exception();
  }

  // The entry keeps its old time, so the next call tries the resolver again.
  if (auto it = _cache.constFind(host); it != _cache.constEnd() && _nowMs() - it->resolvedAtMs < kUsableMs) {
    LoggerService::instance().info(kTag + QStringLiteral("DNS failed for ") + host +
                                   QStringLiteral(", using stale cache: ") + it->address);
    const QString cached = it->address;
    co_return cached;
  }
  const QStringList builtIn = builtInAddresses(host);
  if (!builtIn.isEmpty()) {
    const QString address = builtIn.first();
    LoggerService::instance().warning(kTag + QStringLiteral("DNS failed for ") + host +
                                      QStringLiteral(", using hardcoded fallback: ") + address);
    // Stored with the present time, the built-in address counts as fresh: for the next 120 s the
    // resolver is not asked.
    _cache.insert(host, Entry{address, _nowMs()});
    co_return address;
  }
  std::rethrow_exception(failure);
}

QCoro::Task<QStringList> DnsResolverCache::resolveCandidates(QString host) {
  QHostAddress literal;
  if (literal.setAddress(host)) co_return QStringList{literal.toString()};

  QStringList candidates;
  std::exception_ptr failure;
  try {
    const QString resolved = co_await resolve(host);
    if (!resolved.isEmpty()) candidates.append(resolved);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    LoggerService::instance().warning(kTag + QStringLiteral("DNS candidate resolve failed for ") + host +
                                      QStringLiteral(": ") + errorText(failure));
  }
  for (const QString& address : builtInAddresses(host)) {
    if (!address.isEmpty() && !candidates.contains(address)) candidates.append(address);
  }
  if (!candidates.isEmpty()) co_return candidates;
  // Reached when the first attempt failed and the host has no built-in address. That error was
  // only logged; an error from this second attempt reaches the caller.
  const QString last = co_await resolve(host);
  co_return QStringList{last};
}

}  // namespace tamrix

#include "dns_resolver_cache.moc"
