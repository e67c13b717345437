#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_call/remote_audio_sender_state.h"
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_connection.h"

#include <exception>

// The receive side of the QUIC media service: the 8 ms poll of the read clone, ping echoes,
// opening encrypted frames with the key of whichever participant sealed them, reassembly and the
// hand-over of every complete frame to playback or to the video service.

namespace tamrix {

namespace {

QString receiveErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

bool QuicMediaService::_throttledInvalid() const {
  return _counters.invalidDatagrams <= 5 || _counters.invalidDatagrams % 20 == 0;
}

void QuicMediaService::_startDatagramReadLoop() {
  if (!_readTimer) {
    _readTimer = _clock.createTimer(this);
    _readTimer->setSingleShot(false);
    connect(_readTimer, &ClockTimer::timeout, this, [this] { _pollDatagramBatch(); });
  }
  _readTimer->stop();
  _readTimer->start(kReadPollInterval);
}

void QuicMediaService::_pollDatagramBatch() {
  if (!_run.active || !_connection.hasConnection()) {
    // The loop ends here; a connection set later does not restart it, only the next start does.
    if (_readTimer) _readTimer->stop();
    return;
  }
  if (_readPassRunning) return;
  _readPassRunning = true;
  _connection.ensureHandles(false);
  try {
    // Our transport hands over what already arrived without waiting, so one pass never blocks the
    // loop; more than a pass's worth stays for the next tick.
    for (int read = 0; read < kReadBatch && _run.active && !_connection.readHandle().isNull(); ++read) {
      QuicConnection* connection = _connection.readHandle().connection();
      std::optional<QByteArray> datagram = connection->takeDatagram();
      if (!datagram) {
        connection->rethrowIfClosed();
        break;
      }
      ++_counters.rxDatagrams;
      if (datagram->size() < quic_media::kLegacyHeaderSize) {
        ++_counters.invalidDatagrams;
        if (_throttledInvalid()) _log.warning(QStringLiteral("Datagram too short: len=%1").arg(datagram->size()));
        continue;
      }
      const auto type = uint8_t(datagram->at(0));
      if (type > quic_media::kEncryptedTypeOffset && type <= quic_media::kEncryptedTypeOffset + 4) {
        _handleEncryptedFrame(*datagram);
      } else if (type == quic_media::kTypePing) {
        ++_counters.pingFrames;
        _send.queuePingEcho(*datagram);
      } else if (_encryption.required()) {
        // Plain media from someone who should have sealed it is not played.
        ++_counters.invalidDatagrams;
      } else {
        _handleReassembledDatagram(*datagram, QString());
      }
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    const bool disposed = QuicMediaConnection::isDisposedError(failure);
    _connection.dropAfterReadFailure(disposed);
    if (!disposed && _run.active) {
      _log.fine(QStringLiteral("Datagram read: %1").arg(receiveErrorText(failure)));
    }
  }
  _readPassRunning = false;
}

void QuicMediaService::_handleEncryptedFrame(const QByteArray& frame) {
  if (!_encryption.inbound()) {
    ++_counters.invalidDatagrams;
    if (_throttledInvalid()) _log.warning(QStringLiteral("Encrypted QUIC frame received but no inbound decryptor set"));
    return;
  }
  std::optional<QuicFrameDecryptorSet::Opened> opened = _encryption.inbound()->decryptFrame(frame);
  if (!opened || opened->datagram.size() < quic_media::kLegacyHeaderSize) {
    ++_counters.invalidDatagrams;
    return;
  }
  _handleReassembledDatagram(opened->datagram, opened->participantId);
}

void QuicMediaService::_handleReassembledDatagram(const QByteArray& datagram, const QString& participantId) {
  std::optional<FragmentResult> frame = _assembler.addDatagram(datagram);
  if (!frame) return;
  switch (frame->type) {
    case quic_media::kTypePcm:
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      _handlePcmFrame(*frame, participantId);
      return;
    case quic_media::kTypeOpus:
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      _handleOpusFrame(*frame, participantId);
      return;
    case quic_media::kTypeVideo:
    case quic_media::kTypeVideoAlt:
      ++_counters.videoRxFrames;
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      if (!_onVideoFrame) return;
      try {
        _onVideoFrame(VideoFrame{frame->senderId, frame->type, frame->payload, participantId});
      } catch (...) {
        _log.warning(QStringLiteral("Video frame callback failed: %1").arg(receiveErrorText(std::current_exception())));
      }
      return;
    default:
      ++_counters.invalidDatagrams;
      if (_throttledInvalid()) {
        _log.warning(QStringLiteral("Unknown reassembled frame type: type=%1 len=%2")
                         .arg(frame->type)
                         .arg(frame->payload.size()));
      }
  }
}

void QuicMediaService::_handlePcmFrame(const FragmentResult& frame, const QString& participantId) {
  QMutexLocker lock(&_playbackLock);
  const QByteArray pcm = OpusCodecService::normalizePcmFrame(frame.payload, false);
  if (_conferenceMode) {
    if (RemoteAudioSenderState* state = _senderStateFor(frame.senderId, participantId))
      state->pushFrame(RemoteAudioCodec::pcm, pcm, frame.seq, frame.timestamp, _jitterEnabled, _nowUs());
    return;
  }
  if (_strangerInDirectCall(frame.senderId, participantId)) return;
  _monitor.recordArrival(frame.seq, frame.timestamp);
  // Raw PCM skips the one-to-one jitter buffer: it has no FEC or PLC to repair a gap with.
  _writePlayback(pcm);
}

void QuicMediaService::_handleOpusFrame(const FragmentResult& frame, const QString& participantId) {
  QMutexLocker lock(&_playbackLock);
  if (_conferenceMode) {
    if (RemoteAudioSenderState* state = _senderStateFor(frame.senderId, participantId))
      state->pushFrame(RemoteAudioCodec::opus, frame.payload, frame.seq, frame.timestamp, _jitterEnabled, _nowUs());
    return;
  }
  if (_strangerInDirectCall(frame.senderId, participantId)) return;
  _monitor.recordArrival(frame.seq, frame.timestamp);
  if (_jitterEnabled && _jitterBuffer) {
    _jitterBuffer->push(frame.payload, frame.seq);
  } else {
    _decodeAndPlay(frame.payload);
  }
}

bool QuicMediaService::_strangerInDirectCall(uint16_t senderId, const QString& participantId) {
  // One jitter buffer plays the one peer: frames of any other sender would break its sequence.
  if (_participants.empty() || _participants.isKnownRemoteSender(senderId, participantId)) return false;
  ++_strangerAudioFrames;
  return true;
}

}  // namespace tamrix
