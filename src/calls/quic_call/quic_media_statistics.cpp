/*
 * Takes the call's media snapshot, turns it into telemetry and, on a repeating 5 s timer, watches
 * for audio that has stopped moving. Each tick reads the shared counters and the state of the
 * connection, the send, receive, playback and capture parts under the playback lock, then logs the
 * result and passes it on as a shared JSON map. Three watchdogs follow: one for a capture that
 * never delivered a frame, one for a capture that went silent later, one for inbound datagrams
 * that ceased. They compare the counters with values remembered from earlier ticks, so their order
 * within a tick matters, and `resetForStart` has to clear those values before a new run.
 */
#include "calls/quic_call/quic_media_statistics.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_capture.h"
#include "calls/quic_call/quic_media_connection.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_encryption.h"
#include "calls/quic_call/quic_media_playback.h"
#include "calls/quic_call/quic_media_receive_path.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_call/quic_media_send_path.h"
#include "calls/quic_call/quic_media_telemetry.h"
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/quic_audio_codec_setup.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"

#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace tamrix {

namespace {

QString statsBoolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString statsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

using Telemetry = QuicMediaTelemetry;

int64_t intAt(const Json& map, const char* key) { return Telemetry::intAt(map, key); }
bool boolAt(const Json& map, const char* key) { return Telemetry::boolAt(map, key); }

// Recurses through nested maps, so a map inside the host's answer becomes a nested JSON object.
// The integer types all go through a signed 64-bit value, and a type without a case of its own is
// stored as its string form.
Json variantToJson(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QVariantMap: {
      Json map = Json::object();
      const QVariantMap m = value.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) map[toStd(it.key())] = variantToJson(it.value());
      return map;
    }
    default:
      return toStd(value.toString());
  }
}

}  // namespace

QuicMediaStatistics::QuicMediaStatistics(Parts parts, Ports ports, QObject* parent)
    : QObject(parent),
      _lock(parts.lock),
      _run(parts.run),
      _counters(parts.counters),
      _connection(parts.connection),
      _send(parts.send),
      _receive(parts.receive),
      _playback(parts.playback),
      _capture(parts.capture),
      _codec(parts.codec),
      _encryption(parts.encryption),
      _audio(parts.audio),
      _clock(parts.clock),
      _remote(parts.remote),
      _ports(std::move(ports)) {}

// Monotonic time, so a change of the wall clock can neither stretch nor shorten the stall
// hold-off. The value moves in steps of 1000, because the source counts milliseconds.
int64_t QuicMediaStatistics::_nowUs() const { return _clock.monotonicMs() * 1000; }

// The timer object is kept for the next `startTimer`. Before the first start there is none, hence
// the check.
void QuicMediaStatistics::stopTimer() {
  if (_statsTimer) _statsTimer->stop();
}

// Puts the watchdogs back to a state where nothing has been seen. Clearing the recovery time
// matters as well: otherwise a recovery late in one run would hold off stall detection early in
// the next. The total in `_rxStallRecoveries` is not touched and keeps counting across starts.
void QuicMediaStatistics::resetForStart() {
  _zeroCaptureTicks = 0;
  _zeroCaptureExhausted = false;
  _lastCaptureCount = 0;
  _captureStallTicks = 0;
  _lastRxDatagrams = 0;
  _lastRxCount = 0;
  _rxStallTicks = 0;
  _lastRxStallRecoveryAtUs.reset();
}

// In a conference the figures are combined from the per-sender maps. A one-to-one call, or a
// conference nobody has sent to yet, uses the single arrival monitor instead.
SenderNetworkMonitor::Snapshot QuicMediaStatistics::_aggregateRxNetworkStats(const Json& senderMaps) const {
  if (!_playback.conferenceMode() || senderMaps.empty()) return _playback.monitorSnapshot();
  return Telemetry::aggregateRx(senderMaps);
}

