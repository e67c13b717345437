#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tamrix::testing {

class FakeAuthServer;
class FakeChatServer;

// The Bot API of the loopback service, with real state per owner: each account's bots (a bot is an
// account of its own that no contact list shows, so it can be a chat member), their tokens (shown
// once, their prefix kept), chats they joined, the Bot API's `POST /bot<TOKEN>/sendMessage` with
// each bot's sent history, webhooks that every later message of a member in a bot's chat is
// delivered to (loopback addresses only, every attempt logged), integration tokens redeemed once,
// public profiles by user name, and pairing sessions that a site makes (`POST /pair`, for
// development) and the owner binds to a bot and a chat.
class FakeBotServer : public QObject {
  Q_OBJECT
public:
  static constexpr int kIntegrationTtlMaxSeconds = 300;
  static constexpr int kDeliveryTimeoutMs = 5000;
  static constexpr int kTokenPrefixLength = 10;

  struct SentMessage {
    int64_t id = 0;
    int64_t chatId = 0;
    QString text;
    Json entities;
    Json replyMarkup;
    QString createdAt;
  };
  struct DeliveryAttempt {
    Json entry;  // as the log answers it
  };
  struct Bot {
    int64_t id = 0;
    QString owner;  // slot id
    QString slot;   // the bot's own account
    QString username;
    QString displayName;
    Json description;  // text or null
    QString token;
    QString createdAt;
    QString lastUsedAt;
    std::vector<SentMessage> sent;  // oldest first
    QString webhookUrl;
    QString webhookSecret;
    QString webhookSite;
    std::deque<Json> deliveries;  // newest first
    Json commands = Json::array();
  };
  struct IntegrationToken {
    int64_t botId = 0;
    int64_t chatId = 0;
    QDateTime expiresAt;
    bool redeemed = false;
  };
  struct PairSession {
    QString siteName;
    QString origin;
    QDateTime expiresAt;
    bool bound = false;
    int64_t botId = 0;
    int64_t chatId = 0;
  };

  FakeBotServer(FakeAuthServer& auth, FakeChatServer& chats, QObject* parent = nullptr);
  ~FakeBotServer() override;

  // Installs "/api/v1/bots…", "/api/v1/pair…", "/api/v1/integrations/redeem" and "/bot<TOKEN>/…";
  // follows the chat server's posts for the webhooks. This object must outlive the routes.
  void install(FakeService& service);

  // Set-up and inspection for tests.
  Bot* bot(int64_t id);
  Bot* botNamed(const QString& username);
  // A bot of `owner` made as `POST /bots` makes it; its token.
  QString createBot(const QString& owner, const QString& username, const QString& displayName = {});
  const std::map<QString, PairSession>& pairSessions() const { return _pairs; }
  // A pairing session as a site makes it; its id.
  QString createPairSession(const QString& siteName, const QString& origin = {});
  // The QR text of a pairing session (the whole JSON object).
  static QString pairQrText(const QString& sessionId, const QString& siteName);
  // Every attempt goes on once the earlier ones finished: how many are under way.
  int deliveriesInFlight() const { return _inFlight; }
  // Time moves for expiries (integration tokens, pairing sessions); the real clock when none.
  void setNow(std::function<QDateTime()> now) { _now = std::move(now); }

private:
  FakeResponse _botsRoute(const RecordedRequest& request);
  FakeResponse _botItself(const QString& owner, Bot& bot, const QString& action, const RecordedRequest& request);
  FakeResponse _byUsername(const RecordedRequest& request);
  FakeResponse _pair(const RecordedRequest& request);
  FakeResponse _redeem(const RecordedRequest& request);
  FakeResponse _botApi(const RecordedRequest& request);
  FakeResponse _webhookSetup(Bot& bot, const Json& body);
  FakeResponse _sentPage(const Bot& bot, const RecordedRequest& request) const;
  Json _botJson(const Bot& bot) const;
  Json _publicJson(const Bot& bot) const;
  QString _issueToken(Bot& bot);
  bool _subscribe(Bot& bot, int64_t chatId);
  void _deliver(Bot& bot, const QString& updateType, const Json& update);
  QDateTime _nowUtc() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

  FakeAuthServer& _auth;
  FakeChatServer& _chats;
  QNetworkAccessManager* _network;
  std::map<int64_t, Bot> _bots;
  std::map<QString, IntegrationToken> _integrationTokens;
  std::map<QString, PairSession> _pairs;
  std::function<QDateTime()> _now;
  FakeService* _service = nullptr;
  int64_t _nextBotId = 1;
  int64_t _nextSentId = 1;
  int64_t _nextUpdateId = 1;
  int _inFlight = 0;
};

}  // namespace tamrix::testing
