/*
 * Asks a peer for its RSA public key over signalling, answers the same question from others, and
 * stores what comes back. A request waits in `_pending` under the peer's id until
 * `handlePublicKeyResponse`, the timeout or `reset` releases its latch, which wakes
 * `_awaitAnswer`. An answer is signed with the responder's identity key over a text that both
 * sides build with `canonicalDirectKeyResponseV1`. A key mismatch or a key wait timeout can start
 * the same exchange by itself, at most once per peer until `reset`. The coroutines can outlive the
 * object, so they check a QPointer after a wait before they use a member again.
 */
#include "calls/encryption/direct_key_exchange.h"

#include "calls/keys/call_key_wire.h"
#include "config/deployment_settings.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/identity_keys_service.h"
#include "services/keys/key_service.h"

#include <QStringList>

namespace tamrix {

namespace {

QString textOr(const Json& map, const char* key) { return callkeys::textAt(map, key).value_or(QString()); }

QString firstText(const Json& map, const char* key, const char* fallback) {
  const QString first = textOr(map, key);
  return first.isEmpty() ? textOr(map, fallback) : first;
}

}  // namespace

DirectKeyExchange::DirectKeyExchange(Keys keys, Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), _keys(keys), _clock(clock), _h(std::move(hooks)) {}

DirectKeyExchange::~DirectKeyExchange() { reset(); }

// First line of the signed text. Two clients with different labels build different texts, so each
// refuses the other's answers.
QString DirectKeyExchange::domainLabel() { return DeploymentSettings::current().directKeyResponseDomainLabel; }

// Signer and verifier must arrive at the same bytes, so the order of the lines, their names and
// the single newline between them, with none at the end, are part of the protocol. The parameters
// come in another order than the lines, and four neighbouring ones are texts, so a swapped pair
// still compiles and shows up only as a failed signature.
QString DirectKeyExchange::canonicalDirectKeyResponseV1(int64_t fromUserId, const QString& identityPublicKey,
                                                        const QString& nonce, const QString& rsaDeviceId,
                                                        const QString& rsaPublicKey, int64_t toUserId,
                                                        const QString& ts) {
  return QStringList{domainLabel(),
                     QStringLiteral("from_user_id=") + QString::number(fromUserId),
                     QStringLiteral("to_user_id=") + QString::number(toUserId),
                     QStringLiteral("nonce=") + nonce,
                     QStringLiteral("ts=") + ts,
                     QStringLiteral("rsa_device_id=") + rsaDeviceId,
                     QStringLiteral("rsa_public_key=") + rsaPublicKey,
                     QStringLiteral("identity_public_key=") + identityPublicKey}
      .join(QLatin1Char('\n'));
}

QString DirectKeyExchange::_freshNonce() {
  return QString::fromLatin1(crypto::randomBytes(16).toBase64(QByteArray::Base64UrlEncoding));
}

// Travels as text and is signed as text: the receiver puts the received string into the canonical
// text unchanged, because a reformatted one would break the signature.
QString DirectKeyExchange::_localTimestamp() const { return _clock.nowUtc().toLocalTime().toString(Qt::ISODateWithMs); }

void DirectKeyExchange::_log(const QString& line) const {
  if (_h.log) _h.log(line);
}

QCoro::Task<std::optional<ContactPublicKey>> DirectKeyExchange::requestPublicKeyDirect(int64_t targetUserId) {
  // A second caller for the same peer joins the open request, so both get the answer to one nonce.
  // A new entry here would replace the nonce the peer is about to echo, and its answer would be
  // refused.
  const auto open = _pending.find(targetUserId);
  if (open != _pending.end()) {
    _log(QStringLiteral("⏳ Уже есть pending запрос ключа для %1").arg(targetUserId));
    std::shared_ptr<PendingRequest> request = open->second;
    std::function<QCoro::Task<Outcome>()> none = []() -> QCoro::Task<Outcome> { co_return std::nullopt; };
    Outcome joined = co_await request->shared.run(std::move(none));
    co_return joined;
  }
  auto request = std::make_shared<PendingRequest>();
  request->nonce = _freshNonce();
  _pending[targetUserId] = request;
  // Not a coroutine itself: it passes copies on to `_awaitAnswer`, whose frame keeps the request
  // alive after the lambda is gone.
  std::function<QCoro::Task<Outcome>()> start = [this, targetUserId, request] {
    return _awaitAnswer(targetUserId, request);
  };
  Outcome outcome = co_await request->shared.run(std::move(start));
  co_return outcome;
}

QCoro::Task<std::optional<ContactPublicKey>> DirectKeyExchange::_awaitAnswer(int64_t targetUserId,
                                                                             std::shared_ptr<PendingRequest> request) {
  QPointer<DirectKeyExchange> self(this);
  ClockTimer* timer = nullptr;
  Outcome outcome;
  try {
    const QString ts = _localTimestamp();
    _log(QStringLiteral("📤 Запрос публичного ключа напрямую у %1...").arg(targetUserId));
    if (_h.send)
      _h.send(Json{{"type", "public_key_request"},
                   {"target_user_id", targetUserId},
                   {"nonce", toStd(request->nonce)},
                   {"ts", toStd(ts)}},
              targetUserId);
    timer = _clock.createTimer(this);
    timer->setSingleShot(true);
    connect(timer, &ClockTimer::timeout, this, [this, targetUserId, request] {
      if (request->latch.isReleased()) return;
      _log(QStringLiteral("⏱️ Таймаут запроса ключа для %1").arg(targetUserId));
      request->latch.release(std::nullopt);
    });
    timer->start(kRequestTimeout);
    co_await request->latch.wait();
    outcome = request->latch.outcome();
  } catch (...) {
    const QString error = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
    if (self) _log(QStringLiteral("❌ Ошибка запроса прямого ключа: ") + error);
    outcome.reset();
  }
  // Without the object, neither its timer nor `_pending` may be touched.
  if (!self) co_return outcome;
  if (timer) {
    timer->stop();
    timer->deleteLater();
  }
  _log(outcome ? QStringLiteral("✅ Получен прямой ключ от %1").arg(targetUserId)
               : QStringLiteral("⚠️ Не удалось получить прямой ключ от %1")
                     .arg(targetUserId));
  // After `reset` a new request for the same peer may already stand here, so the entry goes only
  // if it is still this one.
  const auto it = _pending.find(targetUserId);
  if (it != _pending.end() && it->second == request) _pending.erase(it);
  co_return outcome;
}

QCoro::Task<void> DirectKeyExchange::handlePublicKeyRequest(std::optional<int64_t> senderUserId, Json payload) {
  if (!senderUserId) {
    _log(QStringLiteral("⚠️ public_key_request: отсутствует fromUserId"));
    co_return;
  }
  const int64_t sender = *senderUserId;
  _log(QStringLiteral("📥 Получен запрос публичного ключа от %1").arg(sender));
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  if (!own) {
    _log(QStringLiteral("⚠️ public_key_request: не удалось определить мой userId"));
    co_return;
  }
  QPointer<DirectKeyExchange> self(this);
  try {
    std::optional<QString> rsa;
    if (_keys.encryption) rsa = co_await _keys.encryption->getPublicKey();
    if (!self) co_return;
    QString deviceId;
    if (_h.deviceId) deviceId = co_await _h.deviceId();
    if (!self) co_return;
    std::optional<QString> identity;
    if (_keys.identity) identity = co_await _keys.identity->getPublicKeyBase64();
    if (!self) co_return;
    if (!rsa || rsa->isEmpty()) {
      _log(QStringLiteral("⚠️ Нет публичного ключа для ответа"));
      co_return;
    }
    if (!identity || identity->isEmpty()) {
      _log(QStringLiteral("⚠️ Нет identity public key (Ed25519) для подписи direct ответа"));
      co_return;
    }
    // The requester's nonce is echoed, since it accepts no other. A request without one gets a
    // fresh nonce, so that the signed line is never empty.
    QString nonce = textOr(payload, "nonce");
    if (nonce.isEmpty()) nonce = _freshNonce();
    const QString ts = _localTimestamp();
    const QString canonical = canonicalDirectKeyResponseV1(*own, *identity, nonce, deviceId, *rsa, sender, ts);
    // Here `_keys.identity` is set: only it could have supplied the non-empty identity key checked
    // above.
    std::optional<QString> signature = co_await _keys.identity->sign(canonical);
    if (!self) co_return;
    if (!signature || signature->isEmpty()) {
      _log(QStringLiteral("⚠️ Не удалось подписать direct key response"));
      co_return;
    }
    // The key and the device id go out under two names each, and `handlePublicKeyResponse` takes
    // the second name when the first is empty.
    if (_h.send)
      _h.send(Json{{"type", "public_key_response"},
                   {"public_key", toStd(*rsa)},
                   {"device_id", toStd(deviceId)},
                   {"rsa_public_key", toStd(*rsa)},
                   {"rsa_device_id", toStd(deviceId)},
                   {"identity_public_key", toStd(*identity)},
                   {"nonce", toStd(nonce)},
                   {"ts", toStd(ts)},
                   {"signature", toStd(*signature)}},
              sender);
    _log(QStringLiteral("📤 Отправлен публичный ключ пользователю %1").arg(sender));
  } catch (...) {
    if (self)
      _log(QStringLiteral("❌ Ошибка отправки публичного ключа: ") +
           exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

// Settles the sender's open request by releasing its latch, with a record or with nothing, and
// leaves saving to whoever asked. An answer without a key or without an open request is dropped
// and changes nothing.
QCoro::Task<void> DirectKeyExchange::handlePublicKeyResponse(std::optional<int64_t> senderUserId, Json payload) {
  if (!senderUserId) {
    _log(QStringLiteral("⚠️ public_key_response: отсутствует fromUserId"));
    co_return;
  }
  const int64_t sender = *senderUserId;
  const QString rsa = firstText(payload, "rsa_public_key", "public_key");
  const QString deviceId = firstText(payload, "rsa_device_id", "device_id");
  const QString identity = textOr(payload, "identity_public_key");
  const QString signature = textOr(payload, "signature");
  const QString nonce = textOr(payload, "nonce");
  const QString ts = textOr(payload, "ts");
  if (rsa.isEmpty()) {
    _log(QStringLiteral("⚠️ public_key_response: отсутствует rsa/public key"));
    co_return;
  }
  _log(QStringLiteral("📥 Получен публичный ключ от %1 (direct)").arg(sender));
  const auto open = _pending.find(sender);
  if (open == _pending.end()) {
    _log(QStringLiteral("⚠️ Нет pending запроса для ключа от %1").arg(sender));
    co_return;
  }
  // Keeps the request alive on its own, as the entry can leave `_pending` during the wait below.
  std::shared_ptr<PendingRequest> request = open->second;
  // The nonce ties the answer to this very request: an answer to an earlier one does not pass, and
  // an empty nonce never matches.
  if (nonce.isEmpty() || nonce != request->nonce) {
    _log(QStringLiteral("⚠️ direct key response nonce mismatch (ожидали %1, получили %2)")
             .arg(request->nonce, nonce));
    request->latch.release(std::nullopt);
    co_return;
  }
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  bool signatureValid = false;
  if (!identity.isEmpty() && !signature.isEmpty() && !ts.isEmpty() && own && !deviceId.isEmpty() && _keys.identity) {
    // The answer runs from the sender to this user. If user 7 asked and 9 replies, 9 signed
    // `from_user_id=9` and `to_user_id=7`, and 7 rebuilds the same two lines here from `sender`
    // and `*own`. An answer signed for someone else therefore fails.
    const QString canonical = canonicalDirectKeyResponseV1(sender, identity, nonce, deviceId, rsa, *own, ts);
    signatureValid = _keys.identity->verifySignature(canonical, identity, signature);
  }
  QPointer<DirectKeyExchange> self(this);
  std::optional<IdentityPublicKeyRecord> stored;
  try {
    if (_keys.secrets) {
      IdentityKeysService identities(*_keys.secrets);
      stored = co_await identities.getIdentityKey(sender);
    }
  } catch (...) {
    stored.reset();
  }
  // The lookup may have suspended, so the timeout or `reset` may have settled the request
  // meanwhile; a late key is not reported as accepted.
  if (!self || request->latch.isReleased()) co_return;
  const bool storedVerified = stored && stored->isVerified;
  // A valid signature has three outcomes: the verified identity key on record equals the one sent,
  // giving `direct_verified`; no verified one is on record, giving `direct_unverified`; or a
  // verified one differs, and the answer is refused below. The signature alone proves only that
  // the signer holds the identity key sent along.
  const bool verified = signatureValid && storedVerified && stored->identityPublicKey == identity;
  // A key that no valid signature vouches for, or that comes with another identity key than the
  // one verified here for this contact, is nobody's key to take.
  if (!signatureValid || (storedVerified && !verified)) {
    _log(signatureValid
             ? QStringLiteral(
                   "⚠️ Прямой ключ от %1 отклонён: identity key не совпадает с "
                   "подтверждённым")
                   .arg(sender)
             : QStringLiteral("⚠️ Прямой ключ от %1 отклонён: подпись не прошла "
                              "проверку")
                   .arg(sender));
    if (_h.remote)
      _h.remote(QStringLiteral("E2E: Direct key response refused"),
                Json{{"userId", sender},
                     {"signatureValid", signatureValid},
                     {"source", verified ? "direct_verified" : "direct_unverified"}},
                true);
    request->latch.release(std::nullopt);
    co_return;
  }
  ContactPublicKey record;
  record.userId = sender;
  record.publicKey = rsa;
  if (!deviceId.isEmpty()) record.deviceId = deviceId;
  record.version = 1;
  record.source = verified ? QStringLiteral("direct_verified") : QStringLiteral("direct_unverified");
  record.updatedAt = _clock.nowUtc();
  record.isVerified = verified;
  record.isMutualQrVerified = false;
  record.isRemoteTrusted = false;
  request->latch.release(record);
  _log(verified
           ? QStringLiteral("✅ Прямой ключ от %1 принят (verified via identity key)").arg(sender)
           : QStringLiteral(
                 "⚠️ Прямой ключ от %1 получен, но НЕ подтверждён identity/QR")
                 .arg(sender));
}

QCoro::Task<void> DirectKeyExchange::updateContactKeyFromDirect(ContactPublicKey record) {
  QPointer<DirectKeyExchange> self(this);
  try {
    if (_keys.contacts) co_await _keys.contacts->saveContactPublicKey(record);
    if (!self) co_return;
    _log(QStringLiteral("💾 Локальный ключ для %1 обновлён (direct)").arg(record.userId));
    if (_h.remote)
      _h.remote(QStringLiteral("E2E: Contact key updated via direct exchange"),
                Json{{"userId", record.userId},
                     {"deviceId", record.deviceId ? Json(toStd(*record.deviceId)) : Json()},
                     {"keyPrefix", toStd(record.publicKey.left(40))}},
                false);
  } catch (...) {
    if (self)
      _log(QStringLiteral("⚠️ Ошибка сохранения прямого ключа: ") +
           exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

// Tries the key on record first: the receiver may merely lack a key that is already known here,
// and then the peer need not be asked. Only when that fails does a direct exchange start.
void DirectKeyExchange::handleE2EEKeyWaitTimeout(const QString& participantId, const QString& trackId,
                                                 const QString& cryptorId) {
  (void)cryptorId;
  if (_h.disposed && _h.disposed()) return;
  // Only a positive decimal number names a peer: `42` passes, while `pending_42`, `abc` and `0`
  // end here.
  if (participantId.startsWith(QStringLiteral("pending_"))) return;
  bool ok = false;
  const int64_t peer = participantId.trimmed().toLongLong(&ok);
  if (!ok || peer <= 0) return;
  _log(QStringLiteral("⏱️ E2EE key wait timeout для peer=%1 (track=%2) — пробуем resync")
           .arg(participantId, trackId));
  try {
    if (_h.reinstallReceiverKeyFromRecord && _h.reinstallReceiverKeyFromRecord(peer)) {
      _log(QStringLiteral("🔐 Receiver key переустановлен для peer=%1 (local)").arg(peer));
      return;
    }
    _autoExchange(peer, QStringLiteral("📤 E2EE resync: запрашиваем direct key у peer=%1").arg(peer));
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("_handleE2EEKeyWaitTimeout failed: ") + QString::fromUtf8(error.what()));
  }
}

void DirectKeyExchange::handleKeyMismatch(std::optional<int64_t> userId) {
  if (!userId || *userId <= 0) return;
  _autoExchange(*userId,
                QStringLiteral("🔄 Direct Key Exchange: запрашиваем ключ напрямую у %1 (mismatch)").arg(*userId));
}

void DirectKeyExchange::_autoExchange(int64_t userId, const QString& line) {
  // Tested before the peer is marked, so that a trigger while offline does not use up the peer's
  // one attempt.
  if (!(_h.signalingConnected && _h.signalingConnected())) return;
  // The mark stays after a failed exchange too, until `reset` clears it, so repeated triggers do
  // not flood the peer with requests.
  if (!_directKeyExchangePeers.insert(userId).second) return;
  _log(line);
  _exchangeAndStore(QPointer<DirectKeyExchange>(this), userId);
}

QCoro::Task<void> DirectKeyExchange::_exchangeAndStore(QPointer<DirectKeyExchange> self, int64_t userId) {
  if (!self) co_return;
  Outcome key = co_await self->requestPublicKeyDirect(userId);
  // A refusal and a timeout both arrive as an empty outcome, and the stored key then stays as it
  // was.
  if (!self || !key) co_return;
  co_await self->updateContactKeyFromDirect(*key);
}

void DirectKeyExchange::reset() {
  // The map is emptied before a latch is released, because a woken `_awaitAnswer` looks into
  // `_pending` and may erase from it, which must not hit the map being walked. The explicit clear
  // is there because a moved-from map has no guaranteed content.
  auto open = std::move(_pending);
  _pending.clear();
  for (auto& [userId, request] : open) request->latch.release(std::nullopt);
  _directKeyExchangePeers.clear();
}

}  // namespace tamrix
