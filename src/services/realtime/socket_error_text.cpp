/*
 * Builds an error text in two steps: an HTTP status found in Qt's detail decides first, and the
 * socket error code is looked at only when there is none.
 */
#include "services/realtime/socket_error_text.h"

#include <QRegularExpression>

namespace tamrix {
namespace {

// An empty result means the status has no phrase here; the caller then leaves out both the phrase
// and the space before it.
QString reasonOf(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("Bad Request");
    case 401:
      return QStringLiteral("Unauthorized");
    case 403:
      return QStringLiteral("Forbidden");
    case 404:
      return QStringLiteral("Not Found");
    case 429:
      return QStringLiteral("Too Many Requests");
    case 500:
      return QStringLiteral("Internal Server Error");
    case 502:
      return QStringLiteral("Bad Gateway");
    case 503:
      return QStringLiteral("Service Unavailable");
    case 504:
      return QStringLiteral("Gateway Timeout");
    default:
      return QString();
  }
}

}  // namespace

QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail, const QString& host) {
  // Qt reports an upgrade answered with anything but 101 as "Unhandled http status code: 401
  // (Unauthorized)." under a refused connection; the status is what the rules need.
  static const QRegularExpression statusPattern(QStringLiteral("status code:\\s*(\\d{3})"),
                                                QRegularExpression::CaseInsensitiveOption);
  // Tried before the switch, or a refused upgrade would read as a plain refused connection. A
  // detail with "status code: 401" gives "WebSocketUpgradeRefused: HTTP 401 Unauthorized".
  const QRegularExpressionMatch status = statusPattern.match(detail);
  if (status.hasMatch()) {
    const int code = status.captured(1).toInt();
    QString text = QStringLiteral("WebSocketUpgradeRefused: HTTP %1").arg(code);
    const QString reason = reasonOf(code);
    // Status 418 has no phrase, so its text simply ends in "HTTP 418".
    if (!reason.isEmpty()) text += QLatin1Char(' ') + reason;
    return text;
  }
  switch (error) {
    case QAbstractSocket::HostNotFoundError:
      // Both values go in through one `arg` call, so a "%2" inside the host is not taken for a
      // placeholder.
      return QStringLiteral("SocketException: Failed host lookup: '%1' (%2)").arg(host, detail);
    case QAbstractSocket::SocketTimeoutError:
      return QStringLiteral("TimeoutException: connection timed out (%1)").arg(detail);
    case QAbstractSocket::ConnectionRefusedError:
      return QStringLiteral("SocketException: Connection refused (%1)").arg(detail);
    case QAbstractSocket::RemoteHostClosedError:
      return QStringLiteral("SocketException: Connection reset by peer (%1)").arg(detail);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
      return QStringLiteral("HandshakeException: Connection terminated during handshake (%1)").arg(detail);
    default:
      return QStringLiteral("SocketException: %1").arg(detail);
  }
}

}  // namespace tamrix
