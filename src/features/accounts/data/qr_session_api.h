#pragma once

#include "features/accounts/data/qr_session_reply.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

class ApiService;

// A QR sign-in session's calls of the service: opening one for this device, and polling it at the
// server it lives on with its secret. Failures of the REST client pass through unchanged.
class QrSessionApi {
public:
  explicit QrSessionApi(ApiService& api) : _api(api) {}

  // POST /auth/qr-session with the device's label; the session as the answer gives it, its server
  // the one the request reached when the answer names none (the code carries the label).
  QCoro::Task<QrSessionReply::Opened> open(QString deviceLabel);
  // GET /auth/qr-session/<id>?secret=<secret> at `server` (the REST client's own server when none).
  QCoro::Task<QrSessionReply::Polled> poll(QString sessionId, QString secret, std::optional<QString> server);

private:
  ApiService& _api;
};

}  // namespace tamrix
