#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix::testing {

// The service's sign-in endpoints, answered for real by the loopback service: registration keeps
// the device's Ed25519 public key under a new six-character slot id, challenges are random and
// good for one verification, signatures are checked with OpenSSL against the kept key, and access
// and refresh tokens are issued and rotated (a refresh token works once; presenting a used one
// revokes the whole session, as the real service does against stolen tokens).
class FakeAuthServer {
public:
  // The server's own texts.
  static constexpr const char* kWrongSignature = "Неверная подпись";
  static constexpr const char* kUnknownUser = "Пользователь не найден";
  static constexpr const char* kBadChallenge = "Challenge недействителен или истёк";
  static constexpr const char* kDeviceRevoked = "Устройство отозвано";
  static constexpr const char* kDeviceNotLinked = "Устройство не привязано. Подключите устройство через QR";
  static constexpr const char* kInvalidToken = "Недействительный токен";
  static constexpr const char* kRefreshRevoked = "Refresh token отозван";
  static constexpr const char* kBadRequest = "Некорректный запрос";

  struct Account {
    QString slotId;
    int64_t userId = 0;
    QByteArray publicKey;  // raw 32 bytes
    QString displayName;
    // A bot of the Bot API (`FakeBotServer`): a chat member that no contact list shows.
    bool isBot = false;
    QSet<QString> revokedDevices;
    bool deviceLinkRequired = false;
    std::map<QString, QString> encryptionKeys;         // device id -> RSA public key text
    std::map<QString, int64_t> encryptionKeyVersions;  // device id -> version, from 1; a repair adds one
    std::map<QString, QString> encryptionKeyTimes;     // device id -> ISO-8601 time of the last change
    QString latestEncryptionDevice;                    // the device whose key the per-user list gives
    // Further members of a device's entry in the per-device list (trust flags, a source) that a
    // test sets; none by default.
    std::map<QString, Json> deviceEntryExtras;
    // The profile the account edits: read back by `/auth/me` and `/crypto-users/<slot>`.
    QString about;
    QString avatarUrl;
    QString avatarFileId;
    QString lastSeenAt;  // ISO-8601, set when its last realtime connection closes; empty before
    // The devices that registered or signed in: id, the name and type they gave and when they
    // last did (ISO-8601). `/auth/devices` lists them, a revoked one as not active.
    struct SignedInDevice {
      QString deviceId;
      QString deviceName;
      QString lastSeenAt;
      QString deviceType{};
    };
    std::vector<SignedInDevice> signedInDevices;
  };

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);

  // The next requests to `path` (e.g. "/api/v1/auth/verify-signature") get these answers, in
  // order, before the endpoint answers for real again.
  void scriptNext(const QString& path, const std::vector<FakeResponse>& answers);

  // Set-up and inspection for tests.
  QString addAccount(const QByteArray& publicKey, const QString& slotId = {});
  // The user id the next account gets (the ones after it count up from there).
  void setNextUserId(int64_t userId) { _nextUserId = userId; }
  Account* account(const QString& slotId);
  // Every registered account's slot id, in slot order.
  std::vector<QString> slotIds() const;
  // The account as `/auth/me` gives it.
  Json userJson(const Account& account) const { return _userJson(account); }
  // Frees the slot: the account is forgotten and every session it holds is revoked.
  void removeAccount(const QString& slotId);
  // Every access token issued so far stops being accepted (as when they run out).
  void expireAccessTokens();
  // An access token accepted for `slotId`, as if signed in elsewhere.
  QString issueAccessToken(const QString& slotId);
  // A valid access and refresh token pair for `slotId`.
  std::pair<QString, QString> issueTokenPair(const QString& slotId);
  bool isAccessTokenValid(const QString& token) const;
  // The account a valid access token belongs to; none for an unknown or expired token.
  std::optional<QString> slotOfToken(const QString& token) const;
  std::optional<QString> slotOfAccessToken(const QString& token) const { return slotOfToken(token); }
  // The slot of the request's valid bearer token.
  std::optional<QString> slotOfBearer(const RecordedRequest& request) const { return _slotOfBearer(request); }
  int issuedChallenges() const { return _challengesIssued; }
  int refreshRequests() const { return _refreshRequests; }
  int revokedSessions() const { return _revokedFamilies; }
  // The time the key endpoints stamp on a new or repaired device key.
  void setKeyTime(const QString& isoTime) { _keyTime = isoTime; }
  // The device of `slotId` stops being let in; `onSessionRevoked` hears of it first.
  void revokeDevice(const QString& slotId, const QString& deviceId);
  // Told of every session or device revoked, while the account's tokens still reach its channels.
  std::function<void(const QString& slotId, const QString& reason)> onSessionRevoked;

private:
  FakeResponse _registerKey(const RecordedRequest& request);
  FakeResponse _challenge(const RecordedRequest& request);
  FakeResponse _verifySignature(const RecordedRequest& request);
  FakeResponse _refreshToken(const RecordedRequest& request);
  FakeResponse _me(const RecordedRequest& request);
  FakeResponse _cryptoUser(const RecordedRequest& request);
  FakeResponse _registerEncryptionDevice(const RecordedRequest& request);
  FakeResponse _repairEncryptionKey(const RecordedRequest& request);
  FakeResponse _batchDevices(const RecordedRequest& request);
  FakeResponse _batchKeys(const RecordedRequest& request);
  FakeResponse _devices(const RecordedRequest& request);
  FakeResponse _revokeOwnDevice(const RecordedRequest& request);
  static void _rememberDevice(Account& owner, const Json& body);
  Account* _accountOfUser(int64_t userId);
  std::vector<int64_t> _requestedUserIds(const RecordedRequest& request) const;
  void _storeEncryptionKey(Account& account, const QString& deviceId, const QString& publicKey, bool repair);
  std::optional<QString> _slotOfBearer(const RecordedRequest& request) const;
  Json _userJson(const Account& account) const;
  Json _issueSession(const QString& slotId, int64_t family);

  std::map<QString, std::deque<FakeResponse>> _scripted;
  std::map<QString, Account> _accounts;
  std::map<QString, QString> _challenges;  // challenge -> slot, removed when used
  struct Access {
    QString slot;
    int64_t family = 0;
    bool expired = false;
  };
  std::map<QString, Access> _access;
  struct Refresh {
    QString slot;
    int64_t family = 0;
    bool used = false;
  };
  std::map<QString, Refresh> _refresh;
  QSet<int64_t> _revoked;
  int64_t _nextUserId = 100;
  int64_t _nextFamily = 1;
  int _challengesIssued = 0;
  int _refreshRequests = 0;
  int _revokedFamilies = 0;
  QString _keyTime = QStringLiteral("2025-01-01T00:00:00.000Z");
};

}  // namespace tamrix::testing
