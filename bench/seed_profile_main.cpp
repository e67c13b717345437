// Seeds a signed-in profile with N chats and M messages through the loopback service's real
// routes, so that the start-up figures of a profile with history can be reproduced:
//
//   1. the program, started as `main` starts it (its own folders and secret store, for the
//      profile given), creates its account through the sign-in screen and the wizard;
//   2. N other accounts register their Ed25519 keys and sign in by signature, the program's
//      account opens a direct chat with each, and the messages are posted in turns by both sides
//      (with `--members K` above 1, each chat is a group of the program's account and K others of
//      their own, who post in turns with it);
//   3. the program starts again, signed in, syncs its chat list, and the messages of every chat
//      are read back page by page and kept in its local cache and its search index, as a chat
//      that was opened is.
//
// The loopback service keeps its accounts in memory: the profile stays usable while that service
// runs. `bench/seed-profile` starts one when none listens; run it by hand through that script.
#include "app_shell/process_services.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "e2e/program_instance.h"
#include "platform/instance_profile.h"
#include "providers/session/auth_provider.h"
#include "services/crypto/crypto_primitives.h"
#include "services/search/search_service_binding.h"
#include "services/storage/local_cache_service.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using tamrix::Json;

namespace {

void say(const QString& line) {
  std::fprintf(stderr, "seed-profile: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

// Blocking JSON requests to the service (the event loop runs while one waits).
class Rest {
public:
  explicit Rest(QString base) : _base(std::move(base)) {}

  Json call(const QByteArray& method, const QString& path, const Json& body = Json(), const QString& token = {},
            const QUrlQuery& query = {}) {
    QUrl url(_base + QStringLiteral("/api/v1") + path);
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const QByteArray payload = body.is_null() ? QByteArray() : tamrix::dumpJson(body);
    // Deleted here: `waitUntil` runs no deferred deletions, and thousands of them waiting make
    // every later turn of the loop slower.
    std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(request, method, payload));
    if (!tamrix::testing::waitUntil([&] { return reply->isFinished(); }, 30s)) {
      reply->abort();
      throw std::runtime_error("no answer from " + url.toString().toStdString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray text = reply->readAll();
    if (status < 200 || status >= 300)
      throw std::runtime_error(QStringLiteral("%1 %2: %3 %4")
                                   .arg(QString::fromLatin1(method), path)
                                   .arg(status)
                                   .arg(QString::fromUtf8(text))
                                   .toStdString());
    return tamrix::parseJson(text).value_or(Json());
  }

private:
  QString _base;
  QNetworkAccessManager _network;
};

struct Peer {
  QString slot;
  QString token;
};

// An account of its own key, signed in by signature as the program signs in.
Peer registerPeer(Rest& rest, int n) {
  const QByteArray seed = tamrix::crypto::ed25519GenerateSeed();
  const QString publicKey = QString::fromLatin1(tamrix::crypto::ed25519PublicFromSeed(seed).toBase64());
  const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const Json registered = rest.call("POST", QStringLiteral("/auth/register-key"),
                                    Json{{"public_key", tamrix::toStd(publicKey)},
                                         {"display_name", tamrix::toStd(QStringLiteral("Собеседник %1").arg(n))},
                                         {"device_id", tamrix::toStd(deviceId)},
                                         {"device_name", "seed"},
                                         {"device_type", "linux"}});
  const QString slot = tamrix::toQString(registered.value("user_id", std::string()));
  const Json challenge = rest.call("POST", QStringLiteral("/auth/challenge"), Json{{"user_id", tamrix::toStd(slot)}});
  const std::string text = challenge.value("challenge", std::string());
  const QByteArray signature = tamrix::crypto::ed25519Sign(seed, QByteArray::fromStdString(text));
  const Json session = rest.call("POST", QStringLiteral("/auth/verify-signature"),
                                 Json{{"user_id", tamrix::toStd(slot)},
                                      {"challenge", text},
                                      {"signature", signature.toBase64().toStdString()},
                                      {"device_id", tamrix::toStd(deviceId)},
                                      {"device_name", "seed"},
                                      {"device_type", "linux"}});
  return {slot, tamrix::toQString(session.value("token", std::string()))};
}

tamrix::ProcessServices::Options programOptions(const QString& profile) {
  tamrix::ProcessServices::Options options;
  options.profile = profile;
  return options;
}

// Pages of 100, oldest last, until a short page.
std::vector<Json> allMessages(Rest& rest, const QString& token, int64_t chatId) {
  std::vector<Json> newestFirst;
  QString before;
  while (true) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("100"));
    if (!before.isEmpty()) query.addQueryItem(QStringLiteral("before"), before);
    const Json page = rest.call("GET", QStringLiteral("/chat/%1/messages").arg(chatId), Json(), token, query);
    const Json list = page.is_array() ? page : page.value("messages", Json::array());
    if (list.empty()) break;
    // A page is in time order; its oldest message is the next cursor.
    for (auto it = list.rbegin(); it != list.rend(); ++it) newestFirst.push_back(*it);
    before = QString::number(list.front().value("id", int64_t{0}));
    if (list.size() < 100) break;
  }
  return {newestFirst.rbegin(), newestFirst.rend()};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrix"));
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption serverOption("server", "The loopback service's base URL.", "url", "http://127.0.0.1:8787");
  QCommandLineOption profileOption("profile", "The program's profile to seed (empty: the default one).", "name");
  QCommandLineOption chatsOption("chats", "Number of chats.", "n", "500");
  QCommandLineOption messagesOption("messages", "Number of messages over all chats.", "m", "50000");
  QCommandLineOption membersOption("members", "Other members of each chat (above 1: group chats).", "k", "1");
  parser.addOptions({serverOption, profileOption, chatsOption, messagesOption, membersOption});
  parser.process(app);
  const QString server = parser.value(serverOption);
  const QString profile = parser.value(profileOption);
  const int chats = parser.value(chatsOption).toInt();
  const int messages = parser.value(messagesOption).toInt();
  const int members = std::max(1, parser.value(membersOption).toInt());
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);
  if (!profile.isEmpty()) qputenv(tamrix::platform::InstanceProfile::kEnvironment, profile.toUtf8());
  QCoreApplication::setApplicationName(
      tamrix::platform::InstanceProfile::applicationName(QStringLiteral("Tamrix"), profile));

  try {
    Rest rest(server);
    QString own, ownToken;
    {
      tamrix::testing::ProgramInstance program(programOptions(profile));
      own = program.createAccount();
      if (own.isEmpty()) throw std::runtime_error("the program did not create its account");
      ownToken = program.graph().auth().token().value_or(QString());
    }
    say(QStringLiteral("account %1").arg(own));

    // The program is closed meanwhile, so that it does not take every posted message live.
    std::vector<std::pair<int64_t, std::vector<Peer>>> opened;
    for (int i = 0; i < chats; ++i) {
      std::vector<Peer> peers;
      Json slots = Json::array();
      for (int k = 0; k < members; ++k) {
        peers.push_back(registerPeer(rest, i * members + k + 1));
        slots.push_back(tamrix::toStd(peers.back().slot));
      }
      Json body{{"type", members > 1 ? "group" : "direct"}, {"member_slot_ids", slots}};
      if (members > 1) body["title"] = tamrix::toStd(QStringLiteral("Группа %1").arg(i + 1));
      const Json chat = rest.call("POST", QStringLiteral("/chat"), body, ownToken);
      opened.emplace_back(chat.value("id", int64_t{0}), std::move(peers));
    }
    say(QStringLiteral("%1 chats").arg(opened.size()));
    for (int i = 0; i < messages && !opened.empty(); ++i) {
      const auto& [chatId, peers] = opened[static_cast<size_t>(i) % opened.size()];
      const size_t round = static_cast<size_t>(i) / opened.size();
      const bool mine = round % 3 == 0;
      const Peer& peer = peers[round % peers.size()];
      rest.call("POST", QStringLiteral("/chat/%1/messages").arg(chatId),
                Json{{"text", tamrix::toStd(QStringLiteral("Сообщение %1 о делах, планах и встрече в пятницу").arg(i))},
                     {"message_type", "text"},
                     {"client_message_id", tamrix::toStd(QUuid::createUuid().toString(QUuid::WithoutBraces))}},
                mine ? ownToken : peer.token);
    }
    say(QStringLiteral("%1 messages").arg(messages));

    // Signed in again: the chat list comes from the service; each chat's history is kept as an
    // opened chat's is.
    tamrix::testing::ProgramInstance program(programOptions(profile));
    if (!program.landsOn("/")) throw std::runtime_error("the program did not start signed in");
    ownToken = program.graph().auth().token().value_or(ownToken);
    tamrix::LocalCacheService* cache = tamrix::LocalCacheService::instance();
    if (!cache) throw std::runtime_error("the program has no local cache");
    tamrix::SearchService* search = program.graph().search().current();
    for (const auto& [chatId, peers] : opened) {
      const std::vector<Json> history = allMessages(rest, ownToken, chatId);
      cache->cacheMessages(chatId, history);
      cache->setMessagesFullSynced(chatId);
      // Indexed for search as the conversation indexes what it loads.
      for (const Json& map : history) {
        if (!search) break;
        const QDateTime time =
            QDateTime::fromString(tamrix::toQString(map.value("created_at", std::string())), Qt::ISODateWithMs);
        search->indexMessage(chatId, QString::number(map.value("id", int64_t{0})),
                             tamrix::toQString(map.value("text", std::string())),
                             QString::number(map.value("sender_id", int64_t{0})),
                             time.isValid() ? std::optional<int64_t>(time.toMSecsSinceEpoch()) : std::nullopt);
      }
      tamrix::testing::spinFor(1ms);  // the index writes each turn's documents together
    }
    if (!tamrix::testing::waitUntil([&] { return !cache->hasPendingMessageWrites(); }, 300s))
      throw std::runtime_error("the cache did not write its messages");
    say(QStringLiteral("cached; the profile is ready while %1 runs").arg(server));
  } catch (const std::exception& error) {
    say(QString::fromUtf8(error.what()));
    return 1;
  }
  return 0;
}
