#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "services/network/connectivity_state.h"
#include "services/quic/api_quic_attempt_policy.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class ApiReauthFlight;
class Clock;
class UploadCancellation;

// What a `getCoalesced` caller learns about how its answer was obtained.
struct CoalescedRequestDebugInfo {
  QString source;  // cache_hit, network, stale_fallback, error, single_flight_join, single_flight_join_error
  int64_t waitMs = 0;
  std::optional<int64_t> cacheAgeMs;
  std::optional<int64_t> cacheTtlLeftMs;
};

// The signing half of the device-key repair, owned by the encryption subsystem.
class RepairKeySigner {
public:
  virtual ~RepairKeySigner() = default;
  virtual QString buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId,
                                                 const QString& publicKey, const QString& userId) = 0;
  // Base64 signature of the message; throws when the key cannot be read.
  virtual QString signRepairKeyMessageWithPrivateKey(const QString& message, const QString& privateKeyPem) = 0;
};

// Task owner routing of task requests, owned by the tasks subsystem.
struct TaskOwnerRouting {
  // {"owner_host": <host>} for the owner host, or nullopt when there is none.
  std::function<std::optional<Json>(const std::optional<QString>& ownerHost)> queryParams;
  // The request map with the owner's routing field added.
  std::function<Json(const Json& request, const std::optional<QString>& ownerHost)> withOwnerHost;
};

using ApiHeaders = QList<QPair<QString, QString>>;

struct ApiServiceOptions {
  std::optional<QString> baseUrl;
  ConnectivityState* connectivityProvider = nullptr;
  std::optional<QString> token;
  Clock* clock = nullptr;  // the system clock when none
};

struct ApiGetOptions {
  Json queryParams;  // a map, or null
  std::chrono::milliseconds timeout{30'000};
  std::optional<QString> baseUrlOverride;
  bool allowReauth = true;
  ApiHeaders headers;
};

struct ApiPostOptions {
  std::chrono::milliseconds timeout{30'000};
  // Retries a failure before the request reached the connection; once handed over, the request
  // goes out again only when it is `idempotent` (the server may have acted on it already).
  bool retryOnTimeout = false;
  bool idempotent = false;
  std::optional<QString> baseUrlOverride;
  bool allowReauth = true;
  ApiHeaders headers;
};

struct ApiUploadOptions {
  std::optional<Json> fields;  // form fields; a map, normalised to text values
  // Bytes sent so far and the total: the file size over QUIC, the whole multipart body over HTTPS.
  std::function<void(qint64 sent, qint64 total)> onProgress;
  std::optional<std::chrono::milliseconds> timeout;  // default: (size in whole MiB + 5) minutes
  QPointer<UploadCancellation> cancellation;
  // The name the server is told the file has; none: the file's own. A sender's temporary copy
  // carries a name of its own that must not reach the other side.
  std::optional<QString> fileName;
};

// The one JSON REST client: every verb goes to `<base>/api/v1<endpoint>` with the standard
// headers, retries network failures and rate limits within a per-endpoint budget, rotates to
// fallback hosts on connection failures, re-authenticates once on 401 through a hook, and maps
// responses to a decoded value or an exception whose text carries the HTTP status.
class ApiService : public QObject {
  Q_OBJECT
public:
  using Headers = ApiHeaders;
  // Signs in again silently; the new token, or none.
  using ReauthHandler = std::function<QCoro::Task<std::optional<QString>>()>;
  using OnDebug = std::function<void(const CoalescedRequestDebugInfo&)>;

