#pragma once

#include "core/json.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_stream.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tamrix::testing {

class FakeService;
class FakeQuicService;

// The realtime endpoint of the loopback service on both transports: WebSocket clients at
// `/ws?token=` on the fake service's port, and QUIC streams whose auth line names the
// "realtime_chat" service on the attached QUIC listener. It can welcome clients, answer their
// pings, push events, drop every connection, stay silent (no welcome, no pongs) and reject the
// token with an `auth_failed` line.
class FakeRealtimeEndpoint : public QObject {
  Q_OBJECT
public:
  explicit FakeRealtimeEndpoint(FakeService& http, QObject* parent = nullptr);

  // Serves the realtime streams of this QUIC listener too.
  void attachQuic(FakeQuicService& quic);

  // Only this token is accepted when set; any other gets `auth_failed` with `rejectReason`.
  void setAcceptedToken(const std::optional<QString>& token) { _acceptedToken = token; }
  void setRejectReason(const QString& reason) { _rejectReason = reason; }
  // Silent: no welcome frame and no pongs.
  void setSilent(bool silent) { _silent = silent; }

  // Sends {"type":…,"data":…} (data left out when null) to every open realtime client.
  void push(const QString& type, const Json& data = Json::object());
  // Tells the endpoint which account a token belongs to (none: unknown); each client's account is
  // learnt when it connects, so pushes can be addressed to accounts.
  using AccountOfToken = std::function<std::optional<QString>(const QString& token)>;
  void setAccountOfToken(AccountOfToken resolver) { _accountOfToken = std::move(resolver); }
  // Sends the event to the open clients signed in as one of `accounts`.
  void pushToAccounts(const std::set<QString>& accounts, const QString& type, const Json& data);
  // The same frame, only to the WebSocket clients whose token `accepts`.
  void pushWhere(const std::function<bool(const QString& token)>& accepts, const QString& type,
                 const Json& data = Json::object());
  // When on, an account whose first WebSocket connection opens, or whose last one closes, is
  // announced to the other connected accounts as `presence_updated` {"slot_id", "is_online"}.
  void setAnnouncesPresence(bool on) { _announcesPresence = on; }
  // Sends a text frame as it is (WebSocket clients).
  void pushRaw(const QString& frame);
  // Writes bytes as they are on every QUIC realtime stream (lines split anywhere).
  void pushBytes(const QByteArray& bytes);
  // Aborts every open realtime connection (the server goes away).
  void dropAll();
  // Closes every open realtime connection with a close frame.
  void closeAll();

  int connectionCount() const { return static_cast<int>(_urls.size()); }
  QList<QUrl> connectionUrls() const { return _urls; }
  int openConnections() const;
  // Whether the account has a WebSocket client connected now: what the member and contact rows
  // report as `is_online`, as the presence pushes do.
  bool isOnline(const QString& account) const { return _openConnectionsOf(account, nullptr) > 0; }
  int pingsReceived() const { return _pings; }
  // The token query value of the n-th WebSocket connection.
  QString tokenOf(int index) const;

  // QUIC realtime streams: their auth lines, in arrival order.
  int quicStreamCount() const { return static_cast<int>(_quicAuth.size()); }
  const std::vector<Json>& quicAuthLines() const { return _quicAuth; }
  int quicPings() const { return _quicPings; }

Q_SIGNALS:
  void clientConnected(int index);
  // A WebSocket connection of a known account was accepted, or went away.
  void accountConnected(const QString& account);
  void accountLeft(const QString& account);
  void pingReceived();
  void quicStreamOpened(int index);

private:
  struct QuicClient {
    QuicConnectionHandle connection;
    QuicStream stream;
    std::optional<QString> account;
  };
  std::optional<QString> _accountOf(const QString& token) const;
  static QCoro::Task<void> _serveQuic(QPointer<FakeRealtimeEndpoint> self, QuicConnectionHandle connection,
                                      QuicStream stream, QByteArray rest);
  void _writeQuic(const QuicStream& stream, const QByteArray& bytes, const std::optional<QString>& account = {});
  // Sends and records a text frame to the WebSocket client at `index` of `_clients`.
  void _send(size_t index, const QString& text);

  FakeService& _http;

  std::vector<QPointer<QWebSocket>> _clients;
  std::vector<std::optional<QString>> _clientAccounts;  // parallel to _clients
  bool _announcesPresence = false;
  // Open WebSocket connections of `account`, leaving out `except`.
  int _openConnectionsOf(const QString& account, const QWebSocket* except) const;
  void _announcePresence(const QString& account, bool online);
  AccountOfToken _accountOfToken;
  QList<QUrl> _urls;
  std::vector<QuicClient> _quicClients;
  std::vector<Json> _quicAuth;
  std::optional<QString> _acceptedToken;
  QString _rejectReason = QStringLiteral("expired");
  bool _silent = false;
  int _pings = 0;
  int _quicPings = 0;
};

}  // namespace tamrix::testing
