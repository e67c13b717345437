/*
 * Decides by host first and scheme second whether a URL may carry the token; an invalid URL or an
 * empty host is refused. The text overload parses strictly and hands over to the QUrl one, so both
 * give the same verdict.
 */
#include "services/urls/token_url_rule.h"

#include "config/api_config.h"

namespace tamrix {

bool TokenUrlRule::isOwnHost(const QString& host) {
  const QString h = host.trimmed().toLower();
  if (h.isEmpty()) return false;
  // Hosts are compared whole, so a subdomain of an own host does not match unless it is listed
  // itself.
  if (h == ApiConfig::hostOf(ApiConfig::publicBaseUrl())) return true;
  for (const QString& enabled : ApiConfig::enabledRoutingHosts()) {
    if (enabled.toLower() == h) return true;
  }
  for (const QString& address : ApiConfig::hosts().furtherAddresses) {
    if (address.toLower() == h) return true;
  }
  return false;
}

bool TokenUrlRule::mayCarryToken(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString host = url.host().toLower();
  if (!isOwnHost(host)) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  // Plain http never leaves the machine: a token must not cross a network in the clear.
  return scheme == QLatin1String("http") && ApiConfig::isLoopbackHost(host);
}

bool TokenUrlRule::mayCarryToken(const QString& url) { return mayCarryToken(QUrl(url.trimmed(), QUrl::StrictMode)); }

}  // namespace tamrix
