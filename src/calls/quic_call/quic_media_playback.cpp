/*
 * Carries received audio frames to the host's playback along one of two paths. In a direct call
 * Opus goes through one jitter buffer, or is decoded at once without one, while PCM is written
 * straight away. In a conference each admitted sender has its own receive state, and the tick
 * takes a frame from each and mixes them into one. The receive calls and the tick share the
 * buffers, decoder and sender list under one recursive lock, which the tick releases before it
 * plays. A start resets the state before the tick begins; a stop ends the tick before the state is
 * released.
 */
#include "calls/quic_call/quic_media_playback.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_audio_media_thread.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_participants.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_call/remote_audio_sender_state.h"
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"

#include <QThread>

#include <algorithm>

namespace tamrix {

namespace {

// The prefixes keep the two kinds of key apart: a plain sender 42 becomes "s:42", a participant
// named 42 becomes "p:42", and they never share a receive state.
QString senderKey(uint16_t senderId, const QString& participantId) {
  return participantId.isEmpty() ? QStringLiteral("s:%1").arg(senderId) : QStringLiteral("p:") + participantId;
}

}  // namespace

QuicMediaPlayback::QuicMediaPlayback(Parts parts, QObject* parent)
    : QObject(parent),
      _lock(parts.lock),
      _run(parts.run),
      _counters(parts.counters),
      _decoding(parts.decoding),
      _participants(parts.participants),
      _audio(parts.audio),
      _clock(parts.clock),
      _remote(parts.remote),
      _opusLibrary(std::move(parts.opusLibrary)),
      _onAudioThread(parts.onAudioThread),
      _conferenceMode(parts.conferenceMode),
      _monitor([this] { return _wallUs(); }) {}

QuicMediaPlayback::~QuicMediaPlayback() { shutdown(); }

void QuicMediaPlayback::shutdown() {
  // The tick reads members that go with this object.
  _mediaThread.reset();
}

// Monotonic time in whole milliseconds scaled to microseconds. Admission and idle eviction measure
// with it, so a change of the wall clock cannot evict a sender.
int64_t QuicMediaPlayback::_nowUs() const { return _clock.monotonicMs() * 1000; }

int64_t QuicMediaPlayback::_wallUs() const { return _clock.nowMs() * 1000; }

bool QuicMediaPlayback::_playbackAllowed() const { return _run.active && !_audio.nativeQuicConnected(); }

void QuicMediaPlayback::takePcmFrame(const FragmentResult& frame, const QString& participantId) {
  QMutexLocker lock(&_lock);
  const QByteArray pcm = OpusCodecService::normalizePcmFrame(frame.payload, false);
  if (_conferenceMode) {
    // A null state means the gate refused the sender, and the frame is dropped here without
    // touching any buffer.
    if (RemoteAudioSenderState* state = _senderStateFor(frame.senderId, participantId))
      state->pushFrame(RemoteAudioCodec::pcm, pcm, frame.seq, frame.timestamp, _jitterEnabled, _nowUs());
    return;
  }
  if (_strangerInDirectCall(frame.senderId, participantId)) return;
  _monitor.recordArrival(frame.seq, frame.timestamp);
  // Raw PCM skips the one-to-one jitter buffer: it has no FEC or PLC to repair a gap with.
  _writePlayback(pcm);
}

void QuicMediaPlayback::takeOpusFrame(const FragmentResult& frame, const QString& participantId) {
  QMutexLocker lock(&_lock);
  if (_conferenceMode) {
    if (RemoteAudioSenderState* state = _senderStateFor(frame.senderId, participantId))
      state->pushFrame(RemoteAudioCodec::opus, frame.payload, frame.seq, frame.timestamp, _jitterEnabled, _nowUs());
    return;
  }
  if (_strangerInDirectCall(frame.senderId, participantId)) return;
  // Recorded before the buffer sees the frame, so the monitor counts arrivals whatever the buffer
  // then does with them.
  _monitor.recordArrival(frame.seq, frame.timestamp);
  if (_jitterEnabled && _jitterBuffer) {
    _jitterBuffer->push(frame.payload, frame.seq);
  } else {
    // Decoded on the receiving thread, still under the lock, because the tick uses the same
    // decoder for its FEC and PLC.
    _decodeAndPlay(frame.payload);
  }
}

bool QuicMediaPlayback::_strangerInDirectCall(uint16_t senderId, const QString& participantId) {
  // One jitter buffer plays the one peer: frames of any other sender would break its sequence.
  if (_participants.empty() || _participants.isKnownRemoteSender(senderId, participantId)) return false;
  // Added to the gate's own refusals in refusedAudioSenderFrames, so direct calls and conferences
  // report through one number.
  ++_strangerAudioFrames;
  return true;
}

// Leaves the conference switch and the jitter flag as they are. With the buffer gone, a direct
// call decodes Opus frames on arrival until installOneToOneBuffer or switchPath provides one.
void QuicMediaPlayback::resetForStart() {
  QMutexLocker lock(&_lock);
  _jitterBuffer.reset();
  _fecRecoveredFrames = 0;
  _conferenceMixedFrames = 0;
  _conferenceMixedContributorFrames = 0;
  _conferencePlcFrames = 0;
  _audioProcessEwmaMs = 0;
  // Takes the lock a second time on this thread, which works only because the mutex is recursive.
  _disposeRemoteAudioStates();
  _mutedUsers.clear();
  _mixer.reset();
  _monitor.reset();
}

void QuicMediaPlayback::startTick() {
  {
    // Held for the flag alone: the stop below waits for the audio thread, and a tick waiting for
    // this lock could then never finish.
    QMutexLocker lock(&_lock);
    _tickActive = true;
  }
  if (_onAudioThread) {
    if (!_mediaThread)
      _mediaThread = std::make_unique<QuicAudioMediaThread>(kPlaybackInterval, [this] { _playbackTick(); });
    // Stopped first, so that a start during a running tick restarts it instead of adding a second
    // one. The thread object is kept and reused by later starts.
    _mediaThread->stop();
    _mediaThread->begin();
    return;
  }
  if (!_playbackTimer) {
    _playbackTimer = _clock.createTimer(this);
    _playbackTimer->setSingleShot(false);
    connect(_playbackTimer, &ClockTimer::timeout, this, [this] { _playbackTick(); });
  }
  _playbackTimer->stop();
  _playbackTimer->start(kPlaybackInterval);
}

void QuicMediaPlayback::stopTick() {
  // Joined before anything the tick reads is reset: once this returns no tick runs.
  if (_mediaThread) _mediaThread->stop();
  if (_playbackTimer) _playbackTimer->stop();
  // Taken only after the join, for a tick blocked on this lock would keep the join from returning.
  // For the same reason a caller must not hold the playback lock here when the audio thread runs
  // the tick.
  QMutexLocker lock(&_lock);
  _tickActive = false;
}

bool QuicMediaPlayback::tickOnMediaThread() const { return _mediaThread && _mediaThread->ticking(); }

void QuicMediaPlayback::_playbackTick() {
  std::vector<QByteArray> played;
  {
    // The lock covers the draining only, so a slow write to the host does not hold up the receive
    // side.
    QMutexLocker lock(&_lock);
    _drainJitterBuffer(played);
  }
  if (played.empty()) return;
  if (QThread::currentThread() == thread()) {
    for (const QByteArray& pcm : played) _writePlayback(pcm);
    return;
  }
  // While the host runs its own QUIC audio path it plays the call itself.
  if (!_run.running.load() || _audio.nativeQuicConnected()) return;
  // Played from here through the host's side door; what it does not take goes by the main loop.
  int written = 0;
  // Once one frame is refused, the later ones follow it here to keep their order. Of three frames
  // with the second refused, one counts as written and two go to the main loop.
  std::vector<QByteArray> rest;
  for (QByteArray& pcm : played) {
    if (rest.empty() && _audio.writePlaybackNow(OpusCodecService::normalizePcmFrame(pcm, false)))
      ++written;
    else
      rest.push_back(std::move(pcm));
  }
  // Dropped with the service when it goes first: a queued call to a destroyed object never runs.
  QMetaObject::invokeMethod(
      this,
      [this, written, rest = std::move(rest)] {
        // Added on the main loop, where _writePlayback also counts, since the counter is a plain
        // int that two threads must not change at once.
        _counters.playbackWrites += written;
        for (const QByteArray& pcm : rest) _writePlayback(pcm);
      },
      Qt::QueuedConnection);
}

void QuicMediaPlayback::_writePlayback(const QByteArray& pcm) {
  // While the host runs its own QUIC audio path it plays the call itself.
  if (!_playbackAllowed()) return;
  _audio.writePlayback(OpusCodecService::normalizePcmFrame(pcm, false));
  ++_counters.playbackWrites;
}

// Appends at most one frame; a payload that does not decode adds nothing and leaves the frames
// already collected untouched.
void QuicMediaPlayback::_decodeInto(const QByteArray& payload, std::vector<QByteArray>& played) {
  if (!_decoding.ready()) {
    _log.fine(QStringLiteral("Dropping Opus frame (decoder disabled): %1B").arg(payload.size()));
    return;
  }
  if (std::optional<QByteArray> pcm = _decoding.decode(payload)) played.push_back(std::move(*pcm));
}

void QuicMediaPlayback::_decodeAndPlay(const QByteArray& payload) {
  std::vector<QByteArray> played;
  _decodeInto(payload, played);
  for (const QByteArray& pcm : played) _writePlayback(pcm);
}

void QuicMediaPlayback::_drainJitterBuffer(std::vector<QByteArray>& played) {
  // Checked under the lock, so a tick that comes before the start or after the stop takes nothing
  // from the buffers.
  if (!_tickActive) return;
  // The tick's own cost, in real time whatever clock drives the tick.
  const auto began = std::chrono::steady_clock::now();
  if (_conferenceMode) {
    _drainConferenceAudio(played);
  } else {
    if (!_jitterBuffer) return;
    std::optional<JitterPopResult> popped = _jitterBuffer->pop();
    if (!popped) {
      // An empty buffer is concealed only once it is primed; before that the tick stays silent
      // while the first frames gather.
      if (_jitterBuffer->primed()) {
        if (std::optional<QByteArray> plc = _decoding.decodePlc()) played.push_back(std::move(*plc));
      }
    } else {
      // One frame rebuilt per gap, whatever its length: FEC carries only the frame just before.
      if (popped->missingBefore > 0 && _decoding.ready()) {
        // Rebuilt from the packet after the gap and before that packet's own decode, so both the
        // decoder and the listener get the frames in order. A gap of three yields two frames here:
        // the rebuilt one and the packet's own.
        if (std::optional<QByteArray> fec = _decoding.decodeFec(popped->payload)) {
          played.push_back(std::move(*fec));
          ++_fecRecoveredFrames;
        }
      }
      _decodeInto(popped->payload, played);
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - began;
  _recordAudioProcessSampleMs(double(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) / 1000.0);
}

void QuicMediaPlayback::_recordAudioProcessSampleMs(double ms) {
  if (ms <= 0) return;
  // Zero stands for no sample yet, so the first sample is taken whole. After 1.0 ms, a sample of
  // 2.0 ms gives 0.8 * 1.0 + 0.2 * 2.0 = 1.2 ms.
  _audioProcessEwmaMs = _audioProcessEwmaMs > 0 ? 0.8 * _audioProcessEwmaMs + 0.2 * ms : ms;
}

void QuicMediaPlayback::_drainConferenceAudio(std::vector<QByteArray>& played) {
  _evictIdleRemoteAudioStates();
  if (_senders.empty()) return;
  const bool decode = _decoding.ready();
  std::vector<QByteArray> frames;
  frames.reserve(_senders.size());
  for (auto& entry : _senders) {
    RemoteAudioSenderState& state = *entry.second;
    std::optional<MixedAudioFrame> frame = state.popMixedFrame(decode, _jitterEnabled);
    // A muted sender's frame is still taken, so its buffer keeps pace and unmuting is immediate.
    if (!frame || _senderMuted(state)) continue;
    frames.push_back(std::move(frame->pcm));
    // Counts frames handed to the mixer, not mixes: three audible senders in one tick add 3 here
    // and, if the mixer returns a frame, 1 to the mixed count.
    ++_conferenceMixedContributorFrames;
    if (frame->concealed) ++_conferencePlcFrames;
  }
  if (std::optional<QByteArray> mixed = _mixer.mixFrames(frames)) {
    played.push_back(std::move(*mixed));
    ++_conferenceMixedFrames;
  }
}

// Called with the lock held. The pointer stays good when the vector grows, as the states live on
// the heap, but an eviction ends it, so it must not be kept past the lock.
RemoteAudioSenderState* QuicMediaPlayback::_senderStateFor(uint16_t senderId, const QString& participantId) {
  const QString key = senderKey(senderId, participantId);
  const RemoteSenderGate::Admission admission =
      _audioSenderGate.admit(key, _participants.isKnownRemoteSender(senderId, participantId), _nowUs());
  if (!admission.admitted) return nullptr;
  // The gate and the sender list must agree: the sender that lost its place goes here, before the
  // new one is added.
  if (admission.evicted) {
    auto it = std::find_if(_senders.begin(), _senders.end(),
                           [&](const auto& entry) { return entry.first == *admission.evicted; });
    if (it != _senders.end()) {
      std::unique_ptr<RemoteAudioSenderState> state = std::move(it->second);
      _senders.erase(it);
      state->dispose();
    }
  }
  for (auto& entry : _senders) {
    if (entry.first == key) return entry.second.get();
  }
  RemoteAudioSenderState::Setup setup;
  setup.senderId = senderId;
  setup.participantId = participantId;
  setup.jitterEnabled = _jitterEnabled;
  setup.opusAvailable = _decoding.ready();
  setup.nowUs = _nowUs();
  setup.wallNowUs = [this] { return _wallUs(); };
  // The factory shares ownership of the library and does not reach it through this object.
  std::shared_ptr<OpusCodecService::Library> library = _opusLibrary;
  RemoteLoggerService* remote = &_remote;
  // A receive state only decodes: no encoder of its own.
  setup.makeDecoder = [library, remote] {
    auto decoder = std::make_unique<OpusCodecService>(library, *remote);
    decoder->initDecoder();
    return decoder;
  };
  _senders.emplace_back(key, std::make_unique<RemoteAudioSenderState>(std::move(setup)));
  return _senders.back().second.get();
}

void QuicMediaPlayback::_evictIdleRemoteAudioStates() {
  const int64_t now = _nowUs();
  // Collected first, removed after: the map is never changed while it is walked.
  std::vector<QString> idle;
  for (const auto& entry : _senders) {
    // Strictly more than eight seconds: a sender last active at 2,000,000 us is kept at 10,000,000
    // and goes on the next tick, at 10,020,000.
    if (now - entry.second->lastActivityUs() > kIdleSenderEvictUs) idle.push_back(entry.first);
  }
  for (const QString& key : idle) {
    // Gives the place back to the gate as well; otherwise a sender without a state would go on
    // occupying it.
    _audioSenderGate.forget(key);
    auto it = std::find_if(_senders.begin(), _senders.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == _senders.end()) continue;
    std::unique_ptr<RemoteAudioSenderState> state = std::move(it->second);
    _senders.erase(it);
    state->dispose();
  }
}

void QuicMediaPlayback::_disposeRemoteAudioStates() {
  QMutexLocker lock(&_lock);
  // Emptied before any disposal, so a tick in between sees no senders.
  std::vector<std::pair<QString, std::unique_ptr<RemoteAudioSenderState>>> states = std::move(_senders);
  // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly.
  _senders.clear();
  _audioSenderGate.clear();
  for (auto& entry : states) entry.second->dispose();
}

// Sealed frames are matched by the full user id, and a participant id that is not a number is
// never muted. Plain frames match on 16 bits: muting user 70000 also silences user 4464, since
// 70000 - 65536 = 4464.
bool QuicMediaPlayback::_senderMuted(const RemoteAudioSenderState& state) const {
  if (_mutedUsers.empty()) return false;
  if (!state.participantId().isEmpty()) {
    bool ok = false;
    const qint64 userId = state.participantId().toLongLong(&ok);
    return ok && _mutedUsers.count(userId) > 0;
  }
  // Plain frames carry only the low 16 bits of the sender's user id.
  return std::any_of(_mutedUsers.begin(), _mutedUsers.end(),
                     [&](int64_t userId) { return quic_media::senderIdOfUser(userId) == state.senderId(); });
}

void QuicMediaPlayback::setRemoteSenderMuted(int64_t userId, bool muted) {
  // The id need not belong to a sender heard so far; a mute set early applies from that sender's
  // first frame until it is lifted or a new start clears it.
  if (userId <= 0) return;
  QMutexLocker lock(&_lock);
  if (muted)
    _mutedUsers.insert(userId);
  else
    _mutedUsers.erase(userId);
}

int QuicMediaPlayback::remoteSenderCount() const {
  QMutexLocker lock(&_lock);
  return int(_senders.size());
}

int QuicMediaPlayback::remoteSenderCapacity() const {
  QMutexLocker lock(&_lock);
  return _audioSenderGate.capacity();
}

int QuicMediaPlayback::refusedAudioSenderFrames() const {
  QMutexLocker lock(&_lock);
  return _audioSenderGate.refused() + _strangerAudioFrames;
}

void QuicMediaPlayback::installOneToOneBuffer(std::unique_ptr<AudioJitterBuffer> buffer, bool jitterEnabled) {
  QMutexLocker lock(&_lock);
  // Flag and buffer change under one lock, so no frame or tick meets the new flag with the old
  // buffer.
  _jitterEnabled = jitterEnabled;
  _jitterBuffer = std::move(buffer);
}

void QuicMediaPlayback::releaseForStop() {
  QMutexLocker lock(&_lock);
  // The buffer object stays, only emptied, while the sender states are removed altogether.
  if (_jitterBuffer) _jitterBuffer->reset();
  _disposeRemoteAudioStates();
}

void QuicMediaPlayback::switchPath(bool conference, int jitterTargetFrames) {
  QMutexLocker lock(&_lock);
  _conferenceMode = conference;
  if (conference) {
    // The one-to-one buffer's frames are lost: each sender gets its own buffer from now on.
    _jitterBuffer.reset();
    _mixer.reset();
  } else if (_jitterEnabled && !_jitterBuffer) {
    // A call already on the direct path keeps its buffer and the frames in it; a new one is made
    // only where none is held.
    _jitterBuffer = std::make_unique<AudioJitterBuffer>(jitterTargetFrames);
  }
}

void QuicMediaPlayback::setExpectedSenders(int remoteParticipants) {
  QMutexLocker lock(&_lock);
  _audioSenderGate.setExpectedSenders(remoteParticipants);
}

// Takes no lock itself: the caller must hold it, because a tick on the audio thread may evict a
// sender during the walk. The array is empty on the direct path.
Json QuicMediaPlayback::senderMaps() const {
  Json maps = Json::array();
  if (!_conferenceMode) return maps;
  const int64_t now = _nowUs();
  for (const auto& entry : _senders) maps.push_back(entry.second->toStatsMap(now));
  return maps;
}

void QuicMediaPlayback::adaptJitterToRtt(int delayMs) {
  QMutexLocker lock(&_lock);
  if (_jitterBuffer) _jitterBuffer->adaptToRtt(delayMs);
  for (const auto& entry : _senders) {
    // A sender state may have no jitter buffer, and is then passed over.
    if (AudioJitterBuffer* jitter = entry.second->jitter()) jitter->adaptToRtt(delayMs);
  }
}

}  // namespace tamrix
