#pragma once

#include "calls/quic_call/sender_network_monitor.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class AudioJitterBuffer;
class OpusCodecService;

// The codec of a remote sender's latest audio payload.
enum class RemoteAudioCodec { opus, pcm };

// One frame a conference sender gives the mixer for this tick.
struct MixedAudioFrame {
  QByteArray pcm;
  bool concealed = false;
};

// What the conference playback keeps of one remote sender: its own jitter buffer and Opus decoder
// (decoder state is per stream, so two voices never share one), its arrival statistics, and the
// frame held back one tick after a gap was repaired, so a rebuilt frame delays the stream by one
// tick instead of doubling it.
class RemoteAudioSenderState {
public:
  static constexpr int kJitterTargetFrames = 3;

  struct Setup {
    uint16_t senderId = 0;
    // The participant whose key opened this sender's frames; empty for plain frames.
    QString participantId;
    bool jitterEnabled = true;
    // The service's decoding instance was ready when the sender appeared: only then does it get a
    // decoder of its own.
    bool opusAvailable = false;
    int64_t nowUs = 0;
    SenderNetworkMonitor::NowUs wallNowUs;
    // Builds and initialises a decoder; null when that failed.
    std::function<std::unique_ptr<OpusCodecService>()> makeDecoder;
  };

  explicit RemoteAudioSenderState(Setup setup);
  ~RemoteAudioSenderState();
  RemoteAudioSenderState(const RemoteAudioSenderState&) = delete;
  RemoteAudioSenderState& operator=(const RemoteAudioSenderState&) = delete;

  void pushFrame(RemoteAudioCodec codec, const QByteArray& payload, uint32_t seq, int64_t senderTimestampUs,
                 bool useJitter, int64_t nowUs);
  std::optional<MixedAudioFrame> popMixedFrame(bool decode, bool useJitter);
  // Releases the buffer, the queues and the decoder.
  void dispose();

  // The sender's map of the statistics, in the order the call core and the logs read.
  Json toStatsMap(int64_t nowUs) const;
  bool isActive(int64_t nowUs) const { return nowUs - _lastActivityUs <= kActiveWindowUs; }

  uint16_t senderId() const { return _senderId; }
  const QString& participantId() const { return _participantId; }
  int64_t lastActivityUs() const { return _lastActivityUs; }
  int rxFrames() const { return _rxFrames; }
  int playedFrames() const { return _playedFrames; }
  int plcFrames() const { return _plcFrames; }
  int decoderResets() const { return _decoderResets; }
  int fecRecoveredFrames() const { return _fecRecoveredFrames; }
  RemoteAudioCodec codec() const { return _codec; }
  AudioJitterBuffer* jitter() const { return _jitter.get(); }
  const SenderNetworkMonitor& monitor() const { return _monitor; }

  static constexpr int64_t kActiveWindowUs = 2'000'000;

private:
  OpusCodecService* _ensureDecoder();
  std::optional<QByteArray> _decode(const QByteArray& payload);
  std::optional<QByteArray> _decodeFec(const QByteArray& payload);
  std::optional<QByteArray> _decodePlc();
  void _deferPayload(QByteArray payload, RemoteAudioCodec codec);
  std::optional<MixedAudioFrame> _popDeferredFrame(bool decode);
  std::optional<QByteArray> _toPcm(RemoteAudioCodec codec, const QByteArray& payload, bool decode);

  uint16_t _senderId;
  QString _participantId;
  bool _jitterEnabled;
  bool _opusAvailable;
  std::function<std::unique_ptr<OpusCodecService>()> _makeDecoder;
  std::unique_ptr<AudioJitterBuffer> _jitter;
  std::unique_ptr<OpusCodecService> _decoder;
  SenderNetworkMonitor _monitor;
  RemoteAudioCodec _codec = RemoteAudioCodec::opus;
  std::deque<QByteArray> _directQueue;
  std::optional<QByteArray> _deferredPayload;
  std::optional<RemoteAudioCodec> _deferredCodec;
  int64_t _lastActivityUs;
  int _rxFrames = 0;
  int _playedFrames = 0;
  int _plcFrames = 0;
  int _decoderResets = 0;
  int _fecRecoveredFrames = 0;
};

}  // namespace tamrix
