#pragma once

#include "calls/signaling/i_call_signaling_service.h"
#include "logging/leveled_logger.h"
#include "models/connectivity_types.h"
#include "platform/app_lifecycle.h"
#include "platform/quic/quic_config.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_stream.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class ApiService;
class Clock;
class ClockTimer;
class DnsResolverCache;
class QuicEndpoint;
class RemoteLoggerService;

// The QUIC call signaling channel: one QUIC connection to the call's relay host, one
// bidirectional stream on it, an auth line, then newline-delimited JSON both ways. The same
// connection carries the call's media datagrams: the channel hands clones of it to the QUIC media
// path and tells its owner whenever the connection changes. Writes go one at a time in the order
// of `send`; reconnects back off; when QUIC does not come up the owner is asked to move the call
// to the WebSocket channel. Disconnects the channel caused itself are told apart from real ones,
// and the connection's bootstrap, traffic, the network and the application lifecycle are
// reported to the remote log.
class QuicCallSignalingService : public QObject, public ICallSignalingService {
  Q_OBJECT
public:
  static constexpr quint16 kDefaultPort = 4433;
  static constexpr int kMaxOutgoingChars = 262'144;
  static constexpr qsizetype kReadSize = 262'144;
  static constexpr qsizetype kReadBufferLimit = 524'288;
  static constexpr int kMaxReconnectAttempts = 30;
  static constexpr int kFallbackAfterAttempts = 3;
  static constexpr int64_t kReconnectBaseDelayMs = 500;
  static constexpr int64_t kReconnectMaxDelayMs = 5'000;
  static constexpr int64_t kForceReconnectCooldownMs = 8'000;
  static constexpr int64_t kExpectedDisconnectWindowMs = 10'000;
  static constexpr int64_t kZeroFlowProbeMs = 3'000;

  // The connectivity monitor as the channel reads it: the links now (may throw), and a watch that
  // calls back on every change until the returned connection is dropped.
  struct Connectivity {
    std::function<QCoro::Task<NetworkLinks>()> checkLinks;
    std::function<QMetaObject::Connection(QObject* context, std::function<void(const NetworkLinks&)> onChange)> watch;
  };

  // Called with the connection when one is up (after the connect, again after the stream is
  // open), after every completed read, and with a null handle when it is dropped.
  using ConnectionChanged = std::function<void(const QuicConnectionHandle& connection)>;

  struct Collaborators {
    const ApiService& api;  // only its base URL is read
    Clock& clock;
    DnsResolverCache& dns;
    Connectivity connectivity;
    AppLifecycle& lifecycle;
    RemoteLoggerService& remote;
  };

  // `transport` is the client endpoint's configuration (its trusted roots among it); `port` the
  // relay's UDP port.
  QuicCallSignalingService(Collaborators collaborators, QuicClientConfig transport, quint16 port = kDefaultPort,
                           QObject* parent = nullptr);
  ~QuicCallSignalingService() override;

  void setCallContext(QString callId, QString token, std::optional<QString> ownerHost) override;
  void clearContext() override;
  QCoro::Task<void> connect(bool isReconnect = false) override;
  QCoro::Task<void> disconnect() override;
  void forceReconnect(QString reason) override;
  void send(const Json& message) override;
  bool isConnected() const override;
  QCoro::Task<std::optional<Json>> decryptIncomingE2E(Json payload, std::optional<int64_t> outerSenderId) override;
  void enableE2ESignaling(CallEncryptionManager* manager) override;
  void disableE2ESignaling() override;

  void setOnConnectionChanged(ConnectionChanged callback) { _onConnectionChanged = std::move(callback); }
  // Asks the owner to replace this channel by the WebSocket channel; without it the channel never
  // falls back by itself.
  void setOnFallbackToLegacy(std::function<void()> callback) { _onFallbackToLegacy = std::move(callback); }
  const ConnectionChanged& onConnectionChanged() const { return _onConnectionChanged; }
  const std::function<void()>& onFallbackToLegacy() const { return _onFallbackToLegacy; }

