/*
 * Takes datagrams off the connection in bounded passes and sorts them by their first byte: sealed
 * frames are opened, pings go to the send path's audio queue, and plain media is accepted while
 * encryption is not required. Opened and plain media meet in the fragment assembler, and a
 * completed frame goes to an audio port or the video callback. A timer tick and an arrival notice
 * run the same pass, and a mark keeps one pass from running inside another. Nothing is read until
 * startReadLoop() has started the timer.
 */
#include "calls/quic_call/quic_media_receive_path.h"

#include "calls/quic_call/quic_media_connection.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_encryption.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_call/quic_media_send_path.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_connection.h"

#include <exception>

namespace tamrix {

namespace {

QString receiveErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

// The parts are kept as references and must outlive this object. The timer is made by the first
// startReadLoop(), so the other methods test it for null.
QuicMediaReceivePath::QuicMediaReceivePath(Parts parts, Ports ports, QObject* parent)
    : QObject(parent),
      _run(parts.run),
      _counters(parts.counters),
      _connection(parts.connection),
      _encryption(parts.encryption),
      _send(parts.send),
      _clock(parts.clock),
      _ports(std::move(ports)),
      _assembler(parts.clock) {}

void QuicMediaReceivePath::resetForStart() {
  _readPassRunning = false;
  _assembler.reset();
}

void QuicMediaReceivePath::stop() {
  if (_readTimer) _readTimer->stop();
  _readPassRunning = false;
  _assembler.reset();
}

void QuicMediaReceivePath::datagramsArrived() {
  if (_readTimer && _readTimer->isActive()) _pollDatagramBatch();
}

// Expects the counter to be raised already: counts 1 to 5 pass, then 20, 40, 60 and so on, while 6
// to 19 stay quiet. Some bad datagrams raise the same counter without a warning, so a multiple of
// 20 can go unlogged.
bool QuicMediaReceivePath::_throttledInvalid() const {
  return _counters.invalidDatagrams <= 5 || _counters.invalidDatagrams % 20 == 0;
}

void QuicMediaReceivePath::startReadLoop() {
  if (!_readTimer) {
    // Made once and reused: connecting again on each start would run several passes per tick.
    _readTimer = _clock.createTimer(this);
    _readTimer->setSingleShot(false);
    connect(_readTimer, &ClockTimer::timeout, this, [this] { _pollDatagramBatch(); });
  }
  _readTimer->stop();
  _readTimer->start(kReadPollInterval);
}

void QuicMediaReceivePath::_pollDatagramBatch() {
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
      // Run state and handle are tested before each read, since handling the previous datagram may
      // have changed them. With 24 reads per pass, ticks 8 ms apart can carry about 3,000
      // datagrams a second.
      QuicConnection* connection = _connection.readHandle().connection();
      std::optional<QByteArray> datagram = connection->takeDatagram();
      if (!datagram) {
        // No datagram can mean an idle or a closed connection; a closed one throws here and takes
        // the failure path below.
        connection->rethrowIfClosed();
        break;
      }
      ++_counters.rxDatagrams;
      if (datagram->size() < quic_media::kLegacyHeaderSize) {
        ++_counters.invalidDatagrams;
        if (_throttledInvalid()) _log.warning(QStringLiteral("Datagram too short: len=%1").arg(datagram->size()));
        continue;
      }
      // The cast matters where char is signed: a byte of 128 or more would otherwise compare as
      // negative.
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
  // Reached after a failure too, because the catch swallows it; a mark left set would turn later
  // passes away.
  _readPassRunning = false;
}

void QuicMediaReceivePath::_handleEncryptedFrame(const QByteArray& frame) {
  if (!_encryption.inbound()) {
    ++_counters.invalidDatagrams;
    if (_throttledInvalid()) _log.warning(QStringLiteral("Encrypted QUIC frame received but no inbound decryptor set"));
    return;
  }
  std::optional<QuicFrameDecryptorSet::Opened> opened = _encryption.inbound()->decryptFrame(frame);
  // The size is tested again because the earlier test measured the sealed bytes, not what they
  // held.
  if (!opened || opened->datagram.size() < quic_media::kLegacyHeaderSize) {
    ++_counters.invalidDatagrams;
    return;
  }
  // Skips the type checks of the pass, so a ping inside a sealed frame is not echoed.
  _handleReassembledDatagram(opened->datagram, opened->participantId);
}

void QuicMediaReceivePath::_handleReassembledDatagram(const QByteArray& datagram, const QString& participantId) {
  std::optional<FragmentResult> frame = _assembler.addDatagram(datagram);
  if (!frame) return;
  switch (frame->type) {
    case quic_media::kTypePcm:
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      _ports.pcmFrame(*frame, participantId);
      return;
    case quic_media::kTypeOpus:
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      _ports.opusFrame(*frame, participantId);
      return;
    case quic_media::kTypeVideo:
    case quic_media::kTypeVideoAlt:
      ++_counters.videoRxFrames;
      ++_counters.rxCount;
      _counters.rxBytes += frame->payload.size();
      if (!_onVideoFrame) return;
      // Caught here because an exception leaving this method would reach the catch in the pass,
      // which drops the read handle.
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

}  // namespace tamrix