// Holds the playback lock for the whole copy, so the audio threads cannot change what it guards
// halfway through. Several getters called here read state under the same lock, which works because
// the mutex is recursive.
QuicMediaStats QuicMediaStatistics::stats() const {
  QMutexLocker lock(&_lock);
  const QuicMediaCounters& c = _counters;
  const QuicAudioCodecSetup::Adaptive& adaptive = _codec.adaptive();
  QuicMediaStats s;
  // Taken first, because the active sender count, the played frames, the receive figures and
  // `senderCount` below all derive from this one list and so agree with each other.
  s.senderStats = _playback.senderMaps();
  for (const Json& sender : s.senderStats) {
    if (boolAt(sender, "isActive")) ++s.conferenceActiveSenders;
    s.conferenceSenderPlayedFrames += int(intAt(sender, "playedFrames"));
  }
  const SenderNetworkMonitor::Snapshot rx = _aggregateRxNetworkStats(s.senderStats);
  s.txBytes = c.txBytes;
  s.rxBytes = c.rxBytes;
  s.sendErrors = c.sendErrors;
  s.txCount = c.txCount;
  s.rxCount = c.rxCount;
  s.rxDatagrams = c.rxDatagrams;
  s.playbackWrites = c.playbackWrites;
  s.invalidDatagrams = c.invalidDatagrams;
  s.pingFrames = c.pingFrames;
  s.sendAttempts = c.sendAttempts;
  s.queuedFrames = c.queuedFrames;
  s.maxDatagramSize = _connection.maxDatagramSize();
  s.sendBufferSpace = _connection.sendBufferSpace();
  s.capabilityErrors = _connection.capabilityErrors();
  s.conferenceMixedFrames = _playback.conferenceMixedFrames();
  s.conferenceMixedContributorFrames = _playback.conferenceMixedContributorFrames();
  s.conferencePlcFrames = _playback.conferencePlcFrames();
  s.senderCount = int(s.senderStats.size());
  s.adaptiveBitrateBps = adaptive.bitrateBps;
  s.adaptiveComplexity = adaptive.complexity;
  s.adaptiveExpectedLossPct = adaptive.expectedLossPct;
  s.adaptiveFecEnabled = adaptive.fecEnabled;
  s.adaptiveJitterTargetFrames = adaptive.jitterTargetFrames;
  s.audioProcessEwmaMs = _playback.audioProcessEwmaMs();
  s.txSeq = int64_t(_send.txSeq());
  s.fecRecoveredFrames = _playback.fecRecoveredFrames();
  s.rxLossPct = rx.lossPct;
  s.rxJitterMs = rx.jitterMs;
  s.rxMaxBurstLoss = rx.maxBurstLoss;
  s.rxReorderedPackets = rx.reorderedPackets;
  s.opusEnabled = _ports.opusEnabled();
  s.opusTxFrames = c.opusTxFrames;
  s.pcmFallbackFrames = c.pcmFallbackFrames;
  s.initOpusMs = _codec.initOpusMs();
  s.initQuicMediaMs = _initQuicMediaMs;
  s.audioSentTotal = c.audioSentTotal;
  s.videoSentTotal = c.videoSentTotal;
  s.audioStarvationGapMaxMs = _send.audioStarvationGapMaxMs();
  s.audioQueuePeakDepth = c.audioQueuePeakDepth;
  s.audioQueueCurrentDepth = _send.audioQueueDepth();
  s.videoQueuePeakDepth = c.videoQueuePeakDepth;
  s.videoQueueCurrentDepth = _send.videoQueueDepth();
  s.videoTxFrames = c.videoTxFrames;
  s.videoRxFrames = c.videoRxFrames;
  s.fragmentsDropped = _receive.fragmentsDropped();
  s.audioProfileMode = _codec.profile().mode;
  s.captureCount = c.captureCount;
  s.captureBytes = c.captureBytes;
  s.audioSendEnqueueCount = c.audioSendEnqueueCount;
  s.videoSendEnqueueCount = c.videoSendEnqueueCount;
  s.fragmentsCompleted = _receive.fragmentsCompleted();
  s.outboundE2EE = _encryption.outboundUsable();
  s.inboundE2EE = _encryption.inboundUsable();
  s.jitterEnabled = _playback.jitterEnabled();
  s.conferenceAudioEngineEnabled = _playback.conferenceMode();
  // Filled only while a one-to-one buffer exists; the tick's log line reads a null value here as
  // "jitter=off".
  if (const AudioJitterBuffer* jitter = _playback.oneToOneBuffer()) s.jitter = jitter->stats();
  return s;
}

