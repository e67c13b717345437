#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace tamrix {

// What the QUIC clients need of server addressing: the further candidate hosts for a base URL
// (`ApiConfig`), the IPv4 address of a host (`DnsResolverCache`), where to report the host that
// served (`ApiConfig`), and the gateway's UDP port (4433). Each can be replaced, as tests do to
// reach a loopback listener on a port of its own.
class QuicServerAddressing {
public:
  struct Hooks {
    std::function<QStringList(const QString& baseUrl)> fallbackHosts;
    std::function<QCoro::Task<QString>(QString host)> resolve;
    std::function<void(const QString& host, const QString& service)> reportResolvedHost;
    quint16 port = 4433;
  };

  static void install(Hooks hooks);
  static void reset();

  static QStringList fallbackHosts(const QString& baseUrl);
  // The IPv4 address text of `host`; throws `QuicIoException` when it has none.
  static QCoro::Task<QString> resolve(QString host);
  static void reportResolvedHost(const QString& host, const QString& service);
  static quint16 port();
  // `host` first, then the fallback hosts of `baseUrl`, each once.
  static QStringList candidates(const QString& host, const QString& baseUrl);
};

}  // namespace tamrix
