// Endpoint operations of `ApiService` with logic of their own: device-key registration with the
// signed repair step, file share links and task comments with owner routing.
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/wire_platform.h"
#include "logging/logger_service.h"
#include "services/api/api_service.h"

namespace tamrix {
namespace {

// Registers a device key, creates file share links and reads or adds task comments. Registration
// posts the key first; only a recognised key conflict leads on to the repair request, which is
// signed when a challenge could be fetched and signed, and which ends by dropping cached device
// lists. Share links are sent through `_sendHttps` directly and turn a failed request into an
// empty result, while the other operations use `get` and `post` and let their exceptions reach the
// caller. Owner routing for comments comes from optional hooks kept in `_taskOwnerRouting`.
LoggerService& endpointsLog() { return LoggerService::instance(); }

// Needs both the literal "[409]" and one marker. The text is lower-cased before the search, so a
// marker must be written in lower case to match. "[409] RSA public key differs" gives true; "[409]
// name taken" gives false.
bool isEncryptionDeviceRegisterConflict409(const QString& text) {
  if (!text.contains(QLatin1String("[409]"))) return false;
  const QString lower = text.toLower();
  static const char* const markers[] = {"rsa public key",   " rsa_public",      "rsa_public_key_mismatch",
                                        "тихую перезапись", "тихая перезапись", "silent overwrite"};
  for (const char* marker : markers) {
    // Some markers are Cyrillic, so their bytes have to be decoded as UTF-8; read as Latin-1 they
    // would match nothing.
    if (lower.contains(QString::fromUtf8(marker))) return true;
  }
  return false;
}

// Callers of the comment operations may rely on getting an object: an array, a text or null throws
// with the endpoint in the message.
Json requireMap(const Json& value, const QString& endpoint) {
  if (!value.is_object()) throw AppException(QStringLiteral("Unexpected answer of %1: not a map").arg(endpoint));
  return value;
}

}  // namespace

// Returns normally when either the registration or the repair succeeds. A failure other than the
// key conflict is rethrown unchanged, and a failed repair request throws its own error. Parameters
// are taken by value because they are read again after the first suspension.
QCoro::Task<void> ApiService::registerOrRepairEncryptionDevice(QString deviceId, QString deviceName, QString publicKey,
                                                               std::optional<QString> privateKeyPem,
                                                               std::optional<QString> userId) {
  QPointer<ApiService> self(this);
  const Json registration = {{"publicKey", toStd(publicKey)},
                             {"deviceId", toStd(deviceId)},
                             {"deviceName", toStd(deviceName)},
                             {"deviceType", wire::kClientPlatform}};
  // Carries the failure out of the handler, since `co_await` is not allowed inside a `catch` block
  // and the repair has to await.
  std::exception_ptr failure;
  try {
    const QString endpoint = QStringLiteral("/encryption/devices/register");
    auto registering = post(endpoint, registration);
    co_await registering;
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !isEncryptionDeviceRegisterConflict409(errorText(failure))) std::rethrow_exception(failure);

  endpointsLog().warning(
      QStringLiteral("🔧 [E2E] devices/register 409 rsa mismatch blocked → calling devices/repair-key"));
  // Starts as the plain v1 body and is replaced only once a complete signed body exists.
  Json repair = registration;
  if (privateKeyPem && !privateKeyPem->isEmpty()) {
    QString fetchError;
    // Stays null unless a signature was made; the check after the `try` block relies on that.
    Json signedBody;
    // Whatever fails in here, a missing signer included, becomes `fetchError`, and the repair goes
    // on with the v1 body.
    try {
      GetOptions options;
      options.queryParams = Json{{"deviceId", toStd(deviceId)}};
      const QString challengeEndpoint = QStringLiteral("/encryption/devices/repair-challenge");
      auto fetching = get(challengeEndpoint, options);
      const Json answer = co_await fetching;
      QString challenge, challengeId;
      if (answer.is_object()) {
        if (auto c = jsonString(answer.value("challenge", Json()))) challenge = *c;
        if (auto id = jsonString(answer.value("challenge_id", Json()))) challengeId = *id;
      }
      // A blank id counts as absent: "  " trims to an empty text and takes the v1 branch even when
      // the challenge is complete.
      const QString user = userId ? userId->trimmed() : QString();
      if (!challenge.isEmpty() && !challengeId.isEmpty() && !user.isEmpty()) {
        if (!_repairSigner) throw AppException(QStringLiteral("no repair-key signer installed"));
        const QString message = _repairSigner->buildRepairKeyCanonicalMessage(challenge, deviceId, publicKey, user);
        const QString signature = _repairSigner->signRepairKeyMessageWithPrivateKey(message, *privateKeyPem);
        // Copies the four registration fields, then adds the protocol version, the challenge and
        // the signature. `repair` itself stays untouched until the whole block has succeeded.
        signedBody = repair;
        signedBody["protocol_version"] = 2;
        signedBody["challenge_id"] = toStd(challengeId);
        signedBody["challenge"] = toStd(challenge);
        signedBody["signature_new"] = toStd(signature);
        endpointsLog().info(QStringLiteral("🔐 [E2E v2] repair-key emit: protocol=v2 sig_new=ok sig_old=") +
                            (signedBody.contains("signature_old") ? QStringLiteral("true") : QStringLiteral("false")));
      } else if (!challenge.isEmpty() && !challengeId.isEmpty()) {
        endpointsLog().warning(
            QStringLiteral("⚠️ [E2E v2] userId не передан caller'ом — falling back to v1 body"));
      } else {
        endpointsLog().warning(
            QStringLiteral("⚠️ [E2E v2] repair-challenge response missing fields — falling back to v1 body"));
      }
    } catch (...) {
      fetchError = errorText(std::current_exception());
    }
    // Stands outside the `try` block, otherwise this exception would be caught and logged as a
    // failed fetch. It must also come before the next use of a member.
    if (isGone(self)) throw ApiServiceOfflineException();
    if (!fetchError.isEmpty()) {
      endpointsLog().warning(
          QStringLiteral("⚠️ [E2E v2] repair-challenge fetch failed: %1 — falling back to v1 body")
              .arg(fetchError));
    } else if (!signedBody.is_null()) {
      repair = signedBody;
    }
  }
  const QString repairEndpoint = QStringLiteral("/encryption/devices/repair-key");
  auto repairing = post(repairEndpoint, repair);
  co_await repairing;
  // The server has accepted the repair by now, so a vanished service ends the call normally; only
  // the cache step, which needs the object, is skipped.
  if (isGone(self)) co_return;
  // Kept batch-devices answers may still list the key from before the repair.
  invalidateCoalescedCache();
}

// An invalid id, a failed request, a malformed answer and a service that went away meanwhile all
// give `std::nullopt`; the caller can't tell them apart.
QCoro::Task<std::optional<QString>> ApiService::createFileShareLink(QString fileId) {
  QPointer<ApiService> self(this);
  const std::optional<QString> segment = encodePathSegment(fileId);
  if (!segment) {
    endpointsLog().warning(QStringLiteral("createFileShareLink failed: invalid file id"));
    co_return std::nullopt;
  }
  const QString endpoint = QStringLiteral("/files/%1/create-share-link").arg(*segment);
  try {
    // `_sendHttps` takes a full URL, so the host and API prefix are put in front here;
    // `_handleResponse` still gets the bare endpoint.
    const QString url = _resolveBaseUrl(std::nullopt, std::nullopt) + QStringLiteral("/api/v1") + endpoint;
    const Json request = {{"expires_hours", 1}};
    std::optional<QByteArray> payload = dumpJson(request);
    const Headers headers = _buildHeaders(Headers{});
    const QString method = QStringLiteral("POST");
    auto sending = _sendHttps(method, url, headers, payload, std::chrono::hours(24), false);
    const ApiResponse response = co_await sending;
    if (isGone(self)) co_return std::nullopt;
    const Json result = _handleResponse(response, endpoint);
    if (!result.is_object()) throw AppException(QStringLiteral("share link answer is not a map"));
    // A missing field reads as null and ends quietly without a link. A value of another type, such
    // as 5, throws and is logged by the handler below, with the same empty result.
    const Json shareUrl = result.value("share_url", Json());
    if (shareUrl.is_null()) co_return std::nullopt;
    if (!shareUrl.is_string()) throw AppException(QStringLiteral("share_url is not a text"));
    co_return toQString(shareUrl.get<std::string>());
  } catch (...) {
    const QString error = errorText(std::current_exception());
    if (self) endpointsLog().warning(QStringLiteral("createFileShareLink failed: ") + error);
  }
  co_return std::nullopt;
}

QCoro::Task<Json> ApiService::getTaskComments(int64_t taskId, std::optional<QString> ownerHost) {
  QPointer<ApiService> self(this);
  const QString endpoint = QStringLiteral("/tasks/%1/comments").arg(taskId);
  GetOptions options;
  // Both the hook and its result are optional; without either, the request goes out with no owner
  // query.
  if (_taskOwnerRouting.queryParams) {
    if (auto query = _taskOwnerRouting.queryParams(ownerHost)) options.queryParams = *query;
  }
  const Json answer = co_await get(endpoint, options);
  co_return requireMap(answer, endpoint);
}

QCoro::Task<Json> ApiService::addTaskComment(int64_t taskId, QString text, std::optional<QString> ownerHost) {
  const QString endpoint = QStringLiteral("/tasks/%1/comments").arg(taskId);
  Json body = {{"text", toStd(text)}};
  // For a POST the owner travels in the body, not in the query: the hook gets the finished body
  // and its result replaces it.
  if (_taskOwnerRouting.withOwnerHost) body = _taskOwnerRouting.withOwnerHost(body, ownerHost);
  const Json answer = co_await post(endpoint, body);
  co_return requireMap(answer, endpoint);
}

}  // namespace tamrix