// Gives an empty object while the media is not running. A negative number of expected senders is
// taken as 0.
Json QuicMediaStatistics::buildTransportTelemetrySummary(int expectedRemoteSenders) const {
  QMutexLocker lock(&_lock);
  if (!_run.active) return Json::object();
  const int expected = std::max(0, expectedRemoteSenders);
  Json m = Json::object();
  m["transport_metrics_source"] = "quic_media";
  m["route"] = "quic_datagram";
  m["candidate_type"] = "quic_datagram";
  const int rxCount = _counters.rxCount;
  if (_playback.conferenceMode()) {
    return Telemetry::conferenceSummary(
        _playback.senderMaps(), Telemetry::ConferenceTotals{expected, rxCount, _playback.conferenceMixedFrames(),
                                                            _playback.conferencePlcFrames()});
  }
  const SenderNetworkMonitor::Snapshot rx = _playback.monitorSnapshot();
  const AudioJitterBuffer* buffer = _playback.oneToOneBuffer();
  const Json jitter = buffer ? buffer->stats() : Json::object();
  // `rxCount` grows with every complete audio or video frame, so this is 1 only while neither kind
  // has arrived; pings do not count as inbound media.
  m["no_inbound_rtp_peers"] = rxCount == 0 ? 1 : 0;
  m["jitter_ms"] = rx.jitterMs;
  m["packet_loss_pct"] = rx.lossPct;
  m["reordered_packets"] = rx.reorderedPackets;
  m["burst_loss_max"] = rx.maxBurstLoss;
  // A one-to-one call reports at least one sender, even if the caller expects none.
  m["quic_sender_count"] = std::max(expected, 1);
  m["quic_active_senders"] = rxCount > 0 ? 1 : 0;
  // Each buffered frame stands for 20 ms: a depth of 3 gives a lag of 60 ms.
  m["quic_playout_lag_ms"] = intAt(jitter, "depth") * 20;
  // Trimmed frames per received frame, 5 out of 1000 giving 0.005. The check avoids a division by
  // zero before the first frame.
  m["quic_trim_ratio"] = rxCount > 0 ? double(intAt(jitter, "trimDrops")) / double(rxCount) : 0.0;
  m["quic_overflow_events"] = intAt(jitter, "overflows");
  return m;
}

// The timer is created and connected only once; connecting it on every start would run the tick
// several times per interval after a restart. Stopping it first makes the next tick come a full
// interval after this call.
void QuicMediaStatistics::startTimer() {
  if (!_statsTimer) {
    _statsTimer = _clock.createTimer(this);
    _statsTimer->setSingleShot(false);
    connect(_statsTimer, &ClockTimer::timeout, this, [this] { _statsTick(); });
  }
  _statsTimer->stop();
  _statsTimer->start(kStatsInterval);
}

void QuicMediaStatistics::_statsTick() {
  if (!_run.active) return;
  const QuicMediaStats s = stats();
  auto tick = std::make_shared<Json>(s.toTickJson());

  // Runs after the snapshot, so limits learned by this refresh show up in a later tick's report,
  // not in this one.
  _connection.refreshCapabilities(false);

  // The playback delay follows four times the measured jitter, held between 40 and 800 ms: 5 ms
  // gives 40, 25 ms gives 100, 300 ms gives 800. A jitter of 0 leaves the present target alone.
  if (s.rxJitterMs > 0) {
    const int delayMs = int(std::clamp(4.0 * s.rxJitterMs, 40.0, 800.0));
    _playback.adaptJitterToRtt(delayMs);
  }

  QString jitterPart = QStringLiteral("jitter=off");
  if (!s.jitter.is_null()) {
    jitterPart = QStringLiteral("jDepth=%1 jUnder=%2 jOver=%3 jTrim=%4 jDup=%5 jLate=%6 jReorder=%7 fecRec=%8")
                     .arg(intAt(s.jitter, "depth"))
                     .arg(intAt(s.jitter, "underruns"))
                     .arg(intAt(s.jitter, "overflows"))
                     .arg(intAt(s.jitter, "trimDrops"))
                     .arg(intAt(s.jitter, "duplicates"))
                     .arg(intAt(s.jitter, "lateArrivals"))
                     .arg(intAt(s.jitter, "reorders"))
                     .arg(s.fecRecoveredFrames);
  }
  const QString conferencePart = _playback.conferenceMode() ? QStringLiteral(" conferenceSenders=%1 mixed=%2 plc=%3")
                                                                  .arg(s.senderCount)
                                                                  .arg(s.conferenceMixedFrames)
                                                                  .arg(s.conferencePlcFrames)
                                                            : QString();
  // Each literal gets its own `arg` chain before the parts are joined, so the numbering starts
  // again at %1 in the second one. The order of the arguments has to follow the placeholders
  // within each literal.
  _log.info(QStringLiteral("Media stats: capture=%1/%2 bytes, tx=%3/%4 bytes, rx=%5/%6 bytes, rxDatagrams=%7, "
                           "playbackWrites=%8, videoTx=%9, videoRx=%10, fragComplete=%11, fragDrop=%12, invalid=%13, "
                           "ping=%14, sendAttempts=%15, sendErrors=%16, queued=%17, maxDatagramSize=%18, "
                           "sendBufferSpace=%19, capabilityErrors=%20, ")
                .arg(s.captureCount)
                .arg(s.captureBytes)
                .arg(s.txCount)
                .arg(s.txBytes)
                .arg(s.rxCount)
                .arg(s.rxBytes)
                .arg(s.rxDatagrams)
                .arg(s.playbackWrites)
                .arg(s.videoTxFrames)
                .arg(s.videoRxFrames)
                .arg(s.fragmentsCompleted)
                .arg(s.fragmentsDropped)
                .arg(s.invalidDatagrams)
                .arg(s.pingFrames)
                .arg(s.sendAttempts)
                .arg(s.sendErrors)
                .arg(s.queuedFrames)
                .arg(s.maxDatagramSize)
                .arg(s.sendBufferSpace)
                .arg(s.capabilityErrors) +
            QStringLiteral("opus=%1, opusTx=%2, pcmFB=%3, bitrate=%4 complexity=%5 fec=%6 loss=%7 jTarget=%8 "
                           "proc=%9ms ")
                .arg(statsBoolText(s.opusEnabled))
                .arg(s.opusTxFrames)
                .arg(s.pcmFallbackFrames)
                .arg(s.adaptiveBitrateBps)
                .arg(s.adaptiveComplexity)
                .arg(s.adaptiveFecEnabled ? 1 : 0)
                .arg(s.adaptiveExpectedLossPct)
                .arg(s.adaptiveJitterTargetFrames)
                .arg(s.audioProcessEwmaMs, 0, 'f', 2) +
            jitterPart + conferencePart);

  // Not awaited: the tick goes on while the host is still answering. Both this coroutine and the
  // receiver of the tick hold the same map, which is how a late answer still reaches whoever kept
  // the pointer.
  _collectRingBuffer(QPointer<QuicMediaStatistics>(this), tick);
  _ports.tick(tick);

  // Saved before the watchdogs run, because `_captureStallWatchdog` overwrites `_lastCaptureCount`
  // with the current count. Compared with the new value, the capture would look motionless to the
  // inbound watchdog, which would then return early.
  const int previousCaptureCount = _lastCaptureCount;
  _zeroCaptureWatchdog();
  _captureStallWatchdog();
  _inboundStallWatchdog(previousCaptureCount);
}

