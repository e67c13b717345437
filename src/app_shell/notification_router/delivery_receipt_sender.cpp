#include "app_shell/notification_router/delivery_receipt_sender.h"

#include "app_shell/notification_router/message_notification_texts.h"
#include "config/api_config.h"
#include "core/reply_finished.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix {
namespace {

std::optional<int64_t> parsedId(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong value = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(value) : std::nullopt;
}

}  // namespace

DeliveryReceiptSender::DeliveryReceiptSender(ApiService* api, TokenManager* tokens, platform::Preferences* prefs,
                                             QObject* parent)
    : QObject(parent), _api(api), _tokens(tokens), _prefs(prefs), _http(new QNetworkAccessManager(this)) {}

void DeliveryReceiptSender::setApiService(ApiService* api) { _api = api; }

DeliveryReceiptSender::~DeliveryReceiptSender() {
  // A receipt still waiting for its reply would stay suspended for good once the network manager
  // deletes the reply: abort each, so its coroutine resumes now and ends.
  _closing = true;
  const QList<QNetworkReply*> inFlight = _http->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight) {
    if (reply->isRunning()) reply->abort();
  }
}

std::optional<QString> DeliveryReceiptSender::payloadType(const Json& event) {
  const auto type = MessageNotificationTexts::firstText(event, {"type"});
  if (type && !type->trimmed().isEmpty()) return type->trimmed();
  if (event.is_object() && (event.contains("chat_id") || event.contains("chatId")))
    return QStringLiteral("chat_message");
  return std::nullopt;
}

bool DeliveryReceiptSender::isCandidate(const Json& event) {
  const auto type = payloadType(event);
  return type && (*type == QLatin1String("chat_message") || *type == QLatin1String("chat_mention"));
}

std::optional<QString> DeliveryReceiptSender::receiptPath(int64_t chatId, const std::optional<QString>& messageId) {
  if (!messageId || messageId->isEmpty()) return ChatEndpoints::chatDeliveredPath(chatId);
  return ChatEndpoints::messageDeliveredPath(chatId, *messageId);
}

QCoro::Task<std::optional<QString>> DeliveryReceiptSender::_resolveToken() {
  if (_tokens) {
    try {
      const auto stored = co_await _tokens->getToken();
      if (stored && !stored->trimmed().isEmpty()) co_return stored->trimmed();
    } catch (...) {
    }
  }
  // The token store alone: a plain value an older installation left in the preferences is moved
  // into it by the token manager or dropped, never sent from here.
  co_return std::nullopt;
}

QCoro::Task<void> DeliveryReceiptSender::send(Json event, QString source) {
  QPointer<DeliveryReceiptSender> self(this);
  if (!isCandidate(event)) co_return;
  const auto chatId = parsedId(MessageNotificationTexts::firstText(event, {"chat_id", "chatId"}));
  if (!chatId || *chatId <= 0) co_return;
  const auto mine = MessageNotificationTexts::firstText(event, {"is_mine", "isMine"});
  if (mine && mine->trimmed().toLower() == QLatin1String("true")) co_return;
  const auto senderId =
      parsedId(MessageNotificationTexts::firstText(event, {"sender_id", "senderId", "from_id", "fromId"}));
  const auto currentUser = _prefs ? _prefs->getInt(QStringLiteral("current_user_id")) : std::nullopt;
  if (currentUser && senderId && *currentUser == *senderId) co_return;

  const QString chatText = QString::number(*chatId);
  const auto token = co_await _resolveToken();
  if (!self) co_return;
  if (!token) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Delivery receipt skipped: no auth token (%1, chatId=%2)").arg(source, chatText));
    co_return;
  }
  auto messageId = MessageNotificationTexts::firstText(event, {"message_id", "messageId", "id"});
  if (messageId) messageId = messageId->trimmed();
  if (messageId && messageId->isEmpty()) messageId.reset();
  const QString messageLabel = messageId.value_or(QStringLiteral("bulk"));
  const auto path = receiptPath(*chatId, messageId);
  if (!path || !_api) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Delivery receipt skipped: unusable message id (%1, chatId=%2)").arg(source, chatText));
    co_return;
  }
  // The REST client's server, with the host name its certificate carries.
  QString base = ApiConfig::normalizeApiBaseUrl(ApiConfig::normalizeTlsSafeBaseUrl(_api->baseUrl()));
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QUrl url = QUrl::fromEncoded((base + *path).toUtf8(), QUrl::StrictMode);
  if (!url.isValid()) co_return;

  QNetworkRequest request(url);
  request.setRawHeader("authorization", QByteArrayLiteral("Bearer ") + token->toUtf8());
  // The token stays with the REST client's server, also across a redirect.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setRawHeader("content-type", "application/json");
  request.setTransferTimeout(kTimeoutMs);
  QPointer<QNetworkReply> reply(_http->post(request, QByteArrayLiteral("{}")));
  ReplyFinished finishing{reply.data()};
  co_await finishing;
  // The reply belongs to our network manager: it went with us.
  if (!self || self->_closing || !reply) co_return;
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->readAll();
  if (status >= 200 && status < 300) {
    AppLogger::instance().d(QStringLiteral("📨 Delivery receipt sent: source=%1, chatId=%2, messageId=%3")
                                .arg(source, chatText, messageLabel));
  } else if (status > 0) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Delivery receipt request failed: status=%1, source=%2, chatId=%3, messageId=%4")
            .arg(QString::number(status), source, chatText, messageLabel));
  } else {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Delivery receipt send failed: source=%1, chatId=%2, messageId=%3, error=%4")
            .arg(source, chatText, messageLabel, reply->errorString()));
  }
}

}  // namespace tamrix