  static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
  static constexpr std::chrono::milliseconds kReauthTimeout{10'000};
  static constexpr int kRateLimitRetries = 3;
  static constexpr int64_t kRateLimitBaseDelayMs = 800;
  static constexpr int64_t kRateLimitDelayCapMs = 20'000;
  static constexpr int64_t kNetworkRetryDelayMs = 600;
  static constexpr int kRetryBudget = 6;
  static constexpr int64_t kRetryBudgetWindowMs = 35'000;
  static constexpr int kResponseCacheLimit = 128;
  static constexpr int64_t kStaleWindowMs = 20'000;
  // A response body of this many bytes or more is parsed on the background pool.
  static constexpr qsizetype kPoolDecodeBytes = 64 * 1024;
  static inline const QString kRoutingCapability =
      QStringLiteral("strict, owner_host, owner-routing-v1, wrong-backend-handler-v1");

  using Options = ApiServiceOptions;
  using GetOptions = ApiGetOptions;
  using PostOptions = ApiPostOptions;
  using UploadOptions = ApiUploadOptions;

  explicit ApiService(Options options = {}, QObject* parent = nullptr);
  ~ApiService() override;

  QString baseUrl() const { return _baseUrl; }
  std::optional<QString> token() const { return _token; }
  std::optional<QString> clientDeviceId() const { return _clientDeviceId; }
  // The base URL requests use now (the DNS fallback host when one is in use).
  QString resolvedBaseUrl() const { return _resolveBaseUrl(std::nullopt, std::nullopt); }

  // Plain http is taken only for loopback servers; any other http base is refused (logged).
  bool setBaseUrl(const QString& url);
  void setToken(const std::optional<QString>& token);
  void setClientDeviceId(const std::optional<QString>& id);
  void setConnectivityProvider(ConnectivityState* provider) { _connectivity = provider; }
  void setReauthHandler(ReauthHandler handler) { _reauthHandler = std::move(handler); }
  void setQuicAttemptPolicy(std::shared_ptr<ApiQuicAttemptPolicy> policy) { _quicPolicy = std::move(policy); }
  void setRepairKeySigner(std::shared_ptr<RepairKeySigner> signer) { _repairSigner = std::move(signer); }
  void setTaskOwnerRouting(TaskOwnerRouting routing) { _taskOwnerRouting = std::move(routing); }

  QCoro::Task<Json> get(QString endpoint, GetOptions options = {});
  QCoro::Task<Json> post(QString endpoint, Json body, PostOptions options = {});
  QCoro::Task<Json> patch(QString endpoint, Json body);
  // DELETE (`delete` is taken by the language).
  QCoro::Task<Json> del(QString endpoint, Json queryParams = nullptr,
                        std::chrono::milliseconds timeout = kDefaultTimeout);

  // Sends one local file with text fields to an upload endpoint: over QUIC up to 20 MiB when the
  // routing sends uploads there (falling back to multipart while nothing of the request is
  // complete on the wire), else as a multipart POST streamed from disk. Fails like the verbs do,
  // and with `ApiUploadCancelledException` after a cancel.
  QCoro::Task<Json> uploadFile(QString endpoint, QString filePath, UploadOptions options = {});

  // Coalesced reads: one request shared by concurrent callers, answers kept for `ttl` and served
  // stale for 20 s after expiry when a fresh request fails.
  QCoro::Task<Json> getCoalesced(QString endpoint, std::chrono::milliseconds ttl, OnDebug onDebug = {},
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The same answer as `getCoalesced` gives, shared with the other callers and not copied, for a
  // caller that only reads it: while it is held, the caller that would take the value copies it,
  // so it is let go as soon as it is read.
  QCoro::Task<std::shared_ptr<const Json>> getCoalescedShared(QString endpoint, std::chrono::milliseconds ttl,
                                                              std::optional<std::chrono::milliseconds> timeout);
  QCoro::Task<Json> postCoalesced(Json body, std::optional<QString> explicitKey, std::chrono::milliseconds ttl);
  void invalidateCoalescedCache();
  // Drops what is kept for a GET of `endpoint`: the next caller fetches anew rather than take a
  // kept answer or join a fetch that began before the change it has to see. A fetch under way still
  // answers the callers that joined it, but no longer fills the cache.
  void forgetCoalescedGet(const QString& endpoint);

  // Endpoint operations.
  QCoro::Task<void> registerOrRepairEncryptionDevice(QString deviceId, QString deviceName, QString publicKey,
                                                     std::optional<QString> privateKeyPem = std::nullopt,
                                                     std::optional<QString> userId = std::nullopt);
  QCoro::Task<std::optional<QString>> createFileShareLink(QString fileId);
  QCoro::Task<Json> getTaskComments(int64_t taskId, std::optional<QString> ownerHost);
  QCoro::Task<Json> addTaskComment(int64_t taskId, QString text, std::optional<QString> ownerHost);

  // Pieces with rules of their own, public for tests.
  static QString encodeQuery(const Json& query);
  // The id as one percent-encoded path segment; nullopt for "", "." and "..".
  static std::optional<QString> encodePathSegment(const QString& id);
  // The same for an id that must make a path (a call's, a message's): throws `AppException` for
  // "", "." and "..", which would name another resource than the one meant.
  static QString requirePathSegment(const QString& id);
  static std::optional<int64_t> parseRetryAfterHeader(const QString& header, const QDateTime& nowUtc);
  static QString canonicalize(const Json& body);
  QString buildRequestKey(const QString& endpoint, const QString& method, const Json& body = nullptr,
                          const std::optional<QString>& explicitKey = std::nullopt) const;
  static bool isFallbackRotationError(const QString& errorText);
  static bool shouldDisableDnsFallbackForEndpoint(const QString& endpoint);
  // Text form of whatever was thrown, as the retry and error rules read it.
  static QString errorText(const std::exception_ptr& error);
  // How a body appears in a (debug-build) log line: nothing of credential, key and signature
  // endpoints, secret-named fields masked elsewhere, cut to `limit` characters.
  static QString logPreview(const Json& body, const QString& endpoint, int limit);

  // State, for diagnostics and tests.
  int dnsFallbackIndex() const { return _dnsFallbackIndex; }
  QStringList dnsFallbackChain() const { return _dnsFallbackChain; }
  int responseCacheSize() const { return static_cast<int>(_responseCache.size()); }
  // The bytes the kept answers take, as kept.
  int64_t responseCacheBytes() const;

private:
  struct RequestSpec {
    QString method;
    QString endpoint;
    Json body;
    Json query;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::optional<QString> baseUrlOverride;
    bool allowReauth = true;
    Headers headers;
    bool retryNetwork = false;
    bool idempotent = false;  // a POST, PATCH or DELETE the server may receive twice
    bool allowDnsFallback = true;
    bool retryOnRateLimit = true;
    bool reauthenticated = false;  // a replay after re-authentication: a second 401 fails
  };
  struct ResponseCacheEntry {
    Json value;  // the answer packed: a binary value of its MessagePack form (api_service_coalesced.cpp)
    int64_t storedAtMs;
    int64_t expiresAtMs;
  };
  // One answer of a coalesced request as its callers share it: the value, and for a long one its
  // packed form as the cache keeps it. Each caller but the last makes its own copy from the packed
  // form on the background pool: a long list copied here would take megabytes of this thread's
  // heap for as long as that caller holds it, and leave them as holes between what the others
  // keep of it.
  struct SharedAnswer {
    Json value;
    std::optional<Json> packed;
  };
  struct RetryBudgetEntry {
    int64_t windowStartMs;
    int count;
  };

  // Requests (api_service.cpp).
  QCoro::Task<Json> _request(RequestSpec outgoing);
  QCoro::Task<Json> _attempt(RequestSpec outgoing);
  // A failure's text cut for the transport status ("unknown_error" when empty, 180 characters).
  static QString _failureSummary(const QString& text);
  // Rethrows a request's failure; a network failure or time-out tells the connectivity provider
  // and becomes `ApiServiceOfflineException`.
  [[noreturn]] void _rethrowFailure(const std::exception_ptr& error, const QString& text);
  QCoro::Task<ApiResponse> _sendHttps(QString method, QString url, Headers headers, std::optional<QByteArray> body,
                                      std::chrono::milliseconds timeout, bool idempotent);
  QCoro::Task<Json> _handleResponseWithReauth(ApiResponse response, RequestSpec outgoing);
  QCoro::Task<std::optional<QString>> _reauthOnce();
  static QCoro::Task<void> _runReauthHandler(std::shared_ptr<ApiReauthFlight> flight, ReauthHandler handler);
  Json _handleResponse(const ApiResponse& response, const QString& endpoint);
  // The same for a body decoded already (nullopt: empty or not JSON).
  Json _handleDecoded(const ApiResponse& response, const QString& endpoint, std::optional<Json> decoded);
  // The body's JSON; a long body (the list of every chat) is parsed on the background pool, so
  // the main thread keeps serving input and frames meanwhile.
  static QCoro::Task<std::optional<Json>> _decodeBody(QByteArray body);
  QString _resolveBaseUrl(const std::optional<QString>& baseUrlOverride, const std::optional<QString>& endpoint) const;
  Headers _buildHeaders(const Headers& extraHeaders) const;
  ApiAttemptContext _contextFor(const RequestSpec& outgoing, const QString& baseUrl) const;

  // Retries and fallback rotation (api_service_retry.cpp).
  using Attempt = std::function<QCoro::Task<Json>()>;
  // Runs `attempt` (the verb's own attempt when none) under the retry rules of `outgoing`.
  QCoro::Task<Json> _withNetworkRetry(RequestSpec outgoing, Attempt attempt = {});
  bool _consumeRetryBudget(const QString& label);
  bool _tryActivateDnsFallback(const QString& errorText, const QString& label);
  void _resetDnsFallbackState();

  // File upload (api_service_upload.cpp).
  struct UploadRun;
  QCoro::Task<Json> _uploadAttempt(RequestSpec outgoing, std::shared_ptr<UploadRun> run);
  QCoro::Task<ApiResponse> _sendLegacyMultipartUpload(std::shared_ptr<UploadRun> run, QString url);

  // Coalescing (api_service_coalesced.cpp).
  QCoro::Task<Json> _coalesced(QString method, QString endpoint, Json body, QString key, std::chrono::milliseconds ttl,
                               OnDebug onDebug, std::optional<std::chrono::milliseconds> timeout);
  QCoro::Task<std::shared_ptr<SharedAnswer>> _coalescedShared(QString method, QString endpoint, Json body, QString key,
                                                              std::chrono::milliseconds ttl, OnDebug onDebug,
                                                              std::optional<std::chrono::milliseconds> timeout);
  QCoro::Task<std::shared_ptr<SharedAnswer>> _coalescedFetch(QString method, QString endpoint, Json body, QString key,
                                                             quint64 generation, std::chrono::milliseconds ttl,
                                                             OnDebug onDebug,
                                                             std::optional<std::chrono::milliseconds> timeout,
                                                             int64_t calledAtMs);
  // One caller's own value of a shared answer: the last caller takes the value itself.
  static QCoro::Task<Json> _ownCopy(std::shared_ptr<SharedAnswer> answer);
  void _trimResponseCache();

  // True once the service's destructor has begun: a request resumed by its reply's abort there
  // must end as offline rather than read or retry through a service being taken apart.
  static bool isGone(const QPointer<ApiService>& self) { return !self || self->_closing; }

  bool _closing = false;
  Clock& _clock;
  QNetworkAccessManager* _http;
  QString _baseUrl;
  std::optional<QString> _token;
  std::optional<QString> _clientDeviceId;
  QPointer<ConnectivityState> _connectivity;
  ReauthHandler _reauthHandler;
  std::shared_ptr<ApiReauthFlight> _reauthFlight;
  std::shared_ptr<ApiQuicAttemptPolicy> _quicPolicy;
  std::shared_ptr<RepairKeySigner> _repairSigner;
  TaskOwnerRouting _taskOwnerRouting;

  QHash<QString, std::shared_ptr<SingleFlight<std::shared_ptr<SharedAnswer>>>> _inFlight;
  QHash<QString, ResponseCacheEntry> _responseCache;
  // Per request key, raised by `forgetCoalescedGet`: a fetch begun under an older generation keeps
  // its hands off the cache and the in-flight entry.
  QHash<QString, quint64> _coalescedGenerations;
  QHash<QString, RetryBudgetEntry> _retryBudget;

  int _dnsFallbackIndex = -1;
  int _dnsFallbackSteps = 0;
  QStringList _dnsFallbackChain;
};

}  // namespace tamrix
