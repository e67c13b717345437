#pragma once

#include "calls/quic_media/fragment_result.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tamrix {

class Clock;
class ClockTimer;
class QuicMediaConnection;
class QuicMediaEncryption;
class QuicMediaSendPath;
struct QuicMediaCounters;
struct QuicMediaRunState;

// The receive side of a call's QUIC media: it polls the read clone every 8 ms (and as soon as
// datagrams arrive), answers pings, opens encrypted frames with the key of whichever participant
// sealed them, joins fragments and hands every complete frame on: audio to the playback, video to
// the video service's callback. Bad datagrams are counted and warned of under a throttle; a read
// that fails costs the read clone, which the next pass makes anew.
class QuicMediaReceivePath : public QObject {
public:
  static constexpr std::chrono::milliseconds kReadPollInterval{8};
  static constexpr int kReadBatch = 24;

  // One complete video frame from a remote sender. `participantId` names the participant whose
  // key opened it (empty for a plain frame): in a group call the 16-bit sender field alone may be
  // shared by two users.
  struct VideoFrame {
    uint16_t senderId = 0;
    uint8_t type = 0;
    QByteArray frame;
    QString participantId;
  };
  using VideoFrameCallback = std::function<void(const VideoFrame&)>;
  // A complete audio frame and the participant whose key opened it (empty for a plain frame).
  using AudioFrameSink = std::function<void(const FragmentResult& frame, const QString& participantId)>;

  struct Parts {
    const QuicMediaRunState& run;
    QuicMediaCounters& counters;
    QuicMediaConnection& connection;
    const QuicMediaEncryption& encryption;
    QuicMediaSendPath& send;
    Clock& clock;
  };
  struct Ports {
    AudioFrameSink pcmFrame;
    AudioFrameSink opusFrame;
  };

  QuicMediaReceivePath(Parts parts, Ports ports, QObject* parent = nullptr);

  // The start's reset: no pass in flight, no fragments held.
  void resetForStart();
  void startReadLoop();
  // Ends the loop and lets go of the fragments held.
  void stop();
  // The read clone took datagrams in: read them now, while the loop runs.
  void datagramsArrived();
  // The read clone was dropped under a pass: the next tick starts a new one.
  void clearPassInFlight() { _readPassRunning = false; }

  void setVideoFrameCallback(VideoFrameCallback callback) { _onVideoFrame = std::move(callback); }
  int64_t fragmentsCompleted() const { return int64_t(_assembler.fragmentsCompleted()); }
  int64_t fragmentsDropped() const { return int64_t(_assembler.fragmentsDropped()); }

private:
  void _pollDatagramBatch();
  void _handleEncryptedFrame(const QByteArray& frame);
  void _handleReassembledDatagram(const QByteArray& datagram, const QString& participantId);
  bool _throttledInvalid() const;

  const QuicMediaRunState& _run;
  QuicMediaCounters& _counters;
  QuicMediaConnection& _connection;
  const QuicMediaEncryption& _encryption;
  QuicMediaSendPath& _send;
  Clock& _clock;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  QuicFragmentAssembler _assembler;
  ClockTimer* _readTimer = nullptr;
  bool _readPassRunning = false;
  VideoFrameCallback _onVideoFrame;
};

}  // namespace tamrix