// `self` is used only before the first suspension, to reach the audio bridge. After the await only
// the bridge's answer and the shared map are touched, so the statistics object may be gone by
// then. A failed or empty answer leaves the map without a "ringBuffer" entry.
QCoro::Task<void> QuicMediaStatistics::_collectRingBuffer(QPointer<QuicMediaStatistics> self,
                                                          std::shared_ptr<Json> tick) {
  NativeAudioBridge& audio = self->_audio;
  QVariantMap answer;
  try {
    answer = co_await audio.getPlaybackStats();
  } catch (...) {
    co_return;
  }
  if (answer.isEmpty()) co_return;
  (*tick)["ringBuffer"] = variantToJson(QVariant(answer));
}

// Handles a capture that runs but has not produced a single frame. It tries one recovery at the
// second such tick, about 10 s in, and reports exhaustion at the fourth. Ticks with the microphone
// off or no capture running neither raise nor clear the count; only a first frame or
// `resetForStart` clears it.
void QuicMediaStatistics::_zeroCaptureWatchdog() {
  const int captured = _counters.captureCount;
  const bool captureRunning = _capture.captureSubscribed() || _audio.captureActive();
  if (_run.active && _capture.microphoneEnabled() && captureRunning && captured == 0) {
    ++_zeroCaptureTicks;
    // An exact match, so recovery is attempted once; the third tick does nothing and gives it time
    // to take effect.
    if (_zeroCaptureTicks == 2) {
      _remote.w(QStringLiteral("QUIC_NATIVE_AUDIO_CAPTURE_ZERO_RECOVERY ticks=%1 capture=%2 captureActive=%3 "
                               "playbackActive=%4")
                    .arg(_zeroCaptureTicks)
                    .arg(captured)
                    .arg(statsBoolText(_audio.captureActive()), statsBoolText(_audio.playbackActive())));
      _capture.recoverQuietly();
    } else if (_zeroCaptureTicks >= 4 && !_zeroCaptureExhausted) {
      // Keeps the report and the callback from repeating on every later tick while the count stays
      // at zero.
      _zeroCaptureExhausted = true;
      _remote.e(QStringLiteral("QUIC_NATIVE_AUDIO_CAPTURE_ZERO_EXHAUSTED"), std::nullopt, std::nullopt,
                Json{{"reason", "startup_zero_capture"},
                     {"ticks", _zeroCaptureTicks},
                     {"microphoneEnabled", _capture.microphoneEnabled()},
                     {"captureActive", _audio.captureActive()},
                     {"playbackActive", _audio.playbackActive()},
                     {"nativeAudioStarted", _capture.nativeAudioStarted()}});
      if (_onCaptureStartExhausted) _onCaptureStartExhausted(QStringLiteral("startup_zero_capture"));
    }
  } else if (captured > 0) {
    _zeroCaptureTicks = 0;
    _zeroCaptureExhausted = false;
  }
}