  // A clone of the signaling connection for the media path (null when there is none): the one
  // prepared right after the auth line the first time, a fresh one afterwards.
  QuicConnectionHandle cloneConnectionForMedia();
  // Final tear-down; a disposed channel never connects again.
  void dispose();
  void didChangeAppLifecycleState(AppLifecycleState state);

  // The line the channel writes first: "type", "call_id", "token", and "owner_host" when set.
  static QByteArray authLine(const QString& callId, const QString& token, const std::optional<QString>& ownerHost);
  // Errors after which waiting for QUIC is pointless: time-outs, refusals, resets, aborts.
  static bool shouldFastFallbackToLegacy(const QString& error);
  // 500 ms doubling per attempt (from 1), at most 5 s.
  static int64_t reconnectDelayMs(int attempt);
  // The names of a connectivity report: sorted, without duplicates, ["none"] when empty.
  static QStringList connectivityNames(const NetworkLinks& links);
  // "offline", "lan", "mobile", "other" or "overlay".
  static QString connectivityClass(const QStringList& names);
  static bool isOfflineConnectivityClass(const QString& connectivityClass);
  // The message of one received line (without its '\n'): none for a blank line; throws
  // `AppException` for a line that is not UTF-8 or not JSON.
  static std::optional<Json> readLine(const QByteArray& line);
  // The relay host the next connect goes to.
  QString relayHost() const;

  // State, for diagnostics and tests.
  int reconnectAttempts() const { return _reconnectAttempts; }
  bool isConnecting() const { return _connecting; }
  bool isDisposed() const { return _disposed; }
  bool isReconnectScheduled() const;
  std::optional<QString> token() const { return _token; }
  const QStringList& lastConnectivity() const { return _lastConnectivity; }
  int messagesRead() const { return _messagesRead; }
  int messagesWritten() const { return _messagesWritten; }

protected:
  void _onWrapOutcome(WrapOutcome outcome, const QString& type, int64_t target, bool newlyPlain,
                      const QString& error) override;

private:
  struct ExpectedDisconnect {
    QString reason;
    int64_t markedAtMs = 0;
  };
  // A connect attempt that saw another session epoch, or a disposed channel, after a wait.
  struct Abandoned {};

  static QCoro::Task<void> _connectAttempt(QPointer<QuicCallSignalingService> self, bool isReconnect);
  static QCoro::Task<void> _readLoop(QPointer<QuicCallSignalingService> self, uint64_t generation, QuicStream stream);
  static QCoro::Task<void> _drainSendQueue(QPointer<QuicCallSignalingService> self, uint64_t generation);
  static QCoro::Task<void> _snapshotConnectivity(QPointer<QuicCallSignalingService> self, bool withLogging);
  static QCoro::Task<void> _runScheduledReconnect(QPointer<QuicCallSignalingService> self);
  static QCoro::Task<void> _runForceReconnect(QPointer<QuicCallSignalingService> self, QString reason);
  static QCoro::Task<void> _doSend(QPointer<QuicCallSignalingService> self, uint64_t generation, QByteArray line);

  void _startReadLoop();
  // Handles one read's bytes; false once the loop must end.
  bool _takeChunk(uint64_t generation, const QByteArray& chunk);
  void _handleLine(const QByteArray& line);
  void _enqueueSend(const QByteArray& line);
  void _resetSendQueue();
  void _handleDisconnect(const std::optional<QString>& error);
  // Ends the connection after a failed read or write, logging the failure unless it was a disposal.
  void _disconnectAfter(const std::exception_ptr& failure, const QString& logPrefix, bool severe);
  void _dropConnection();
  void _releasePreparedClone() { _preparedMediaConnection = QuicConnectionHandle(); }
  void _prepareMediaConnectionClone();
  void _scheduleReconnect();
  void _stopReconnectTimer();
  void _notifyConnectionChanged(const QuicConnectionHandle& connection);
  // The failure path of a connect attempt; true when the error goes to the caller.
  bool _failConnect(const QString& error, bool isReconnect);
  void _succeedConnect(bool isReconnect);
  bool _isSessionEpochCurrent(uint64_t epoch) const { return !_disposed && epoch == _sessionEpoch; }

