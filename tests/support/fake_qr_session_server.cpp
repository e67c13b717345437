/*
 * Runs a QR sign-in session from waiting through approved to used, over three routes. A create
 * request stores a session with a random secret. An approval with a valid bearer token and that
 * secret attaches a new token pair and the sealed package, and the next poll with the secret hands
 * them out and marks the session used. Answers queued by a test take precedence over this state
 * and leave it untouched.
 */
#include "support/fake_qr_session_server.h"

#include "support/fake_auth_server.h"

#include <QUuid>

#include <openssl/rand.h>

namespace tamrix::testing {
namespace {

FakeResponse failure(int status, const char* detail) { return FakeResponse::json(Json{{"error", detail}}, status); }

// 32 random bytes become 43 characters without padding. The URL alphabet has no '+' or '/', so the
// secret can stand in a query string as it is.
QString randomSecret() {
  QByteArray bytes(32, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) != 1) bytes.fill('\0');
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A body that is no object, a missing key and a value that is not a string all give a null string.
// In an approval, a missing session_id thus ends as 404 and a missing secret as 403.
QString text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return QString::fromStdString(body[key].get<std::string>());
}

}  // namespace

FakeQrSessionServer::FakeQrSessionServer(FakeAuthServer& auth, std::function<QDateTime()> now)
    : _auth(auth), _clock(std::move(now)) {}

QDateTime FakeQrSessionServer::_now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

void FakeQrSessionServer::install(FakeService& service) {
  _service = &service;
  using Handler = FakeResponse (FakeQrSessionServer::*)(const RecordedRequest&);
  // Wraps a handler so that a scripted answer is used up first. Polls and creates are counted
  // either way, but a scripted create opens no session and a scripted poll does not use one up.
  auto route = [this, &service](const char* method, const char* path, Endpoint endpoint, Handler handler) {
    service.on(method, path, [this, endpoint, handler](const RecordedRequest& request) {
      auto& queue = _scripted[endpoint];
      if (endpoint == Endpoint::poll) ++_polls;
      if (endpoint == Endpoint::create) ++_creates;
      if (!queue.empty()) {
        FakeResponse answer = queue.front();
        queue.pop_front();
        return answer;
      }
      return (this->*handler)(request);
    });
  };
  // The approval path is installed first so that the session pattern does not take it.
  route("POST", "/api/v1/auth/qr-session/approve", Endpoint::approve, &FakeQrSessionServer::_approve);
  route("POST", "/api/v1/auth/qr-session", Endpoint::create, &FakeQrSessionServer::_create);
  route("GET", "/api/v1/auth/qr-session/*", Endpoint::poll, &FakeQrSessionServer::_poll);
}

// Appends to what is still queued, so repeated calls extend the script instead of replacing it.
void FakeQrSessionServer::scriptNext(Endpoint endpoint, const std::vector<FakeResponse>& answers) {
  for (const FakeResponse& answer : answers) _scripted[endpoint].push_back(answer);
}

// Gives null for an unknown id. The pointer stays valid while other sessions are added, since map
// entries do not move.
FakeQrSessionServer::Session* FakeQrSessionServer::session(const QString& id) {
  auto it = _sessions.find(id);
  return it == _sessions.end() ? nullptr : &it->second;
}

FakeResponse FakeQrSessionServer::_create(const RecordedRequest& request) {
  Session session;
  session.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  session.secret = randomSecret();
  session.deviceLabel = text(request.json().value_or(Json()), "device_label");
  // The limit is inclusive: a session created at 12:00:00 still answers at 12:05:00 and is gone
  // just after.
  session.expiresAt = _now().addSecs(5 * 60);
  _sessions[session.id] = session;
  return FakeResponse::json(Json{{"type", "qr_login_session"},
                                 {"session_id", session.id.toStdString()},
                                 {"secret", session.secret.toStdString()},
                                 {"server_url", _service->baseUrl().toStdString()},
                                 {"expires_at", session.expiresAt.toString(Qt::ISODateWithMs).toStdString()}});
}

FakeResponse FakeQrSessionServer::_poll(const RecordedRequest& request) {
  const QString id = request.path.section(QLatin1Char('/'), -1);
  Session* found = session(id);
  // Expiry is checked before the status, so an approval that nobody polled for in time is lost as
  // well.
  if (!found || _now() > found->expiresAt) return failure(404, kNotFound);
  if (request.query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded) != found->secret)
    return failure(403, kWrongSecret);
  if (found->status == QLatin1String("approved")) {
    // The session's token and package are handed out once.
    found->status = QStringLiteral("used");
    // The status is already "used" here, so the tokens go out in this answer only. If the
    // approving account no longer exists, `user` stays an empty object.
    const FakeAuthServer::Account* account = _auth.account(found->approvedBy);
    Json user = Json::object();
    if (account) {
      user["id"] = account->userId;
      user["user_id"] = account->userId;
      user["slot_id"] = account->slotId.toStdString();
      user["display_name"] = account->displayName.toStdString();
    }
    Json reply{{"status", "approved"},
               {"token", found->token.toStdString()},
               {"refresh_token", found->refreshToken.toStdString()},
               {"user", user}};
    // The field is left out when the approval carried no package.
    if (!found->encryptedPackage.isEmpty()) reply["encrypted_package"] = found->encryptedPackage.toStdString();
    return FakeResponse::json(reply);
  }
  return FakeResponse::json(Json{{"status", found->status.toStdString()}});
}

// All checks come before the first change, so a refused approval leaves the session as it was and
// issues no tokens.
FakeResponse FakeQrSessionServer::_approve(const RecordedRequest& request) {
  const std::optional<QString> slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, kUnauthorized);
  const Json body = request.json().value_or(Json());
  Session* found = session(text(body, "session_id"));
  if (!found || _now() > found->expiresAt) return failure(404, kNotFound);
  if (text(body, "secret") != found->secret) return failure(403, kWrongSecret);
  // Covers both an approved session that is not yet polled and a used one: the first approval
  // wins.
  if (found->status != QLatin1String("waiting")) return failure(409, kAlreadyUsed);
  found->status = QStringLiteral("approved");
  found->approvedBy = *slot;
  found->encryptedPackage = text(body, "encrypted_package");
  found->deviceInfo = body.is_object() && body.contains("device_info") ? body["device_info"] : Json();
  // The pair belongs to the approving account, so the new device signs in as that account.
  const auto [token, refresh] = _auth.issueTokenPair(*slot);
  found->token = token;
  found->refreshToken = refresh;
  return FakeResponse::json(Json{{"ok", true}});
}

}  // namespace tamrix::testing
