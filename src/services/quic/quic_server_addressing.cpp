/*
 * Answers the addressing questions of the QUIC clients from one process-wide set of hooks, and
 * falls back to ApiConfig and the DNS resolver cache for a hook that is empty. The port has no
 * such fallback; it is read straight from the hooks. Installing replaces the whole set, so hooks
 * left empty in the new one return to the defaults.
 */
#include "services/quic/quic_server_addressing.h"

#include "config/api_config.h"
#include "services/network/dns_resolver_cache.h"

namespace tamrix {
namespace {

QuicServerAddressing::Hooks& hooksRef() {
  static QuicServerAddressing::Hooks hooks;
  return hooks;
}

}  // namespace

void QuicServerAddressing::install(Hooks hooks) { hooksRef() = std::move(hooks); }

void QuicServerAddressing::reset() { hooksRef() = Hooks{}; }

QStringList QuicServerAddressing::fallbackHosts(const QString& baseUrl) {
  const auto& h = hooksRef();
  return h.fallbackHosts ? h.fallbackHosts(baseUrl) : ApiConfig::buildDnsFallbackChainForBaseUrl(baseUrl);
}

QCoro::Task<QString> QuicServerAddressing::resolve(QString host) {
  const auto& h = hooksRef();
  auto task = h.resolve ? h.resolve(host) : DnsResolverCache::instance().resolve(host);
  const QString address = co_await task;
  co_return address;
}

void QuicServerAddressing::reportResolvedHost(const QString& host, const QString& service) {
  const auto& h = hooksRef();
  if (h.reportResolvedHost)
    h.reportResolvedHost(host, service);
  else
    ApiConfig::reportResolvedHost(host, service);
}

quint16 QuicServerAddressing::port() { return hooksRef().port; }

QStringList QuicServerAddressing::candidates(const QString& host, const QString& baseUrl) {
  QStringList out{host};
  for (const QString& h : fallbackHosts(baseUrl)) {
    // Keeps the first occurrence: host "a" with fallbacks "b", "a", "b" gives "a", "b".
    if (!out.contains(h)) out << h;
  }
  return out;
}

}  // namespace tamrix
