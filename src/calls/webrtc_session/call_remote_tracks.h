#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class CallParticipantRegistry;
class Clock;
class ClockTimer;

// One received track of a remote stream as the call screens and the probes see it.
struct CallRemoteTrack {
  QString id;
  bool enabled = true;
  bool muted = false;
  bool operator==(const CallRemoteTrack&) const = default;
};

// A remote participant's media stream: its audio tracks and its video tracks.
struct CallRemoteStream {
  QString id;
  std::vector<CallRemoteTrack> audioTracks;
  std::vector<CallRemoteTrack> videoTracks;
  bool operator==(const CallRemoteStream&) const = default;
};

// Whether a participant's media is shown under its frame key, held for it, or shown in the clear
// after the user agreed.
enum class CallParticipantEncryption { pending, secure, fallback };

// The remote media of the call, bound to its participants. With frame encryption on, a track is
// held until its participant's frame key is installed, so a stream is never shown before it can
// be decrypted: 10 s per wait, one more for a verified contact, then the end of the call under
// strict encryption or the plaintext-fallback prompt (one at a time; the track stays held). With
// frame encryption off a stream is released at once.
class CallRemoteTracks : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kKeyWait{10000};
  static constexpr std::chrono::milliseconds kFallbackAnswer{15000};

  struct Hooks {
    std::function<bool()> mediaFrameE2ee;
    std::function<bool()> strictE2ee;
    std::function<bool(int64_t userId)> hasKeyForParticipant;
    std::function<bool(int64_t userId)> locallyMuted;
    // The frame cryptor of the received track follows its participant.
    std::function<void(QString trackId, QString participantId)> updateParticipantIdForTrack;
    // The participant's stored public key: verified or not; none without a record; raises when
    // it cannot be read.
    std::function<QCoro::Task<std::optional<bool>>(int64_t userId)> isVerifiedContact;
    // The plaintext-fallback prompt of the call.
    std::function<bool()> fallbackPromptOpen;
    std::function<void(int64_t userId, QString reason)> openFallbackPrompt;
    std::function<QCoro::Task<void>()> endCallFailed;
    std::function<void()> notify;
    std::function<void(const QString&)> log;
  };

  struct Pending {
    QString trackId;
    CallRemoteStream stream;
    int64_t userId = 0;
    QPointer<ClockTimer> keyTimer;
    bool keyWaitExtended = false;
  };

  CallRemoteTracks(CallParticipantRegistry& participants, std::set<int64_t>& joined, Clock& clock, Hooks hooks,
                   QObject* parent = nullptr);
  ~CallRemoteTracks() override;

  const std::map<int64_t, CallRemoteStream>& remoteStreams() const { return _remoteStreams; }
  const std::map<QString, Pending>& pendingRemoteTracks() const { return _pending; }
  const std::map<int64_t, std::set<QString>>& pendingTrackIdsByParticipant() const { return _pendingByParticipant; }
  std::optional<CallParticipantEncryption> encryptionStatus(int64_t userId) const;

  void enqueuePendingRemoteTrack(int64_t userId, const CallRemoteStream& stream, const QString& key);
  QCoro::Task<void> bindParticipantToTrack(QString trackId, int64_t userId);
  void activatePendingTracks(int64_t userId, bool viaFallback = false);
  bool setRemoteStreamForParticipant(int64_t userId, CallRemoteStream stream);
  bool promoteParticipantMediaStateFromRemoteStream(int64_t userId, const CallRemoteStream& stream);
  int remoteAudioTrackCount() const;
  // A mute of the participant on this device: its held stream's audio tracks off (or on again).
  void setAudioTracksEnabled(int64_t userId, bool enabled);
  // A participant left: its stream and held tracks go.
  void forgetParticipant(int64_t userId);
  // The call ended: every timer stops, everything goes.
  void clear();

private:
  bool _setStatus(int64_t userId, CallParticipantEncryption status);
  void _dropPending(const QString& key);
  void _startPendingKeyTimer(Pending& track);
  static QCoro::Task<void> _handlePendingTrackTimeout(QPointer<CallRemoteTracks> self, QString key);

  CallParticipantRegistry& _participants;
  std::set<int64_t>& _joined;
  Clock& _clock;
  Hooks _h;
  std::map<int64_t, CallRemoteStream> _remoteStreams;
  std::map<QString, Pending> _pending;
  std::map<int64_t, std::set<QString>> _pendingByParticipant;
  std::map<int64_t, CallParticipantEncryption> _status;
};

}  // namespace tamrix
