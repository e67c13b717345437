#pragma once

#include "calls/quic_call/quic_media_stats.h"
#include "calls/quic_call/sender_network_monitor.h"
#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class NativeAudioBridge;
class QuicAudioCodecSetup;
class QuicMediaCapture;
class QuicMediaConnection;
class QuicMediaEncryption;
class QuicMediaPlayback;
class QuicMediaReceivePath;
class QuicMediaSendPath;
class RemoteLoggerService;
struct QuicMediaCounters;
struct QuicMediaRunState;

// The measuring side of a call's QUIC media: the snapshot, the 5 s tick with its three watchdogs
// (a capture that never delivers, one that stops delivering, inbound media that stops while
// outbound flows) and the QoS telemetry summary. It reads every part of the service and acts on
// three of them: it asks the capture to recover or restart, and drops the connection's clones
// when inbound media stalls.
class QuicMediaStatistics : public QObject {
public:
  static constexpr std::chrono::milliseconds kStatsInterval{5000};
  static constexpr int64_t kRxStallHoldOffUs = 30'000'000;

  using ReasonCallback = std::function<void(const QString& reason)>;

  struct Parts {
    QRecursiveMutex& lock;
    const QuicMediaRunState& run;
    const QuicMediaCounters& counters;
    QuicMediaConnection& connection;
    const QuicMediaSendPath& send;
    QuicMediaReceivePath& receive;
    QuicMediaPlayback& playback;
    QuicMediaCapture& capture;
    const QuicAudioCodecSetup& codec;
    const QuicMediaEncryption& encryption;
    NativeAudioBridge& audio;
    Clock& clock;
    RemoteLoggerService& remote;
  };
  struct Ports {
    // Both Opus instances are enabled and initialised.
    std::function<bool()> opusEnabled;
    // The tick's map, for the service's listeners.
    std::function<void(std::shared_ptr<Json> tick)> tick;
  };

  QuicMediaStatistics(Parts parts, Ports ports, QObject* parent = nullptr);

  // The on-demand snapshot; outside a running pipeline the values last held.
  QuicMediaStats stats() const;
  // The QoS summary the core lays over the WebRTC one; empty while not active.
  Json buildTransportTelemetrySummary(int expectedRemoteSenders) const;

  // The start's reset of the watchdogs (the inbound-stall recoveries count on).
  void resetForStart();
  void startTimer();
  void stopTimer();
  void recordStartup(int64_t initQuicMediaMs) { _initQuicMediaMs = initQuicMediaMs; }

  void setOnInboundStall(ReasonCallback callback) { _onInboundStall = std::move(callback); }
  void setOnCaptureStartExhausted(ReasonCallback callback) { _onCaptureStartExhausted = std::move(callback); }

  int rxStallRecoveries() const { return _rxStallRecoveries; }
  int64_t initQuicMediaMs() const { return _initQuicMediaMs; }

private:
  void _statsTick();
  SenderNetworkMonitor::Snapshot _aggregateRxNetworkStats(const Json& senderMaps) const;
  void _zeroCaptureWatchdog();
  void _captureStallWatchdog();
  void _inboundStallWatchdog(int previousCaptureCount);
  static QCoro::Task<void> _collectRingBuffer(QPointer<QuicMediaStatistics> self, std::shared_ptr<Json> tick);
  int64_t _nowUs() const;

  QRecursiveMutex& _lock;
  const QuicMediaRunState& _run;
  const QuicMediaCounters& _counters;
  QuicMediaConnection& _connection;
  const QuicMediaSendPath& _send;
  QuicMediaReceivePath& _receive;
  QuicMediaPlayback& _playback;
  QuicMediaCapture& _capture;
  const QuicAudioCodecSetup& _codec;
  const QuicMediaEncryption& _encryption;
  NativeAudioBridge& _audio;
  Clock& _clock;
  RemoteLoggerService& _remote;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};
  ReasonCallback _onInboundStall;
  ReasonCallback _onCaptureStartExhausted;

  ClockTimer* _statsTimer = nullptr;
  int _zeroCaptureTicks = 0;
  bool _zeroCaptureExhausted = false;
  int _lastCaptureCount = 0;
  int _captureStallTicks = 0;
  int _lastRxDatagrams = 0;
  int _lastRxCount = 0;
  int _rxStallTicks = 0;
  int _rxStallRecoveries = 0;
  std::optional<int64_t> _lastRxStallRecoveryAtUs;
  int64_t _initQuicMediaMs = 0;
};

}  // namespace tamrix
