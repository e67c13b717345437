/*
 * Serves the addressing questions of the QUIC clients from process-wide hooks, with the system's
 * own name lookup as the default for resolving. Without hooks there are no fallback hosts and a
 * report of the serving host goes nowhere. Candidates are built from the given host and whatever
 * fallbackHosts returns.
 */
#include "services/quic_server_addressing.h"

#include "platform/quic/quic_exception.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QtConcurrent/QtConcurrent>

namespace tamrix {
namespace {

QuicServerAddressing::Hooks& hooksRef() {
  static QuicServerAddressing::Hooks hooks;
  return hooks;
}

QCoro::Task<QString> systemResolve(QString host) {
  const QHostAddress literal(host);
  if (!literal.isNull() && literal.protocol() == QAbstractSocket::IPv4Protocol) co_return literal.toString();
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) co_return QStringLiteral("127.0.0.1");
  // QHostInfo::fromName blocks, so it runs on a pool thread while the coroutine waits.
  auto lookup = QtConcurrent::run([host] { return QHostInfo::fromName(host); });
  const QHostInfo info = co_await lookup;
  // Takes the first IPv4 address and skips IPv6 ones; a host with IPv6 addresses alone ends in the
  // exception below.
  for (const QHostAddress& a : info.addresses()) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol) co_return a.toString();
  }
  throw QuicIoException(QStringLiteral("DNS lookup found no IPv4 address for %1").arg(host));
}

}  // namespace

void QuicServerAddressing::install(Hooks hooks) { hooksRef() = std::move(hooks); }

void QuicServerAddressing::reset() { hooksRef() = Hooks{}; }

QStringList QuicServerAddressing::fallbackHosts(const QString& baseUrl) {
  const auto& h = hooksRef();
  return h.fallbackHosts ? h.fallbackHosts(baseUrl) : QStringList{};
}

QCoro::Task<QString> QuicServerAddressing::resolve(QString host) {
  const auto& h = hooksRef();
  auto task = h.resolve ? h.resolve(host) : systemResolve(host);
  const QString address = co_await task;
  co_return address;
}

void QuicServerAddressing::reportResolvedHost(const QString& host, const QString& service) {
  const auto& h = hooksRef();
  if (h.reportResolvedHost) h.reportResolvedHost(host, service);
}

quint16 QuicServerAddressing::port() { return hooksRef().port; }

QStringList QuicServerAddressing::candidates(const QString& host, const QString& baseUrl) {
  QStringList out{host};
  for (const QString& h : fallbackHosts(baseUrl)) {
    if (!out.contains(h)) out << h;
  }
  return out;
}

}  // namespace tamrix
