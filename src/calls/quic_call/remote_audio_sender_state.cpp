/*
 * Holds the receive side of one remote audio sender, from arriving payloads to PCM frames for
 * mixing. A pushed payload goes to either a jitter buffer or a plain queue, and each pop takes
 * from one of them, decoding Opus on the way and filling gaps with recovered or concealed audio.
 * When a gap is filled, the payload that revealed it is held back and played by the next pop,
 * ahead of both queues. The decoder is created on first need and carries its state from frame to
 * frame, so frames have to be decoded in playout order.
 */
#include "calls/quic_call/remote_audio_sender_state.h"

#include "calls/quic_media/audio_jitter_buffer.h"
#include "services/policy/opus_codec_service.h"

#include <algorithm>

namespace tamrix {

namespace {

int64_t audioSenderIntAt(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<int64_t>() : 0;
}

}  // namespace

RemoteAudioSenderState::RemoteAudioSenderState(Setup setup)
    : _senderId(setup.senderId),
      _participantId(std::move(setup.participantId)),
      _jitterEnabled(setup.jitterEnabled),
      _opusAvailable(setup.opusAvailable),
      _makeDecoder(std::move(setup.makeDecoder)),
      _monitor(std::move(setup.wallNowUs)),
      _lastActivityUs(setup.nowUs) {}

// An earlier explicit dispose() does no harm here, as the decoder has by then been moved out and
// is skipped.
RemoteAudioSenderState::~RemoteAudioSenderState() { dispose(); }

void RemoteAudioSenderState::pushFrame(RemoteAudioCodec codec, const QByteArray& payload, uint32_t seq,
                                       int64_t senderTimestampUs, bool useJitter, int64_t nowUs) {
  // The codec is remembered per sender, not per queued payload, so a pop interprets what it takes
  // by the codec of the latest push.
  _codec = codec;
  _lastActivityUs = nowUs;
  ++_rxFrames;
  _monitor.recordArrival(seq, senderTimestampUs);
  // Both the caller's flag and the setup have to allow jitter buffering; otherwise payloads play
  // in arrival order and gaps go undetected.
  if (useJitter && _jitterEnabled) {
    if (!_jitter) _jitter = std::make_unique<AudioJitterBuffer>(kJitterTargetFrames);
    _jitter->push(payload, seq);
  } else {
    _directQueue.push_back(payload);
  }
}

// Returns null when Opus is unavailable, no factory was given or the factory yields nothing; in
// the last case the next call tries again.
OpusCodecService* RemoteAudioSenderState::_ensureDecoder() {
  if (!_opusAvailable) return nullptr;
  if (_decoder) return _decoder.get();
  if (!_makeDecoder) return nullptr;
  _decoder = _makeDecoder();
  // The first creation counts too, so a sender that has decoded normally reports decoderResets as
  // 1.
  if (_decoder) ++_decoderResets;
  return _decoder.get();
}

std::optional<QByteArray> RemoteAudioSenderState::_decode(const QByteArray& payload) {
  OpusCodecService* d = _ensureDecoder();
  return d ? d->decode(payload) : std::nullopt;
}

std::optional<QByteArray> RemoteAudioSenderState::_decodeFec(const QByteArray& payload) {
  OpusCodecService* d = _ensureDecoder();
  return d ? d->decodeFec(payload) : std::nullopt;
}

std::optional<QByteArray> RemoteAudioSenderState::_decodePlc() {
  OpusCodecService* d = _ensureDecoder();
  return d ? d->decodePlc() : std::nullopt;
}

// The codec is stored with the payload because a push before the next pop may change _codec.
void RemoteAudioSenderState::_deferPayload(QByteArray payload, RemoteAudioCodec codec) {
  _deferredPayload = std::move(payload);
  _deferredCodec = codec;
}

std::optional<QByteArray> RemoteAudioSenderState::_toPcm(RemoteAudioCodec codec, const QByteArray& payload,
                                                         bool decode) {
  if (codec == RemoteAudioCodec::pcm) return payload;
  // With decoding off, an Opus payload yields no frame, although the caller has already taken it
  // from its queue.
  if (!decode) return std::nullopt;
  return _decode(payload);
}

std::optional<MixedAudioFrame> RemoteAudioSenderState::_popDeferredFrame(bool decode) {
  if (!_deferredPayload) return std::nullopt;
  const QByteArray payload = std::move(*_deferredPayload);
  const RemoteAudioCodec codec = _deferredCodec.value_or(RemoteAudioCodec::opus);
  // Cleared before decoding, so a payload that fails to decode is dropped and not retried on every
  // pop.
  _deferredPayload.reset();
  _deferredCodec.reset();
  std::optional<QByteArray> pcm = _toPcm(codec, payload, decode);
  if (!pcm) return std::nullopt;
  ++_playedFrames;
  return MixedAudioFrame{std::move(*pcm), false};
}

// Returns at most one frame per call. If a held-back payload fails to decode, the same call goes
// on to the queues.
std::optional<MixedAudioFrame> RemoteAudioSenderState::popMixedFrame(bool decode, bool useJitter) {
  if (std::optional<MixedAudioFrame> deferred = _popDeferredFrame(decode)) return deferred;

  QByteArray payload;
  int missingBefore = 0;
  // The jitter buffer exists only after a push that used it, so until then the plain queue is read
  // even when useJitter is true.
  if (!useJitter || !_jitter) {
    if (_directQueue.empty()) return std::nullopt;
    payload = std::move(_directQueue.front());
    _directQueue.pop_front();
  } else {
    std::optional<JitterPopResult> popped = _jitter->pop();
    if (!popped) {
      // An empty buffer is concealed only once it reports itself primed, and only for Opus, since
      // the decoder produces the concealment; otherwise the sender adds nothing to this mix.
      if (!_jitter->primed() || _codec != RemoteAudioCodec::opus) return std::nullopt;
      std::optional<QByteArray> plc = _decodePlc();
      if (!plc) return std::nullopt;
      ++_playedFrames;
      ++_plcFrames;
      return MixedAudioFrame{std::move(*plc), true};
    }
    payload = std::move(popped->payload);
    missingBefore = popped->missingBefore;
  }

  if (missingBefore > 0 && _codec == RemoteAudioCodec::opus && decode) {
    // An Opus packet can carry a low-rate copy of the frame before it. If 11 is lost between 10
    // and 12, this pop plays 11 rebuilt from the payload of 12, and the next pop plays 12 itself.
    // One substitute is made however long the gap is.
    if (std::optional<QByteArray> fec = _decodeFec(payload)) {
      ++_fecRecoveredFrames;
      _deferPayload(payload, _codec);
      ++_playedFrames;
      return MixedAudioFrame{std::move(*fec), false};
    }
    // Without usable recovery data the decoder extrapolates from its past output, and the frame is
    // flagged as concealed.
    if (std::optional<QByteArray> plc = _decodePlc()) {
      _deferPayload(payload, _codec);
      ++_plcFrames;
      ++_playedFrames;
      return MixedAudioFrame{std::move(*plc), true};
    }
  }

  std::optional<QByteArray> pcm = _toPcm(_codec, payload, decode);
  if (!pcm) return std::nullopt;
  ++_playedFrames;
  return MixedAudioFrame{std::move(*pcm), false};
}

void RemoteAudioSenderState::dispose() {
  if (_jitter) _jitter->reset();
  _directQueue.clear();
  _deferredPayload.reset();
  _deferredCodec.reset();
  // Moving the decoder out first leaves _decoder null before its own dispose() runs.
  std::unique_ptr<OpusCodecService> decoder = std::move(_decoder);
  if (decoder) decoder->dispose();
}

Json RemoteAudioSenderState::toStatsMap(int64_t nowUs) const {
  const Json jitter = _jitter ? _jitter->stats() : Json::object();
  const int64_t depth = _jitter ? _jitter->depth() : 0;
  Json map = Json::object();
  map["senderId"] = _senderId;
  map["codec"] = _codec == RemoteAudioCodec::opus ? "opus" : "pcm";
  map["rxFrames"] = _rxFrames;
  map["playedFrames"] = _playedFrames;
  map["plcFrames"] = _plcFrames;
  map["fecRecoveredFrames"] = _fecRecoveredFrames;
  map["decoderResets"] = _decoderResets;
  // Each buffered entry counts as 20 ms: a depth of 3 gives 60, and a depth of 150 would give 3000
  // but is capped at 2000.
  map["playoutLagMs"] = std::clamp<int64_t>(depth * 20, 0, 2000);
  map["lateFrames"] = audioSenderIntAt(jitter, "drainDrops");
  // Without a jitter buffer the source map is empty, so these keys are still present and read 0.
  for (const char* key : {"trimDrops", "overflows", "underruns", "targetDepth", "maxDepth"})
    map[key] = audioSenderIntAt(jitter, key);
  // Derived from frames received, not played: 50 frames give 1000 ms. Widening before multiplying
  // keeps the product out of int range limits.
  map["activeTalkMs"] = int64_t(_rxFrames) * 20;
  map["isActive"] = isActive(nowUs);
  map["queueDepth"] = int64_t(_directQueue.size());
  // Merging overwrites keys of the same name set above, so the monitor's values win over them;
  // participantId is written afterwards and stays as set.
  map.update(_monitor.toStatsMap());
  // Which participant's key opened the frames: in a group call with encryption the receive state
  // is that participant's, whatever the 16-bit sender field says.
  if (!_participantId.isEmpty()) map["participantId"] = _participantId.toStdString();
  return map;
}

}  // namespace tamrix
