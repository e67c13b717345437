#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"
#include "platform/app_lifecycle.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_stream.h"
#include "services/realtime/realtime_handler_registry.h"
#include "services/realtime/realtime_line_decoder.h"
#include "services/realtime/realtime_transport_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class QuicEndpoint;
class RealtimeAddressing;
class RealtimeRouting;

// The QUIC transport of the realtime channel: after an auth line on one bidirectional stream to
// the QUIC gateway it reads line-separated JSON events and writes nothing but pings. It watches
// its own health (connect, bootstrap, reads, writes, pongs, resume) and reports each failure
// once, with a reason, as a `fallback_required` event and through its fallback callback.
class QuicRealtimeChatService : public RealtimeTransportClient {
  Q_OBJECT
public:
  using FallbackCallback = std::function<void(const QString& reason, const std::optional<QString>& error)>;

  static constexpr std::chrono::milliseconds kConnectTimeout{3000};
  static constexpr std::chrono::milliseconds kBootstrapTimeout{3000};
  static constexpr std::chrono::milliseconds kPingInterval{20'000};
  static constexpr std::chrono::milliseconds kBackgroundPingInterval{5'000};
  static constexpr std::chrono::milliseconds kPongTimeout{60'000};
  static constexpr int64_t kStalePongMs = 45'000;
  static constexpr qsizetype kReadSize = 262'144;
  static constexpr qsizetype kLineBufferLimit = 524'288;
  static constexpr int64_t kEarlyAuthWindowMs = 3'000;

  QuicRealtimeChatService(QString baseUrl, QString debugSessionId, FallbackCallback fallback, QString token,
                          RealtimeAddressing& addressing, RealtimeRouting& routing, Clock& clock,
                          QObject* parent = nullptr);
  ~QuicRealtimeChatService() override;

  void connect() override;
  void disconnect() override;
  void on(const QString& type, RealtimeHandler handler) override;
  void off(const QString& type, const RealtimeHandler& handler) override;
  bool isConnected() const override;
  bool isConnecting() const override { return _connecting; }

  void didChangeAppLifecycleState(AppLifecycleState state);

  // What the realtime chat service builds QUIC transports with.
  using Factory =
      std::function<RealtimeTransportClient*(const QString& baseUrl, const QString& debugSessionId,
                                             FallbackCallback fallback, const QString& token, QObject* parent)>;
  static Factory factory(RealtimeAddressing& addressing, RealtimeRouting& routing, Clock& clock);

  // "<tag> key=value ..." with lists as [a,b], values over 160 characters cut to 157 and "...",
  // null values left out.
  static QString formatDiagMessage(const QString& tag, const Json& fields);
  static bool isAuthRejectionError(const QString& error);
  bool isLikelyAuthRejection(const QString& error) const;

  // The process-wide call-in-progress flag that the call phases set.
  static bool callInProgress();
  static void setCallInProgress(bool inProgress);

  // State, for diagnostics and tests.
  const QString& debugSessionId() const { return _debugSessionId; }
  int pingsSent() const { return _pingsSent; }
  int pongsReceived() const { return _pongsReceived; }
  int messagesRead() const { return _messagesRead; }
  // Bytes taken from the stream, a line's unfinished part included (it shows in no count of lines).
  int64_t bytesRead() const { return _bytesRead; }
  std::chrono::milliseconds pingInterval() const;

private:
  static QCoro::Task<void> _connectInternal(QPointer<QuicRealtimeChatService> self, uint64_t attempt);
  static QCoro::Task<void> _readLoop(QPointer<QuicRealtimeChatService> self, uint64_t generation, QuicStream stream);
  static QCoro::Task<void> _writePing(QPointer<QuicRealtimeChatService> self, QuicStream stream);
  void _startReadLoop();
  bool _processLines(uint64_t generation);
  void _markBootstrapReady(const QString& type);
  void _startPing(std::optional<std::chrono::milliseconds> interval = std::nullopt);
  void _sendPing();
  void _restartPongTimeout();
  void _handleDisconnect(const QString& reason, const std::optional<QString>& error);
  void _triggerFallback(const QString& reason, const std::optional<QString>& error);
  void _resetTransportState(bool dropEndpoint = false);
  void _notifyListeners(const QString& type, const Json& payload);
  void _emitBootstrapStage(const QString& stage, const std::optional<QString>& resolvedHost,
                           const std::optional<QString>& error, const Json& extra = Json::object());
  void _emitConnectionSnapshot(const QString& event, const QuicConnectionHandle& connection,
                               const std::optional<QString>& reason, const std::optional<QString>& error);
  void _attachDiagnosticObservers();
  void _detachDiagnosticObservers();
  Json _sinceMs(const std::optional<int64_t>& at) const;
  Json _uptimeMs() const;
  QString _lifecycleName() const;
  bool _isReady() const { return _bootstrapReady; }

  QString _baseUrl;
  QString _host;
  QString _debugSessionId;
  FallbackCallback _fallback;
  QString _token;
  RealtimeAddressing& _addressing;
  RealtimeRouting& _routing;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("QuicRealtimeChatService")};
  RealtimeHandlerRegistry _handlers;

  std::shared_ptr<QuicEndpoint> _endpoint;
  QuicConnectionHandle _connection;
  QuicStream _stream;
  bool _hasStream = false;
  ClockTimer* _pingTimer = nullptr;
  ClockTimer* _pongTimer = nullptr;
  ClockTimer* _bootstrapTimer = nullptr;

  bool _connected = false;
  bool _connecting = false;
  bool _manualDisconnect = false;
  bool _fallbackReported = false;
  bool _readLoopRunning = false;
  bool _observersAttached = false;
  bool _bootstrapReady = false;
  bool _endpointReused = false;
  uint64_t _readGeneration = 0;
  uint64_t _connectAttempt = 0;
  RealtimeLineDecoder _lines;
  std::optional<QString> _resolvedHost;

  std::optional<AppLifecycleState> _lifecycle;
  QMetaObject::Connection _lifecycleConnection;

  std::optional<int64_t> _readySince, _lastRead, _lastWrite, _lastPing, _lastPong;
  int _messagesRead = 0, _messagesWritten = 0, _pingsSent = 0, _pongsReceived = 0, _serverFramesRead = 0;
  int64_t _bytesRead = 0, _bytesWritten = 0;
};

}  // namespace tamrix
