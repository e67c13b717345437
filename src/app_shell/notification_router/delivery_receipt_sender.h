#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class TokenManager;

// Tells the server that a message announced on the event stream reached this device: POST
// "<REST base>/chat/<chat id>/messages/<message id>/delivered" (or "/chat/<chat id>/delivered"
// without a message id) with the session's bearer token and "{}", once, without retry. The
// request goes to the REST client's server and nowhere else, and the message id travels as one
// path segment, so an id from the server cannot steer the token to another path.
class DeliveryReceiptSender : public QObject {
  Q_OBJECT
public:
  static constexpr int kTimeoutMs = 10'000;

  DeliveryReceiptSender(ApiService* api, TokenManager* tokens, platform::Preferences* prefs, QObject* parent = nullptr);
  void setApiService(ApiService* api);
  ~DeliveryReceiptSender() override;

  // Sends the receipt when the event asks for one; logs the outcome, never throws.
  QCoro::Task<void> send(Json event, QString source);

  // "chat_message" for `type`, else "chat_message" when the event names a chat; none otherwise.
  static std::optional<QString> payloadType(const Json& event);
  static bool isCandidate(const Json& event);
  // The path under the REST base; none for an id of "." or "..".
  static std::optional<QString> receiptPath(int64_t chatId, const std::optional<QString>& messageId);

private:
  QCoro::Task<std::optional<QString>> _resolveToken();

  QPointer<ApiService> _api;
  TokenManager* _tokens;
  platform::Preferences* _prefs;
  QNetworkAccessManager* _http;
  // Set by the destructor: a receipt its aborts resume ends there.
  bool _closing = false;
};

}  // namespace tamrix
