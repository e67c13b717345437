#pragma once

#include "calls/quic_call/remote_sender_gate.h"
#include "calls/quic_call/sender_network_monitor.h"
#include "calls/quic_media/conference_audio_mixer.h"
#include "calls/quic_media/fragment_result.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/policy/opus_codec_service.h"

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tamrix {

class AudioJitterBuffer;
class Clock;
class ClockTimer;
class NativeAudioBridge;
class QuicAudioMediaThread;
class QuicMediaParticipants;
class RemoteAudioSenderState;
class RemoteLoggerService;
struct QuicMediaCounters;
struct QuicMediaRunState;

// The playback side of a call's QUIC media: the 20 ms tick that plays the one-to-one jitter buffer
// with FEC and PLC, or takes one frame from every conference sender and mixes them; the received
// audio frames it is handed; the per-sender receive states, their mute and their eviction; and the
// switch between the two paths.
//
// Where the service's options say so (the program's calls) the tick runs on the call's audio
// thread, so a paint or a busy main loop does not delay it: the receive side (main thread) and the
// tick meet under the service's playback lock, and the tick plays its frames itself through the
// host's side door (the main thread hands them to the host where it has none). Otherwise it runs
// on the main thread from a timer of the service's clock, which a test clock fires where it is
// advanced. What the tick reads and writes (the jitter buffer, the decoder, the receive states and
// their gate, the mutes, the mixer and the tick's counters, the conference switch) is held under
// that lock.
class QuicMediaPlayback : public QObject {
public:
  static constexpr std::chrono::milliseconds kPlaybackInterval{20};
  static constexpr int64_t kIdleSenderEvictUs = 8'000'000;

  struct Parts {
    QRecursiveMutex& lock;
    const QuicMediaRunState& run;
    QuicMediaCounters& counters;
    // The service's decoding instance: the one-to-one stream's, and whether senders get their own.
    OpusCodecService& decoding;
    const QuicMediaParticipants& participants;
    NativeAudioBridge& audio;
    Clock& clock;
    RemoteLoggerService& remote;
    // libopus for the decoders of the conference senders.
    std::shared_ptr<OpusCodecService::Library> opusLibrary;
    // The tick runs on the call's audio thread; off, on the main thread from a timer of `clock`.
    bool onAudioThread = false;
    bool conferenceMode = false;
  };

  explicit QuicMediaPlayback(Parts parts, QObject* parent = nullptr);
  ~QuicMediaPlayback() override;

  // Main thread: one complete audio frame from the receive side.
  void takePcmFrame(const FragmentResult& frame, const QString& participantId);
  void takeOpusFrame(const FragmentResult& frame, const QString& participantId);

  // The start's reset: no buffer, no senders, no mutes, the counters and the mixer afresh.
  void resetForStart();
  // The Opus set-up's outcome: the one-to-one buffer (none in a conference or without jitter).
  void installOneToOneBuffer(std::unique_ptr<AudioJitterBuffer> buffer, bool jitterEnabled);
  void startTick();
  // Joined before anything the tick reads is reset: once this returns no tick runs.
  void stopTick();
  // The stop's release: the one-to-one buffer emptied, every sender state disposed.
  void releaseForStop();
  // Joins the audio thread for good: the service is going.
  void shutdown();

  // Switches the path: a conference drops the one-to-one buffer (its frames are lost) and starts
  // the mixer afresh; leaving it makes a buffer of `jitterTargetFrames` when jitter is on.
  void switchPath(bool conference, int jitterTargetFrames);
  // Mutes one remote participant locally (conference path only).
  void setRemoteSenderMuted(int64_t userId, bool muted);
  void setExpectedSenders(int remoteParticipants);

  bool conferenceMode() const { return _conferenceMode; }
  bool jitterEnabled() const { return _jitterEnabled; }
  bool tickOnMediaThread() const;
  int remoteSenderCount() const;
  int remoteSenderCapacity() const;
  int refusedAudioSenderFrames() const;

  // Read under the playback lock.
  Json senderMaps() const;
  SenderNetworkMonitor::Snapshot monitorSnapshot() const { return _monitor.snapshot(); }
  const AudioJitterBuffer* oneToOneBuffer() const { return _jitterBuffer.get(); }
  int fecRecoveredFrames() const { return _fecRecoveredFrames; }
  int conferenceMixedFrames() const { return _conferenceMixedFrames; }
  int conferenceMixedContributorFrames() const { return _conferenceMixedContributorFrames; }
  int conferencePlcFrames() const { return _conferencePlcFrames; }
  double audioProcessEwmaMs() const { return _audioProcessEwmaMs; }
  // The statistics' jitter target for every buffer held.
  void adaptJitterToRtt(int delayMs);

private:
  // The tick: drains under the lock into the frames to play, then plays them on the main thread
  // (at once when it runs there).
  void _playbackTick();
  void _drainJitterBuffer(std::vector<QByteArray>& played);
  void _drainConferenceAudio(std::vector<QByteArray>& played);
  void _decodeInto(const QByteArray& payload, std::vector<QByteArray>& played);
  void _decodeAndPlay(const QByteArray& payload);
  void _writePlayback(const QByteArray& pcm);
  // None when the sender finds no place among the call's senders (its frame is dropped).
  RemoteAudioSenderState* _senderStateFor(uint16_t senderId, const QString& participantId);
  void _evictIdleRemoteAudioStates();
  bool _strangerInDirectCall(uint16_t senderId, const QString& participantId);
  void _disposeRemoteAudioStates();
  void _recordAudioProcessSampleMs(double ms);
  bool _senderMuted(const RemoteAudioSenderState& state) const;
  bool _playbackAllowed() const;
  int64_t _nowUs() const;
  int64_t _wallUs() const;

  QRecursiveMutex& _lock;
  const QuicMediaRunState& _run;
  QuicMediaCounters& _counters;
  OpusCodecService& _decoding;
  const QuicMediaParticipants& _participants;
  NativeAudioBridge& _audio;
  Clock& _clock;
  RemoteLoggerService& _remote;
  std::shared_ptr<OpusCodecService::Library> _opusLibrary;
  const bool _onAudioThread;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  bool _conferenceMode;
  bool _jitterEnabled = true;
  std::unique_ptr<AudioJitterBuffer> _jitterBuffer;
  SenderNetworkMonitor _monitor;
  std::unique_ptr<QuicAudioMediaThread> _mediaThread;
  bool _tickActive = false;
  ClockTimer* _playbackTimer = nullptr;
  ConferenceAudioMixer _mixer;
  // Keyed by the participant whose key opened the frames, else by the 16-bit sender field; kept in
  // the order the senders first appeared.
  std::vector<std::pair<QString, std::unique_ptr<RemoteAudioSenderState>>> _senders;
  RemoteSenderGate _audioSenderGate;
  int _strangerAudioFrames = 0;
  std::set<int64_t> _mutedUsers;
  int _fecRecoveredFrames = 0;
  int _conferenceMixedFrames = 0;
  int _conferenceMixedContributorFrames = 0;
  int _conferencePlcFrames = 0;
  double _audioProcessEwmaMs = 0;
};

}  // namespace tamrix
