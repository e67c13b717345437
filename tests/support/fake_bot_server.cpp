/*
 * Plays the bot side of the service: owners manage bots under `/api/v1/bots`, a site binds one to
 * a chat by pairing or fetches its token with a one-time integration token, and a bot posts
 * through `/bot<TOKEN>/sendMessage`. The routes share one table of bots by id, and each bot made
 * here is also an account of the auth server, whose slot is what a chat's member list holds. Posts
 * by members arrive through the chat server's `onMemberPost` hook and leave as webhook calls,
 * logged on the bot when the reply finishes. Both other servers must outlive this object, and this
 * object the installed routes.
 */
#include "support/fake_bot_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrl>

namespace tamrix::testing {

namespace {

// The error shape of the `/api/v1` routes. The `/bot<TOKEN>` route does not use it: its errors are
// `ok: false` with a `description` at the top level.
FakeResponse failure(int status, const QString& message) {
  return FakeResponse::json(Json{{"error", Json{{"message", toStd(message)}}}}, status);
}

QString isoNow(const QDateTime& now) { return now.toString(Qt::ISODateWithMs); }

QString randomText(int length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString out;
  // 62 is the alphabet's length (26 + 26 + 10). `bounded` excludes its limit, so the string's
  // closing zero is never picked.
  for (int i = 0; i < length; ++i) out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
  return out;
}

// Reads a member as trimmed text. A whole number is taken as its digits, so 42 gives "42"; a
// missing or null member, another type or a body that is no object gives an empty string, which
// callers treat as not given.
QString textOf(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (it->is_string()) return toQString(it->get<std::string>()).trimmed();
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  return {};
}

// Takes a whole number or a string holding one: 42 and "42" both give 42, while "4x", 4.5 and a
// missing member give none. Callers can thus tell a missing id from an id of 0.
std::optional<int64_t> integerOf(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    bool ok = false;
    const int64_t value = toQString(it->get<std::string>()).toLongLong(&ok);
    if (ok) return value;
  }
  return std::nullopt;
}

// The path's parts after `prefix`, each decoded from its own segment of the target, so an id or
// name holding "/" stays one part.
QStringList partsAfter(const RecordedRequest& request, const QByteArray& prefix) {
  QByteArray target = request.target;
  // The query goes first, or it would stick to the last part. A prefix without a closing slash
  // leaves an empty first part: "/api/v1/bots/5/subscribe" after "/api/v1/bots" gives "", "5",
  // "subscribe", which is why the routes read the id from `parts[1]`.
  if (const int query = target.indexOf('?'); query >= 0) target.truncate(query);
  if (!target.startsWith(prefix)) return {};
  QStringList parts;
  for (const QByteArray& part : target.mid(prefix.size()).split('/')) parts << QUrl::fromPercentEncoding(part);
  return parts;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

FakeBotServer::FakeBotServer(FakeAuthServer& auth, FakeChatServer& chats, QObject* parent)
    : QObject(parent), _auth(auth), _chats(chats), _network(new QNetworkAccessManager(this)) {}

// The hook set by `install` captures this object, so it must be gone before a later post in the
// chat server could call it.
FakeBotServer::~FakeBotServer() { _chats.onMemberPost = nullptr; }

void FakeBotServer::install(FakeService& service) {
  // Kept for `baseUrl()`, which the integration links need when they are made.
  _service = &service;
  // By method, so that a test's own answer to one of them replaces it.
  service.on("GET", "/api/v1/bots", [this](const RecordedRequest& r) { return _botsRoute(r); });
  service.on("POST", "/api/v1/bots", [this](const RecordedRequest& r) { return _botsRoute(r); });
  service.on("*", "/api/v1/bots/*", [this](const RecordedRequest& r) { return _botsRoute(r); });
  service.on("GET", "/api/v1/bots/by-username/*", [this](const RecordedRequest& r) { return _byUsername(r); });
  service.on("*", "/api/v1/pair", [this](const RecordedRequest& r) { return _pair(r); });
  service.on("*", "/api/v1/pair/*", [this](const RecordedRequest& r) { return _pair(r); });
  service.on("POST", "/api/v1/integrations/redeem", [this](const RecordedRequest& r) { return _redeem(r); });
  service.on("POST", "/bot*", [this](const RecordedRequest& r) { return _botApi(r); });
  // Every message a member posts into a bot's chat goes on to that bot's webhook.
  _chats.onMemberPost = [this](const FakeChatServer::Chat& chat, const Json& message) {
    const QString sender = toQString(message.value("sender_slot_id", std::string()));
    for (auto& [id, bot] : _bots) {
      // A bot without a webhook has nowhere to send to, and a bot is not told of its own post.
      if (bot.webhookUrl.isEmpty() || bot.slot == sender) continue;
      if (std::find(chat.members.begin(), chat.members.end(), bot.slot) == chat.members.end()) continue;
      // The counter moves only for updates really sent and is shared by all bots: with the counter
      // at 7, two bots in the same chat get updates 7 and 8 for one message.
      Json update{{"update_id", _nextUpdateId++},
                  {"message",
                   Json{{"message_id", message.value("id", Json())},
                        {"chat", Json{{"id", chat.id}, {"type", toStd(chat.type)}, {"title", toStd(chat.title)}}},
                        {"from", Json{{"id", message.value("sender_id", Json())},
                                      {"slot_id", message.value("sender_slot_id", Json())},
                                      {"name", message.value("sender_name", Json())}}},
                        {"date", message.value("created_at", Json())},
                        {"text", message.value("text", Json())}}}};
      _deliver(bot, QStringLiteral("message"), update);
    }
  };
}

// The pointer leads into the table itself, so changes through it last, and it must not be used
// after the bot is deleted.
FakeBotServer::Bot* FakeBotServer::bot(int64_t id) {
  const auto it = _bots.find(id);
  return it == _bots.end() ? nullptr : &it->second;
}

// Ignores case, so "EchoBot" finds "echobot"; the check for a taken name rests on this.
FakeBotServer::Bot* FakeBotServer::botNamed(const QString& username) {
  for (auto& [id, bot] : _bots) {
    if (bot.username.compare(username, Qt::CaseInsensitive) == 0) return &bot;
  }
  return nullptr;
}

// Overwrites the bot's only token, so the previous one stops matching in `_botApi` at once. The id
// in front keeps tokens of different bots apart, whatever the random part.
QString FakeBotServer::_issueToken(Bot& bot) {
  bot.token = QString::number(bot.id) + QLatin1Char(':') + randomText(35);
  return bot.token;
}

// Adds the bot without checking the name; the POST route does that before it calls here. An empty
// display name falls back to the username.
QString FakeBotServer::createBot(const QString& owner, const QString& username, const QString& displayName) {
  Bot bot;
  bot.id = _nextBotId++;
  bot.owner = owner;
  bot.username = username;
  bot.displayName = displayName.isEmpty() ? username : displayName;
  bot.description = nullptr;
  bot.createdAt = isoNow(_nowUtc());
  // The account comes with an empty public key. Its slot is what chats and deliveries know the bot
  // by, and `isBot` marks it as no ordinary contact.
  bot.slot = _auth.addAccount(QByteArray());
  if (auto* account = _auth.account(bot.slot)) {
    account->displayName = bot.displayName;
    account->isBot = true;
  }
  const QString token = _issueToken(bot);
  _bots.emplace(bot.id, std::move(bot));
  return token;
}

// The owner's view of a bot. It shows the start of the token and the webhook address, but neither
// the whole token nor the webhook secret.
Json FakeBotServer::_botJson(const Bot& bot) const {
  return Json{{"id", bot.id},
              {"username", toStd(bot.username)},
              {"display_name", toStd(bot.displayName)},
              {"description", bot.description},
              {"bot_token_prefix", toStd(bot.token.left(kTokenPrefixLength))},
              {"total_messages_sent", static_cast<int64_t>(bot.sent.size())},
              {"webhook_url", bot.webhookUrl.isEmpty() ? Json(nullptr) : Json(toStd(bot.webhookUrl))},
              {"created_at", toStd(bot.createdAt)}};
}

// What any signed-in user may see: nothing of the token, and of the webhook only whether there is
// one, told through `can_read_all_group_messages`.
Json FakeBotServer::_publicJson(const Bot& bot) const {
  return Json{{"id", bot.id},
              {"username", toStd(bot.username)},
              {"display_name", toStd(bot.displayName)},
              {"description", bot.description},
              {"total_messages_sent", static_cast<int64_t>(bot.sent.size())},
              {"last_used_at", bot.lastUsedAt.isEmpty() ? Json(nullptr) : Json(toStd(bot.lastUsedAt))},
              {"can_join_groups", true},
              {"can_read_all_group_messages", !bot.webhookUrl.isEmpty()}};
}

// Puts the bot's slot into the chat's member list at most once and tells whether it was added. The
// chat must exist, as the pointer is used unchecked; callers look it up first.
bool FakeBotServer::_subscribe(Bot& bot, int64_t chatId) {
  FakeChatServer::Chat* chat = _chats.chat(chatId);
  if (std::find(chat->members.begin(), chat->members.end(), bot.slot) != chat->members.end()) return false;
  chat->members.push_back(bot.slot);
  return true;
}

FakeResponse FakeBotServer::_botsRoute(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return failure(401, FakeAuthServer::kInvalidToken);
  const QStringList parts = partsAfter(request, "/api/v1/bots");
  // The list itself, with or without a closing slash: "/api/v1/bots" gives one empty part,
  // "/api/v1/bots/" two.
  if (parts.size() <= 1 || (parts.size() == 2 && parts[1].isEmpty())) {
    if (request.method == QLatin1String("GET")) {
      Json rows = Json::array();
      for (const auto& [id, bot] : _bots) {
        if (bot.owner == *owner) rows.push_back(_botJson(bot));
      }
      return FakeResponse::json(Json{{"bots", rows}});
    }
    if (request.method != QLatin1String("POST")) return failure(405, QStringLiteral("Method Not Allowed"));
    const Json body = request.json().value_or(Json());
    const QString username = textOf(body, "username");
    // The ending is checked in any case and at least one character must precede it: "bot" is
    // refused, "xBot" passes.
    if (!username.toLower().endsWith(QLatin1String("bot")) || username.size() < 4)
      return failure(422, QStringLiteral("username должен заканчиваться на \"bot\""));
    if (botNamed(username)) return failure(409, QStringLiteral("Этот username уже занят"));
    const QString displayName = textOf(body, "display_name");
    const QString token = createBot(*owner, username, displayName);
    // `createBot` returns only the token, so the new bot is looked up by name; the 409 check above
    // made sure no other bot answers to it.
    Bot* made = botNamed(username);
    made->description = body.is_object() ? body.value("description", Json()) : Json();
    // The whole token goes out this once; the list shows its prefix only.
    return FakeResponse::json(Json{{"bot", _botJson(*made)}, {"token", toStd(token)}}, 201);
  }
  bool ok = false;
  const int64_t id = parts[1].toLongLong(&ok);
  Bot* found = ok ? bot(id) : nullptr;
  // An id that is no number, an unknown bot and another owner's bot all get the same 404.
  if (!found || found->owner != *owner) return failure(404, QStringLiteral("Бот не найден"));
  // Everything after the id is joined into one action, so extra parts make a name that matches
  // nothing and end in 405. "/bots/5/" gives an empty action, the same as "/bots/5".
  return _botItself(*owner, *found, parts.size() > 2 ? parts.mid(2).join(QLatin1Char('/')) : QString(), request);
}

// Carries out one action on a bot that `_botsRoute` has already found and matched to its owner, so
// ownership is not checked again here.
FakeResponse FakeBotServer::_botItself(const QString& owner, Bot& bot, const QString& action,
                                       const RecordedRequest& request) {
  const Json body = request.json().value_or(Json::object());
  const QString& method = request.method;
  if (action.isEmpty() && method == QLatin1String("DELETE")) {
    // `bot` refers into the table, so its slot and id are used before the erase ends its life. Its
    // integration tokens go too and then redeem as unknown; a delivery still under way finds no
    // bot and is not logged.
    _auth.removeAccount(bot.slot);
    const int64_t id = bot.id;
    std::erase_if(_integrationTokens, [id](const auto& entry) { return entry.second.botId == id; });
    _bots.erase(id);
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (action == QLatin1String("regenerate-token") && method == QLatin1String("POST")) {
    const QString token = _issueToken(bot);
    return FakeResponse::json(Json{{"token", toStd(token)}, {"bot_token_prefix", toStd(token.left(kTokenPrefixLength))}});
  }
  if (action == QLatin1String("subscribe") && method == QLatin1String("POST")) {
    const std::optional<int64_t> chatId = integerOf(body, "chat_id");
    FakeChatServer::Chat* chat = chatId ? _chats.chat(*chatId) : nullptr;
    if (!chat) return failure(404, FakeChatServer::kChatNotFound);
    // The owner must be in the chat to bring a bot into it. Subscribing twice is no error: the
    // second answer has `alreadySubscribed` true.
    if (std::find(chat->members.begin(), chat->members.end(), owner) == chat->members.end())
      return failure(403, FakeChatServer::kNotMember);
    const bool added = _subscribe(bot, *chatId);
    return FakeResponse::json(Json{{"ok", true}, {"chat_id", *chatId}, {"alreadySubscribed", !added}});
  }
  if (action == QLatin1String("integration-tokens") && method == QLatin1String("POST")) {
    const std::optional<int64_t> chatId = integerOf(body, "chat_id");
    FakeChatServer::Chat* chat = chatId ? _chats.chat(*chatId) : nullptr;
    // Here the bot itself must be a member, not the owner; a missing or unknown chat gets the same
    // answer.
    if (!chat || std::find(chat->members.begin(), chat->members.end(), bot.slot) == chat->members.end())
      return failure(422, QStringLiteral("Бот не добавлен в этот чат"));
    // Without `ttl_seconds` the token gets the longest life allowed; 0 or a negative number is
    // raised to one second.
    const int ttl = std::clamp<int>(static_cast<int>(integerOf(body, "ttl_seconds").value_or(kIntegrationTtlMaxSeconds)),
                                    1, kIntegrationTtlMaxSeconds);
    const QString token = QStringLiteral("itk_") + randomText(32);
    const QDateTime expires = _nowUtc().addSecs(ttl);
    // Stored with the bot's id and not its bot token, so a token regenerated in the meantime is
    // the one handed out at redemption.
    _integrationTokens[token] = IntegrationToken{bot.id, *chatId, expires, false};
    const QString redeem = (_service ? _service->baseUrl() : QString()) + QStringLiteral("/api/v1/integrations/redeem");
    const Json link{{"type", "tamrix-bot-integration"}, {"v", 1}, {"token", toStd(token)}, {"redeem_url", toStd(redeem)}};
    return FakeResponse::json(Json{{"token", toStd(token)},
                                   {"deep_link", dumpJson(link).toStdString()},
                                   {"expires_at", toStd(isoNow(expires))}});
  }
  if (action == QLatin1String("webhook-setup") && method == QLatin1String("POST")) return _webhookSetup(bot, body);
  if (action == QLatin1String("webhook-delivery-log") && method == QLatin1String("GET")) {
    bool ok = false;
    int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit <= 0) limit = 100;
    Json entries = Json::array();
    // `_deliver` puts new entries at the front, so stopping at the limit keeps the latest ones.
    for (const Json& entry : bot.deliveries) {
      if (static_cast<int>(entries.size()) >= limit) break;
      entries.push_back(entry);
    }
    return FakeResponse::json(Json{{"entries", entries}});
  }
  if (action == QLatin1String("sent-messages") && method == QLatin1String("GET")) return _sentPage(bot, request);
  return failure(405, QStringLiteral("Method Not Allowed"));
}

// Checks everything before it stores anything, so a refused request leaves an earlier webhook
// working. A successful one replaces the address and always makes a new secret.
FakeResponse FakeBotServer::_webhookSetup(Bot& bot, const Json& body) {
  const QString url = textOf(body, "webhook_url");
  const QString site = textOf(body, "site_name");
  const QDateTime expires = QDateTime::fromString(textOf(body, "expires_at"), Qt::ISODateWithMs);
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty() ||
      (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
    return failure(422, QStringLiteral("Неверный webhook_url"));
  // This development server delivers to this machine only.
  if (!isLoopbackHost(parsed.host()))
    return failure(422, QStringLiteral("Этот сервер доставляет webhook только на loopback-адреса"));
  // A missing or unreadable `expires_at` parses to an invalid time and counts as expired.
  if (!expires.isValid() || expires < _nowUtc()) return failure(410, QStringLiteral("QR истёк"));
  bot.webhookUrl = url;
  bot.webhookSite = site;
  bot.webhookSecret = QStringLiteral("whs_") + randomText(32);
  // The site learns the secret from the first call.
  _deliver(bot, QStringLiteral("webhook_verification"),
           Json{{"type", "webhook_verification"}, {"secret_token", toStd(bot.webhookSecret)}});
  // Sent without waiting for the verification call: whether the site took it shows later in the
  // delivery log, and a failure there does not undo the setup.
  return FakeResponse::json(Json{{"ok", true}, {"webhook_url", toStd(url)}, {"site_name", toStd(site)}});
}

// Starts one POST to the bot's webhook and returns at once; the outcome is logged when the reply
// finishes, from the event loop. There is no second attempt. The address and secret must be set on
// the bot before the call.
void FakeBotServer::_deliver(Bot& bot, const QString& updateType, const Json& update) {
  QNetworkRequest request{QUrl(bot.webhookUrl)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader("X-Tamrix-Bot-Api-Secret-Token", bot.webhookSecret.toUtf8());
  request.setTransferTimeout(kDeliveryTimeoutMs);
  // Each attempt on a connection of its own: none stays open to a site after its answer.
  request.setRawHeader("Connection", "close");
  QNetworkReply* reply = _network->post(request, dumpJson(update));
  ++_inFlight;
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  // The id and copies are kept instead of the bot: by the time the reply finishes, the bot may be
  // deleted or have another webhook, and the entry must name the address really called.
  const int64_t botId = bot.id;
  const QString url = bot.webhookUrl;
  const QString attempted = isoNow(_nowUtc());
  connect(reply, &QNetworkReply::finished, this, [this, reply, timer, botId, url, attempted, updateType] {
    reply->deleteLater();
    // Lowered before the bot is looked up, so that the count also comes down for a bot deleted
    // meanwhile.
    --_inFlight;
    Bot* target = this->bot(botId);
    if (!target) return;
    // Reads 0 when no HTTP answer came; the entry then has no `status_code` and the reply's error
    // decides between "timeout" and "network".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Json entry{{"attempted_at", toStd(attempted)}, {"update_type", toStd(updateType)}, {"webhook_url", toStd(url)}};
    entry["latency_ms"] = timer->elapsed();
    if (status > 0) entry["status_code"] = status;
    if (status >= 200 && status < 300) {
      entry["outcome"] = "ok";
    } else if (status >= 400 && status < 500) {
      entry["outcome"] = "http_4xx";
    } else if (status >= 500) {
      entry["outcome"] = "http_5xx";
    } else if (reply->error() == QNetworkReply::OperationCanceledError ||
               reply->error() == QNetworkReply::TimeoutError) {
      entry["outcome"] = "timeout";
      entry["error_text"] = "no answer within 5 s";
    } else {
      entry["outcome"] = "network";
      entry["error_text"] = toStd(reply->errorString());
    }
    target->deliveries.push_front(entry);
  });
}

// Gives one page of the bot's own posts. With ids 1 to 5 and a limit of 2, the first page holds 5
// and 4 with `nextCursor` "4"; `before=4` then gives 3 and 2 with "2"; `before=2` gives 1 and no
// cursor, which ends the list.
FakeResponse FakeBotServer::_sentPage(const Bot& bot, const RecordedRequest& request) const {
  bool ok = false;
  int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
  if (!ok || limit <= 0) limit = 50;
  const QString before = request.query.queryItemValue(QStringLiteral("before"));
  // Newest first; the cursor is the id of the last message of a page.
  std::vector<const SentMessage*> older;
  // `sent` grows at its end, so walking it backwards gives the newest first. The cursor's own
  // message is left out, as the page before already had it.
  for (auto it = bot.sent.rbegin(); it != bot.sent.rend(); ++it) {
    if (!before.isEmpty() && it->id >= before.toLongLong()) continue;
    older.push_back(&*it);
  }
  Json messages = Json::array();
  for (size_t i = 0; i < older.size() && static_cast<int>(i) < limit; ++i) {
    const SentMessage& sent = *older[i];
    // `chat()` is not const, but the chat is only read here. If the chat is gone, the message is
    // still listed, as a "group" without a title.
    FakeChatServer::Chat* chat = const_cast<FakeChatServer&>(_chats).chat(sent.chatId);
    Json message{{"id", sent.id},
                 {"chat_id", sent.chatId},
                 {"chat_type", chat ? toStd(chat->type) : std::string("group")},
                 {"chat_title", chat && !chat->title.isEmpty() ? Json(toStd(chat->title)) : Json(nullptr)},
                 {"text", toStd(sent.text)},
                 {"text_preview", toStd(sent.text.left(120))},
                 {"entities", sent.entities},
                 {"reply_markup", sent.replyMarkup},
                 {"created_at", toStd(sent.createdAt)}};
    messages.push_back(message);
  }
  Json answer{{"messages", messages}};
  if (static_cast<int>(older.size()) > limit) answer["nextCursor"] = std::to_string(older[limit - 1]->id);
  return FakeResponse::json(answer);
}

FakeResponse FakeBotServer::_byUsername(const RecordedRequest& request) {
  if (!_auth.slotOfBearer(request)) return failure(401, FakeAuthServer::kInvalidToken);
  const QStringList parts = partsAfter(request, "/api/v1/bots/by-username/");
  const Bot* found = parts.size() == 1 ? botNamed(parts[0]) : nullptr;
  // An unknown name is no error: the answer has an empty command list and no `bot` member, and
  // that absence is how a caller tells.
  if (!found) return FakeResponse::json(Json{{"commands", Json::array()}});
  return FakeResponse::json(Json{{"bot", _publicJson(*found)}, {"commands", found->commands}});
}

QString FakeBotServer::createPairSession(const QString& siteName, const QString& origin) {
  const QString id = QStringLiteral("ps_") + randomText(24);
  // In the order of the fields: a session good for 600 seconds, not bound yet, with no bot and no
  // chat.
  _pairs[id] = PairSession{siteName, origin, _nowUtc().addSecs(600), false, 0, 0};
  return id;
}

// The site's name is left out when empty, so a reader of the QR must not count on it.
QString FakeBotServer::pairQrText(const QString& sessionId, const QString& siteName) {
  Json payload{{"type", "tamrix-pair-connect"}, {"v", 1}, {"session_id", toStd(sessionId)}};
  if (!siteName.isEmpty()) payload["site_name"] = toStd(siteName);
  return QString::fromUtf8(dumpJson(payload));
}

// Starting a session needs no sign-in, as the site does that. Reading or binding one needs the
// bearer token of a user, whose bot and chat are then checked.
FakeResponse FakeBotServer::_pair(const RecordedRequest& request) {
  const QStringList parts = partsAfter(request, "/api/v1/pair");
  if (parts.size() <= 1 && request.method == QLatin1String("POST")) {
    // What the site's "Подключить Tamrix" page does: a session and the QR that names it.
    const Json body = request.json().value_or(Json::object());
    const QString site = textOf(body, "site_name");
    const QString id = createPairSession(site, textOf(body, "initiator_origin"));
    return FakeResponse::json(Json{{"session_id", toStd(id)},
                                   {"qr_text", toStd(pairQrText(id, site))},
                                   {"expires_at", toStd(isoNow(_pairs[id].expiresAt))}});
  }
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return failure(401, FakeAuthServer::kInvalidToken);
  if (parts.size() != 3) return failure(404, QStringLiteral("Not Found"));
  const auto it = _pairs.find(parts[1]);
  // An expired session answers like an unknown one. Sessions are not removed, so a bound one can
  // still be read until it expires, with `already_bound` true.
  if (it == _pairs.end() || it->second.expiresAt < _nowUtc()) return failure(404, QStringLiteral("Сессия не найдена"));
  PairSession& session = it->second;
  if (parts[2] == QLatin1String("info") && request.method == QLatin1String("GET")) {
    Json info{{"already_bound", session.bound}};
    if (!session.siteName.isEmpty()) info["site_name"] = toStd(session.siteName);
    if (!session.origin.isEmpty()) info["initiator_origin"] = toStd(session.origin);
    return FakeResponse::json(info);
  }
  if (parts[2] == QLatin1String("bind") && request.method == QLatin1String("POST")) {
    if (session.bound) return failure(409, QStringLiteral("Сессия уже использована"));
    const Json body = request.json().value_or(Json::object());
    const std::optional<int64_t> botId = integerOf(body, "bot_id");
    Bot* target = botId ? bot(*botId) : nullptr;
    if (!target || target->owner != *owner) return failure(404, QStringLiteral("Бот не найден"));
    const std::optional<int64_t> chatId = integerOf(body, "chat_id");
    FakeChatServer::Chat* chat = chatId ? _chats.chat(*chatId) : nullptr;
    if (!chat) return failure(404, FakeChatServer::kChatNotFound);
    if (std::find(chat->members.begin(), chat->members.end(), *owner) == chat->members.end())
      return failure(403, FakeChatServer::kNotMember);
    // The result is ignored on purpose: a bot already in the chat can be bound just as well. The
    // session is marked used only after every check has passed, so a failed attempt can be
    // repeated.
    _subscribe(*target, *chatId);
    session.bound = true;
    session.botId = *botId;
    session.chatId = *chatId;
    return FakeResponse::json(Json{{"ok", true}});
  }
  return failure(405, QStringLiteral("Method Not Allowed"));
}

// Trades an integration token for the bot's real token, without sign-in: holding the token is what
// counts. The use is checked before the time, so a token used once says so even after it has
// expired, and it is spent only when the bot is found.
FakeResponse FakeBotServer::_redeem(const RecordedRequest& request) {
  const QString token = textOf(request.json().value_or(Json::object()), "token");
  const auto it = _integrationTokens.find(token);
  if (it == _integrationTokens.end()) return failure(404, QStringLiteral("Токен не найден"));
  if (it->second.redeemed) return failure(410, QStringLiteral("Токен уже использован"));
  if (it->second.expiresAt < _nowUtc()) return failure(410, QStringLiteral("Токен истёк"));
  Bot* target = bot(it->second.botId);
  if (!target) return failure(404, QStringLiteral("Бот не найден"));
  it->second.redeemed = true;
  return FakeResponse::json(Json{{"bot_token", toStd(target->token)},
                                 {"bot_username", toStd(target->username)},
                                 {"chat_id", it->second.chatId}});
}

FakeResponse FakeBotServer::_botApi(const RecordedRequest& request) {
  // "/bot<TOKEN>/<method>"
  const QString rest = request.path.mid(4);
  const int slash = rest.indexOf(QLatin1Char('/'));
  if (slash <= 0) return FakeResponse::json(Json{{"ok", false}, {"description", "Not Found"}}, 404);
  const QString token = rest.left(slash);
  const QString method = rest.mid(slash + 1);
  Bot* sender = nullptr;
  for (auto& [id, candidate] : _bots) {
    if (candidate.token == token) sender = &candidate;
  }
  if (!sender) return FakeResponse::json(Json{{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}, 401);
  if (method != QLatin1String("sendMessage"))
    return FakeResponse::json(Json{{"ok", false}, {"error_code", 404}, {"description", "Method not found"}}, 404);
  const Json body = request.json().value_or(Json::object());
  const std::optional<int64_t> chatId = integerOf(body, "chat_id");
  FakeChatServer::Chat* chat = chatId ? _chats.chat(*chatId) : nullptr;
  // An unknown chat and one the bot is not in get the same 403. Past this point `body` is surely
  // an object, since `chat_id` was read from it; the `value` calls below need that.
  if (!chat || std::find(chat->members.begin(), chat->members.end(), sender->slot) == chat->members.end())
    return FakeResponse::json(
        Json{{"ok", false}, {"error_code", 403}, {"description", "Forbidden: bot is not a member of the chat"}}, 403);
  // The text comes back trimmed, so one of spaces only is refused as empty.
  const QString text = textOf(body, "text");
  if (text.isEmpty())
    return FakeResponse::json(Json{{"ok", false}, {"error_code", 400}, {"description", "Bad Request: text is empty"}},
                              400);
  Json message{{"text", toStd(text)}, {"encryption_mode", "plaintext"}};
  if (body.contains("entities")) message["entities"] = body["entities"];
  if (body.contains("reply_markup")) message["reply_markup"] = body["reply_markup"];
  // Posting goes first because the chat server's stored message supplies the time that the bot's
  // record and `lastUsedAt` take over.
  const Json stored = _chats.postAs(*chatId, sender->slot, message);
  SentMessage sent;
  // A number of this server's own, used as the paging cursor in `_sentPage`. The `message_id` in
  // the answer is the chat server's id, so the two must not be mixed.
  sent.id = _nextSentId++;
  sent.chatId = *chatId;
  sent.text = text;
  sent.entities = body.value("entities", Json());
  sent.replyMarkup = body.value("reply_markup", Json());
  sent.createdAt = toQString(stored.value("created_at", std::string()));
  sender->sent.push_back(sent);
  sender->lastUsedAt = sent.createdAt;
  return FakeResponse::json(
      Json{{"ok", true},
           {"result", Json{{"message_id", stored.value("id", Json())},
                           {"chat", Json{{"id", chat->id}, {"type", toStd(chat->type)}}},
                           {"date", stored.value("created_at", Json())},
                           {"text", toStd(text)}}}});
}

}  // namespace tamrix::testing
