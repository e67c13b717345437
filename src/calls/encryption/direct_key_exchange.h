#pragma once

#include "core/json.h"
#include "core/one_shot_latch.h"
#include "core/single_flight.h"
#include "services/crypto/contact_public_key.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tamrix {

class Clock;
class ContactKeysService;
class E2eSecretStore;
class EncryptionService;
class KeyService;

// Two clients of a call hand each other their message-encryption public key over call signaling,
// without the server's key directory: one asks with a fresh nonce, the other answers with its RSA
// key signed by its Ed25519 identity key over a fixed canonical text. A key whose signature does
// not verify, or whose identity key is not the one this device verified for that contact, is
// refused: nothing of it is stored. What is taken goes into the contact key store, whose own rules
// keep a verified record against an unverified one.
//
// An exchange is started when a peer's frame key did not arrive in time and when the call key
// manager reports a key mismatch for a QR-verified contact, each at most once per peer and call.
class DirectKeyExchange : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};

  // The device's own keys and the stores of the contacts' keys.
  struct Keys {
    EncryptionService* encryption = nullptr;  // the own RSA public key
    KeyService* identity = nullptr;           // the own Ed25519 identity key: signs and verifies
    E2eSecretStore* secrets = nullptr;        // where the contacts' identity keys are stored
    ContactKeysService* contacts = nullptr;   // where the fetched keys go
  };

  struct Hooks {
    std::function<bool()> disposed;
    std::function<std::optional<int64_t>()> currentUserId;
    std::function<QCoro::Task<QString>()> deviceId;
    // Sends a message to one peer (the call's signaling adds `target`).
    std::function<void(Json message, int64_t targetUserId)> send;
    std::function<bool()> signalingConnected;
    // Installs the peer's frame key again from the call key manager's record; false without one.
    std::function<bool(int64_t userId)> reinstallReceiverKeyFromRecord;
    std::function<void(QString line)> log;
    std::function<void(QString message, Json fields, bool warning)> remote;
  };

  DirectKeyExchange(Keys keys, Clock& clock, Hooks hooks, QObject* parent = nullptr);
  ~DirectKeyExchange() override;

  // The answering user's key, or none (time-out, wrong nonce, refused answer, error).
  QCoro::Task<std::optional<ContactPublicKey>> requestPublicKeyDirect(int64_t targetUserId);
  QCoro::Task<void> handlePublicKeyRequest(std::optional<int64_t> senderUserId, Json payload);
  QCoro::Task<void> handlePublicKeyResponse(std::optional<int64_t> senderUserId, Json payload);
  QCoro::Task<void> updateContactKeyFromDirect(ContactPublicKey record);

  // The first line of the canonical text: the deployment's domain label of direct key responses.
  static QString domainLabel();
  static QString canonicalDirectKeyResponseV1(int64_t fromUserId, const QString& identityPublicKey,
                                              const QString& nonce, const QString& rsaDeviceId,
                                              const QString& rsaPublicKey, int64_t toUserId, const QString& ts);

  // The frame-encryption registry waited 8 s for a participant's receiver key.
  void handleE2EEKeyWaitTimeout(const QString& participantId, const QString& trackId, const QString& cryptorId);
  // The call key manager found a QR-verified contact's key missing among the server's devices.
  void handleKeyMismatch(std::optional<int64_t> userId);

  bool hasPendingRequest(int64_t userId) const { return _pending.count(userId) > 0; }
  const std::set<int64_t>& directKeyExchangePeers() const { return _directKeyExchangePeers; }
  // The call ended: open requests complete with none, the automatic exchanges may run again.
  void reset();

private:
  using Outcome = std::optional<ContactPublicKey>;
  struct PendingRequest {
    QString nonce;
    OneShotLatch<Outcome> latch{LatchResumption::fromEventLoop};
    SingleFlight<Outcome> shared;
  };

  static QString _freshNonce();
  QString _localTimestamp() const;
  void _log(const QString& line) const;
  QCoro::Task<Outcome> _awaitAnswer(int64_t targetUserId, std::shared_ptr<PendingRequest> request);
  void _autoExchange(int64_t userId, const QString& line);
  static QCoro::Task<void> _exchangeAndStore(QPointer<DirectKeyExchange> self, int64_t userId);

  Keys _keys;
  Clock& _clock;
  Hooks _h;
  std::map<int64_t, std::shared_ptr<PendingRequest>> _pending;
  std::set<int64_t> _directKeyExchangePeers;
};

}  // namespace tamrix
