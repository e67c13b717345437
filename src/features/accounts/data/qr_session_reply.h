#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>
#include <optional>

namespace tamrix {

// The server's answers about a QR sign-in session (`POST /auth/qr-session` and its polls), read
// leniently: each field under any of the names servers have used, numbers and objects in their JSON
// text form.
class QrSessionReply {
public:
  // What opening a session gave. `sessionId` or `secret` is empty when the reply lacked it.
  struct Opened {
    QString sessionId;
    QString secret;
    QString server;   // the public base URL the polls go to
    QString payload;  // the text the QR code shows
    bool legacyBackend = false;
    std::optional<QDateTime> expiry;  // UTC
  };
  // One poll's answer.
  struct Polled {
    QString status;
    QString token;
    std::optional<Json> user;
    QString encryptedPackage;
  };

  QrSessionReply() = delete;

  // Throws `AppException` ("FormatException: ...") when the reply is no JSON object. Without a
  // server in the reply the session lives at `fallbackServer`; without a QR text of its own the
  // code is built from the session, its secret and the server.
  // A code built here names the device that asks (`deviceName`, when not empty), so that the
  // approving device can tell the person who asks.
  static Opened readOpened(const Json& reply, const QString& fallbackServer, const QString& deviceName = {});
  static Polled readPolled(const Json& reply);

  // The text form of the first of `keys` present and not null.
  static std::optional<QString> pick(const Json& reply, std::initializer_list<const char*> keys);
  // The "tamrix://qr-login?" text for a session, form-encoded.
  static QString buildPayload(const QString& sessionId, const QString& secret, const QString& server,
                              const QString& deviceName = {});
};

}  // namespace tamrix