// Restarts a capture that delivered frames and then stopped. With the count stuck at 500, one tick
// records 500, the next counts one stall, and the one after counts two and restarts, logged as 10
// s. While muted or unsubscribed it returns without touching its state, since no frames are
// expected then.
void QuicMediaStatistics::_captureStallWatchdog() {
  if (!_capture.microphoneEnabled() || !_capture.captureSubscribed()) return;
  const int captured = _counters.captureCount;
  // A count of 0 is left to `_zeroCaptureWatchdog`, so the two do not both act on the same
  // silence.
  if (captured > 0 && captured == _lastCaptureCount) {
    ++_captureStallTicks;
    if (_captureStallTicks >= 2) {
      _log.warning(QStringLiteral("Audio capture stalled for %1s (capture=%2), restarting pipeline")
                       .arg(_captureStallTicks * 5)
                       .arg(captured));
      _remote.w(QStringLiteral("AUDIO_CAPTURE_STALL stall_ticks=%1 capture=%2").arg(_captureStallTicks).arg(captured));
      // Starting over gives the restarted pipeline two more silent ticks before it is restarted
      // again.
      _captureStallTicks = 0;
      _capture.restartPipeline();
    }
  } else {
    _captureStallTicks = 0;
  }
  _lastCaptureCount = captured;
}

// Looks for inbound silence only while the own capture moves, which shows that the local side is
// still working. The early return leaves the stall count and the remembered receive counts as they
// were.
void QuicMediaStatistics::_inboundStallWatchdog(int previousCaptureCount) {
  const QuicMediaCounters& c = _counters;
  if (!_run.active || !_connection.hasConnection() || c.captureCount <= 0 || c.captureCount == previousCaptureCount)
    return;
  const int64_t now = _nowUs();
  const bool holdOff = _lastRxStallRecoveryAtUs && now - *_lastRxStallRecoveryAtUs < kRxStallHoldOffUs;
  // Any received datagram ends a stall, a ping included, because `rxDatagrams` is raised before
  // the type is looked at. A call that has never received anything does not count as stalled.
  const bool stalled = c.rxDatagrams > 0 && c.rxDatagrams == _lastRxDatagrams && c.rxCount <= _lastRxCount && !holdOff;
  if (!stalled) {
    // This also runs throughout the hold-off, so after it ends three new silent ticks are needed
    // before another recovery.
    _rxStallTicks = 0;
  } else if (++_rxStallTicks >= 3) {
    // Reached at the third silent tick in a row, about 15 s. The time is noted before anything is
    // reset, so the hold-off applies even if the callback below fails.
    ++_rxStallRecoveries;
    _lastRxStallRecoveryAtUs = now;
    _log.warning(QStringLiteral("Inbound media stalled for %1s (rxDatagrams=%2 rxCount=%3 capture=%4 sendErrors=%5 "
                                "recoveries=%6) — resetting datagram handles + asking signaling reconnect")
                     .arg(_rxStallTicks * 5)
                     .arg(c.rxDatagrams)
                     .arg(c.rxCount)
                     .arg(c.captureCount)
                     .arg(c.sendErrors)
                     .arg(_rxStallRecoveries));
    _remote.w(QStringLiteral("QUIC_MEDIA_RX_STALL stall_ticks=%1 rxDatagrams=%2 rxCount=%3 capture=%4 sendErrors=%5 "
                             "recoveries=%6")
                  .arg(_rxStallTicks)
                  .arg(c.rxDatagrams)
                  .arg(c.rxCount)
                  .arg(c.captureCount)
                  .arg(c.sendErrors)
                  .arg(_rxStallRecoveries));
    _rxStallTicks = 0;
    _connection.dropHandles();
    _receive.clearPassInFlight();
    _connection.forgetRefresh();
    // A throwing callback is caught here so that the receive counts below are still remembered and
    // the exception does not leave the timer's handler.
    if (_onInboundStall) {
      try {
        _onInboundStall(QStringLiteral("rx_datagrams_stall"));
      } catch (...) {
        _log.warning(
            QStringLiteral("onInboundStall callback failed: %1").arg(statsErrorText(std::current_exception())));
      }
    }
  }
  _lastRxDatagrams = c.rxDatagrams;
  _lastRxCount = c.rxCount;
}

}  // namespace tamrix
