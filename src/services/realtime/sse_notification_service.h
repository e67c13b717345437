#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "services/realtime/sse_line_splitter.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tamrix {

namespace platform {
class Preferences;
}
class SseServerRouting;
class TokenManager;

// The long-lived server-sent event stream "/api/v1/notifications/stream", the notification channel
// beside (or instead of) the realtime channel. It turns every "data: " line into a call of the
// matching callback, reconnects on a back-off ladder with an attempt limit and a reconnect budget,
// moves to fallback hosts when the server cannot be reached, and after a 401 refreshes its own
// token once before it pauses behind an authentication circuit breaker. The notification router
// installs the callbacks, hands over the base URL and token, and decides when the stream runs.
class SseNotificationService : public QObject {
  Q_OBJECT
public:
  using EventCallback = std::function<void(const Json& event)>;

  static constexpr int kMaxReconnectAttempts = 10;
  static constexpr int kReconnectBudget = 8;
  static constexpr std::chrono::milliseconds kReconnectBudgetWindow{120'000};
  static constexpr std::chrono::milliseconds kBudgetPause{30'000};
  static constexpr std::chrono::milliseconds kMaxBackoff{30'000};
  static constexpr std::chrono::milliseconds kHeadTimeout{10'000};
  static constexpr std::chrono::milliseconds kRefreshTimeout{10'000};
  static constexpr std::chrono::milliseconds kAuthCircuitPause{30'000};
  static constexpr std::chrono::milliseconds kLogInterval{8'000};
  static inline const QString kStreamPath = QStringLiteral("/api/v1/notifications/stream");

  explicit SseNotificationService(Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~SseNotificationService() override;

  // Collaborators; each may stay unset (no slot key, no stored tokens; the routing defaults to the process-wide
  // addressing).
  void setPreferences(platform::Preferences* prefs) { _prefs = prefs; }
  void setTokenManager(TokenManager* tokens) { _tokens = tokens; }
  void setServerRouting(std::shared_ptr<SseServerRouting> routing);

  // Callbacks; an event whose callback is missing is dropped.
  EventCallback onCallInvite;
  EventCallback onCallCancel;
  EventCallback onCallEnded;
  EventCallback onCallAnsweredElsewhere;
  EventCallback onSessionRevoked;
  EventCallback onChatMessage;
  EventCallback onRuntimePolicyChanged;
  EventCallback onRuntimeAction;
  std::function<void()> onConnected;
  std::function<void(const std::optional<QString>& reason)> onDisconnected;

  // Opens the stream unless it is open; joins an attempt in progress. Completes once the response
  // status was handled, not when the stream ends. Never throws.
  QCoro::Task<void> connect();
  // Takes the stream down without notification; a pending reconnect and a pending attempt end for
  // good. Attempts, budget, token and circuit stay.
  void disconnect(const QString& reason);
  // A fresh start: attempts 0, circuit closed, teardown with notification, then `connect`.
  QCoro::Task<void> reconnect();
  // The server to use (normalised, "/api/v1" removed); resets the host rotation. Does not reconnect.
  void setBaseUrl(const QString& url);
  // The bearer token (trimmed; empty counts as none); closes the circuit. Does not reconnect.
  void updateAuthToken(const std::optional<QString>& token);
  // Forgets everything and removes the callbacks, except the two runtime-control ones.
  void dispose();

  bool isConnected() const { return _isConnected; }

  // State, for diagnostics and tests.
  bool isConnecting() const { return _connecting; }
  int reconnectAttempts() const { return _reconnectAttempts; }
  // Time left until the armed reconnect fires; none when none is armed.
  std::optional<std::chrono::milliseconds> pendingReconnectDelay() const;
  int fallbackIndex() const { return _fallbackIndex; }
  std::optional<QString> activeBaseUrl() const { return _activeBaseUrl; }
  std::optional<QString> bearerToken() const { return _bearerToken; }
  std::optional<QString> baseUrlOverride() const { return _baseUrlOverride; }
  QString slotKey() const { return _slotKey; }
  bool isAuthCircuitOpen() { return _isAuthCircuitOpen(); }

  // The delay before the next reconnect given the attempts made: 0, then 2^(n-1) s capped at 30 s,
  // plus `jitterMs` (0..499) whenever it is above zero.
  static std::chrono::milliseconds reconnectDelayFor(int attempts, int jitterMs);
  // The error's text trimmed, "unknown_error" when empty, cut to 180 characters plus "...".
  static QString errorSummary(const QString& error);
  static bool isRecoverableError(const std::optional<QString>& error);

private:
  struct LogRateLimitState {
    std::optional<int64_t> lastMs;
    int suppressed = 0;
  };
  enum class LogRateLevel { warn, error };
  struct HeadGate;

  QCoro::Task<void> _connectInternal();
  QCoro::Task<std::optional<QString>> _resolveAuthToken();
  QString _resolveReconnectSlotKey() const;
  QString _normalizedBaseUrl() const;
  void _refreshSseFallbackChain();
  QString _resolveSseBaseUrl() const;
  void _resetSseFallbackState();
  bool _tryRotateSseFallback(const QString& reason, const std::optional<QString>& error,
                             std::optional<int> statusCode = std::nullopt);

  void _onReadyRead(QNetworkReply* reply);
  void _onStreamFinished(QNetworkReply* reply);
  void _handleLine(const QString& line);
  void _handleEvent(const Json& event);
  void _handleError(const QString& error);
  void _handleDone();
  void _disconnect(const std::optional<QString>& reason = std::nullopt, bool notify = true);
  void _closeClient();

  void _scheduleReconnect(std::optional<std::chrono::milliseconds> forcedDelay = std::nullopt);
  std::chrono::milliseconds _nextReconnectDelay() const;
  bool _consumeReconnectBudget();
  void _onReconnectTimer();

  void _openAuthCircuit();
  bool _isAuthCircuitOpen();
  void _closeAuthCircuit() { _authCircuitEndMs.reset(); }
  QCoro::Task<bool> _handleUnauthorizedAndRefresh();
  QCoro::Task<bool> _refreshAuthTokenSingleFlight();
  QCoro::Task<bool> _refreshAuthToken();

  void _logRateLimited(const QString& key, const QString& message, const std::optional<QString>& error,
                       LogRateLevel level);
  void _logWarnRateLimited(const QString& key, const QString& message,
                           const std::optional<QString>& error = std::nullopt) {
    _logRateLimited(key, message, error, LogRateLevel::warn);
  }
  void _logErrorRateLimited(const QString& key, const QString& message,
                            const std::optional<QString>& error = std::nullopt) {
    _logRateLimited(key, message, error, LogRateLevel::error);
  }

  static QString _hostOf(const std::optional<QString>& url);
  static QString _withHost(const QString& url, const QString& host);

  Clock& _clock;
  platform::Preferences* _prefs = nullptr;
  TokenManager* _tokens = nullptr;
  std::shared_ptr<SseServerRouting> _routing;

  std::optional<QString> _baseUrlOverride;
  QPointer<QNetworkAccessManager> _http;
  QPointer<QNetworkReply> _reply;
  std::shared_ptr<HeadGate> _headGate;
  SseLineSplitter _splitter;
  SingleFlight<void> _connectFlight;
  SingleFlight<bool> _refreshFlight;
  QPointer<QNetworkAccessManager> _refreshHttp;

  bool _isConnected = false;
  bool _connecting = false;
  // Moves on every teardown: an attempt that was pending across one is stale and ends silently.
  uint64_t _attemptEpoch = 0;
  int _fallbackIndex = -1;
  QStringList _fallbackChain;
  std::optional<QString> _activeBaseUrl;
  ClockTimer* _reconnectTimer = nullptr;
  QString _slotKey = QStringLiteral("default");
  std::optional<QString> _bearerToken;
  std::optional<int64_t> _authCircuitEndMs;  // monotonic
  std::map<QString, LogRateLimitState> _logRates;
  std::deque<int64_t> _reconnectTimesMs;  // monotonic
  int _reconnectAttempts = 0;
};

}  // namespace tamrix