  // Diagnostics (quic_call_signaling_diagnostics.cpp).
  void _attachObservers();
  void _detachObservers();
  void _markConnectionUp();
  void _resetConnectionDiagnostics();
  void _armZeroFlowProbe();
  void _cancelZeroFlowProbe();
  void _onZeroFlowProbe(const QString& callId);
  void _refreshConnectivitySnapshot(bool withLogging);
  void _storeConnectivity(const NetworkLinks& links, bool withLogging);
  void _onConnectivityChanged(const NetworkLinks& links);
  void _emitBootstrapStage(const QString& stage, const std::optional<QString>& error = std::nullopt);
  void _emitConnectionSnapshot(const QString& event, const QuicConnectionHandle& connection,
                               const std::optional<QString>& reason, const std::optional<QString>& error);
  void _emitMessageEvent(bool inbound, const QString& type);
  Json _sinceMs(const std::optional<int64_t>& at) const;
  Json _lifecycleJson() const;
  Json _connectivityJson() const;
  Json _callIdJson() const;

  const ApiService& _api;
  Clock& _clock;
  DnsResolverCache& _dns;
  Connectivity _connectivity;
  AppLifecycle& _lifecycle;
  RemoteLoggerService& _remote;
  QuicClientConfig _transport;
  quint16 _port;
  LeveledLogger _log{QStringLiteral("QuicSignalingService")};

  ConnectionChanged _onConnectionChanged;
  std::function<void()> _onFallbackToLegacy;

  std::optional<QString> _callId, _token, _ownerHost;
  uint64_t _sessionEpoch = 0;
  bool _shouldReconnect = false;
  bool _connecting = false;
  int _reconnectAttempts = 0;
  ClockTimer* _reconnectTimer = nullptr;
  bool _forceReconnectInFlight = false;
  std::optional<int64_t> _lastForceReconnectAtMs;
  bool _disposed = false;

  std::shared_ptr<QuicEndpoint> _endpoint;
  QuicConnectionHandle _connection;
  QuicConnectionHandle _preparedMediaConnection;
  QuicStream _sendStream, _recvStream;
  bool _hasStreams = false;
  QByteArray _readBuffer;
  bool _readLoopActive = false;
  uint64_t _readLoopGeneration = 0;
  // Lines waiting for the one write that runs at a time, and the generation whose drain runs.
  std::deque<QByteArray> _sendQueue;
  uint64_t _sendQueueGeneration = 0;
  std::optional<uint64_t> _drainingGeneration;
  std::optional<ExpectedDisconnect> _expectedDisconnect;

  // Of the attempt running or last run, for the bootstrap stages.
  QString _attemptHost;
  std::optional<QString> _attemptResolvedHost;
  bool _attemptEndpointReused = false;
  bool _attemptIsReconnect = false;

  std::optional<int64_t> _connectedAt, _lastReadAt, _lastWriteAt;
  int _messagesRead = 0, _messagesWritten = 0;
  int64_t _bytesRead = 0, _bytesWritten = 0;
  std::optional<QString> _lastInboundType, _lastOutboundType;
  ClockTimer* _zeroFlowProbeTimer = nullptr;
  QString _zeroFlowProbeCallId;
  std::optional<AppLifecycleState> _lifecycleState;
  QStringList _lastConnectivity;
  QMetaObject::Connection _connectivitySubscription, _lifecycleSubscription;
  bool _observersAttached = false;
};

}  // namespace tamrix
