#pragma once

#include "calls/quic_media/quic_fragment_sender.h"
#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class NativeAudioBridge;
class QuicFrameEncryptor;
class QuicMediaConnection;
class QuicMediaEncryption;
struct QuicMediaCounters;
struct QuicMediaRunState;

// The send side of a call's QUIC media: audio frames and video frames become media datagrams on
// two queues, and one dispatcher seals and sends them one at a time, audio always first and video
// at least 1.5 ms apart. Media that waited longer than it may is dropped from the queues: audio a
// datagram at a time, video a whole frame. A send that fails is counted, warned of under a
// throttle and costs the clones it used; nothing escapes to the caller.
class QuicMediaSendPath : public QObject {
public:
  static constexpr int64_t kVideoSendSpacingUs = 1500;
  // Video datagrams a dispatcher woken late may send at once: the pace is kept on average, so a
  // busy event loop that wakes every 20 ms still carries a key frame within its age limit.
  static constexpr int kVideoSendBurst = 16;
  // The header the first senders wrote; the byte counts of `txBytes` still leave out that much.
  static constexpr int kCountedHeaderBytes = 13;
  // The datagram every QUIC path carries (1,200 bytes of UDP payload less the packet's own
  // bytes): video is cut to it whatever one leg has discovered, since a relay forwards onto legs
  // of their own and drops what does not fit there.
  static constexpr int kPathSafeDatagramSize = 1152;

  struct Parts {
    const QuicMediaRunState& run;
    QuicMediaCounters& counters;
    QuicMediaConnection& connection;
    const QuicMediaEncryption& encryption;
    NativeAudioBridge& audio;
    Clock& clock;
  };

  QuicMediaSendPath(Parts parts, uint16_t senderId, QObject* parent = nullptr);

  // One audio frame as one datagram of `type`, sealed with the own key when it can seal.
  void queueAudio(uint8_t type, const QByteArray& payload);
  // A ping goes back as it came, plain and ahead of any video: it measures the path, not the media.
  void queuePingEcho(const QByteArray& datagram);
  // One encoded video frame, fragmented to the connection's datagram size.
  void sendVideoFrame(const QByteArray& frame);
  // Empties both queues and starts the pace afresh.
  void reset();

  uint64_t txSeq() const { return _sender.txSeq(); }
  int audioQueueDepth() const { return int(_audioQueue.size()); }
  int videoQueueDepth() const { return int(_videoQueue.size()); }
  int staleAudioDropped() const { return _staleAudioDropped; }
  int staleVideoFramesDropped() const { return _staleVideoFramesDropped; }
  // The longest time between two audio sends ("audioStarvationGapMaxMs").
  int64_t audioStarvationGapMaxMs() const { return (_audioSendGapMaxUs + 500) / 1000; }

private:
  struct PendingSend {
    QByteArray datagram;
    std::shared_ptr<QuicFrameEncryptor> encryptor;
    int generation = 0;
    int64_t queuedUs = 0;
    uint64_t frame = 0;  // video: the frame the fragment belongs to
  };

  void _enqueueAudioSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor);
  void _enqueueVideoSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor);
  void _dropStaleSends();
  void _kickSendDispatcher();
  static QCoro::Task<void> _runSendDispatcher(QPointer<QuicMediaSendPath> self);
  // Seals, sends and counts the front of one queue; false when the service went meanwhile.
  static QCoro::Task<bool> _sendFront(QPointer<QuicMediaSendPath> self, bool audio);
  // Sends the queued audio while the dispatcher waits out a video spacing.
  static QCoro::Task<void> _sendAudioAhead(QPointer<QuicMediaSendPath> self);
  static QCoro::Task<void> _sendDatagram(QPointer<QuicMediaSendPath> self, QByteArray datagram);
  void _onSendFailure(const std::exception_ptr& failure);
  bool _sendWarningDue() const;
  int64_t _nowUs() const;

  const QuicMediaRunState& _run;
  QuicMediaCounters& _counters;
  QuicMediaConnection& _connection;
  const QuicMediaEncryption& _encryption;
  NativeAudioBridge& _audio;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};
  QuicFragmentSender _sender;

  uint64_t _videoFramesQueued = 0;
  int _staleAudioDropped = 0;
  int _staleVideoFramesDropped = 0;
  std::deque<PendingSend> _audioQueue;
  std::deque<PendingSend> _videoQueue;
  int _audioGeneration = 0;
  int _videoGeneration = 0;
  bool _dispatcherRunning = false;
  bool _videoSpacingWait = false;
  bool _audioAheadRunning = false;
  std::optional<int64_t> _lastAudioSendUs;
  // When the next video datagram may leave by the pace; never further behind now than a burst.
  std::optional<int64_t> _videoSendDueUs;
  int64_t _audioSendGapMaxUs = 0;
};

}  // namespace tamrix
