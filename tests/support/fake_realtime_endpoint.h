#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <optional>
#include <vector>

namespace tamrix::testing {

class FakeService;

// The realtime endpoint of the loopback service: WebSocket clients at `/ws?token=` on the fake
// service's port. It can welcome them, answer their pings, push events, drop every connection,
// stay silent (no welcome, no pongs) and reject the token with an `auth_failed` frame.
class FakeRealtimeEndpoint : public QObject {
  Q_OBJECT
public:
  explicit FakeRealtimeEndpoint(FakeService& http, QObject* parent = nullptr);

  // Only this token is accepted when set; any other gets `auth_failed` with `rejectReason`.
  void setAcceptedToken(const std::optional<QString>& token) { _acceptedToken = token; }
  void setRejectReason(const QString& reason) { _rejectReason = reason; }
  // Silent: no welcome frame and no pongs.
  void setSilent(bool silent) { _silent = silent; }

  // Sends {"type":…,"data":…} (data left out when null) to every open realtime client.
  void push(const QString& type, const Json& data = Json::object());
  // Sends a text frame as it is.
  void pushRaw(const QString& frame);
  // Aborts every open realtime connection (the server goes away).
  void dropAll();
  // Closes every open realtime connection with a close frame.
  void closeAll();

  int connectionCount() const { return static_cast<int>(_urls.size()); }
  QList<QUrl> connectionUrls() const { return _urls; }
  int openConnections() const;
  int pingsReceived() const { return _pings; }
  // The token query value of the n-th connection.
  QString tokenOf(int index) const;

Q_SIGNALS:
  void clientConnected(int index);
  void pingReceived();

private:
  std::vector<QPointer<QWebSocket>> _clients;
  QList<QUrl> _urls;
  std::optional<QString> _acceptedToken;
  QString _rejectReason = QStringLiteral("expired");
  bool _silent = false;
  int _pings = 0;
};

}  // namespace tamrix::testing
