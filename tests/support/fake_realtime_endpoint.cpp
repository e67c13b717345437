#include "support/fake_realtime_endpoint.h"

#include "support/fake_service.h"

#include <QUrlQuery>

namespace tamrix::testing {

FakeRealtimeEndpoint::FakeRealtimeEndpoint(FakeService& http, QObject* parent) : QObject(parent) {
  connect(&http, &FakeService::webSocketConnected, this, [this](QWebSocket* socket, const QUrl& url) {
    if (url.path() != QLatin1String("/ws")) return;
    const int index = static_cast<int>(_urls.size());
    _urls.append(url);
    _clients.emplace_back(socket);
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (_acceptedToken && token != *_acceptedToken) {
      socket->sendTextMessage(QString::fromUtf8(
          dumpJson(Json{{"type", "auth_failed"}, {"reason", toStd(_rejectReason)}, {"request_reauth", true}})));
    } else if (!_silent) {
      socket->sendTextMessage(QString::fromUtf8(dumpJson(Json{{"type", "welcome"}, {"message", "hello"}})));
    }
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
      const auto frame = parseJson(message.toUtf8());
      if (!frame || !frame->is_object() || frame->value("type", "") != "ping") return;
      ++_pings;
      Q_EMIT pingReceived();
      if (!_silent)
        socket->sendTextMessage(QString::fromUtf8(dumpJson(Json{{"type", "pong"}, {"data", Json::object()}})));
    });
    Q_EMIT clientConnected(index);
  });
}

void FakeRealtimeEndpoint::push(const QString& type, const Json& data) {
  Json frame{{"type", toStd(type)}};
  if (!data.is_null()) frame["data"] = data;
  pushRaw(QString::fromUtf8(dumpJson(frame)));
}

void FakeRealtimeEndpoint::pushRaw(const QString& frame) {
  for (const auto& client : _clients) {
    if (client && client->state() == QAbstractSocket::ConnectedState) client->sendTextMessage(frame);
  }
}

void FakeRealtimeEndpoint::dropAll() {
  for (const auto& client : _clients) {
    if (client) client->abort();
  }
}

void FakeRealtimeEndpoint::closeAll() {
  for (const auto& client : _clients) {
    if (client) client->close();
  }
}

int FakeRealtimeEndpoint::openConnections() const {
  int n = 0;
  for (const auto& client : _clients) {
    if (client && client->state() == QAbstractSocket::ConnectedState) ++n;
  }
  return n;
}

QString FakeRealtimeEndpoint::tokenOf(int index) const {
  if (index < 0 || index >= _urls.size()) return {};
  return QUrlQuery(_urls[index]).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

}  // namespace tamrix::testing
