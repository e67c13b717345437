#pragma once

#include <QString>
#include <QUrl>

namespace tamrix {

// Where the account's bearer token may go: to one of the service's own hosts (the active
// server's, an enabled managed host, or one of the further addresses treated as the primary host)
// over https, or over plain http only when that host is a loopback address. Every place that puts
// an "Authorization" header on a request asks this rule, also for each redirect hop.
class TokenUrlRule {
public:
  TokenUrlRule() = delete;

  static bool isOwnHost(const QString& host);
  static bool mayCarryToken(const QUrl& url);
  static bool mayCarryToken(const QString& url);
};

}  // namespace tamrix
