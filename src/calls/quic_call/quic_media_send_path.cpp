/*
 * Turns media into queued datagrams and sends them through coroutines on the object's own event
 * loop. An enqueue first discards stale items, then wakes the dispatcher if none runs; the
 * dispatcher looks at the audio queue before each send and paces video by a due time. While it
 * sleeps out that pace, a second coroutine may send audio. The coroutines hold the object through
 * a QPointer and test it after an await, because the object can be destroyed while they are
 * suspended. The running marks keep each of the two loops to one instance.
 */
#include "calls/quic_call/quic_media_send_path.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_connection.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_encryption.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_exception.h"

#include <algorithm>

namespace tamrix {

namespace {

QString sendErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

QuicMediaSendPath::QuicMediaSendPath(Parts parts, uint16_t senderId, QObject* parent)
    : QObject(parent),
      _run(parts.run),
      _counters(parts.counters),
      _connection(parts.connection),
      _encryption(parts.encryption),
      _audio(parts.audio),
      _clock(parts.clock),
      _sender(senderId, parts.clock) {}

// The clock counts whole milliseconds, so these values move in steps of 1,000 although the pace is
// kept in microseconds.
int64_t QuicMediaSendPath::_nowUs() const { return _clock.monotonicMs() * 1000; }

void QuicMediaSendPath::sendVideoFrame(const QByteArray& frame) {
  if (!_run.active || !_connection.hasConnection() || _connection.maxDatagramSize() <= 0 ||
      !_encryption.mediaSendAllowed())
    return;
  ++_counters.videoTxFrames;
  ++_counters.queuedFrames;
  // Taken once for the whole frame: the room left for sealing and the fragments' own encryptor
  // must agree, even if the key changes while they wait in the queue.
  std::shared_ptr<QuicFrameEncryptor> encryptor = _encryption.usableEncryptor();
  const int limit =
      std::min(_connection.maxDatagramSize(), kPathSafeDatagramSize) - (encryptor ? QuicFrameEncryptor::kOverhead : 0);
  // With a negotiated maximum of 1,400 the cut is made at 1,152, with 1,100 at 1,100, less the
  // sealing overhead in either case when there is an encryptor.
  std::vector<QByteArray> datagrams = _sender.fragment(limit, frame);
  // Raised before the fragments are queued, so they share one number by which _dropStaleSends()
  // can remove them together.
  ++_videoFramesQueued;
  for (QByteArray& datagram : datagrams) _enqueueVideoSend(std::move(datagram), encryptor);
}

void QuicMediaSendPath::queueAudio(uint8_t type, const QByteArray& payload) {
  _enqueueAudioSend(_sender.buildUnfragmented(type, payload), _encryption.usableEncryptor());
}

void QuicMediaSendPath::queuePingEcho(const QByteArray& datagram) { _enqueueAudioSend(datagram, nullptr); }

// The queues are in order of time, so looking at the front is enough and the loops end at the
// first item young enough. An item exactly at the age limit stays.
void QuicMediaSendPath::_dropStaleSends() {
  const int64_t now = _nowUs();
  while (!_audioQueue.empty() && now - _audioQueue.front().queuedUs > QuicMediaConnection::kSendMaxAgeUs) {
    _audioQueue.pop_front();
    ++_staleAudioDropped;
  }
  while (!_videoQueue.empty() && now - _videoQueue.front().queuedUs > QuicMediaConnection::kSendMaxAgeUs) {
    // A frame that lacks fragments cannot be joined again, so the rest goes with the first stale
    // one. Ten fragments of one frame raise the counter by one.
    const uint64_t frame = _videoQueue.front().frame;
    while (!_videoQueue.empty() && _videoQueue.front().frame == frame) _videoQueue.pop_front();
    ++_staleVideoFramesDropped;
  }
}

void QuicMediaSendPath::_enqueueAudioSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor) {
  if (!_run.active) return;
  _dropStaleSends();
  _audioQueue.push_back(PendingSend{std::move(datagram), std::move(encryptor), _audioGeneration, _nowUs(), 0});
  ++_counters.audioSendEnqueueCount;
  _counters.audioQueuePeakDepth = std::max(_counters.audioQueuePeakDepth, int(_audioQueue.size()));
  // Audio does not wait out the spacing between two video datagrams: it leaves at once.
  if (_videoSpacingWait) {
    // A run already under way finds the new item in its own loop, so a second one is not started.
    if (!_audioAheadRunning) _sendAudioAhead(QPointer<QuicMediaSendPath>(this));
    return;
  }
  _kickSendDispatcher();
}

// When the queue is empty, a due time in the past is moved up to now. After a pause of four
// seconds the first datagram leaves at once and the next one 1.5 ms later, without a burst for the
// idle time.
void QuicMediaSendPath::_enqueueVideoSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor) {
  if (!_run.active) return;
  _dropStaleSends();
  // Time with nothing to send earns no burst: only a dispatcher late with video waiting catches up.
  if (_videoQueue.empty() && _videoSendDueUs && *_videoSendDueUs < _nowUs()) _videoSendDueUs = _nowUs();
  _videoQueue.push_back(
      PendingSend{std::move(datagram), std::move(encryptor), _videoGeneration, _nowUs(), _videoFramesQueued});
  ++_counters.videoSendEnqueueCount;
  _counters.videoQueuePeakDepth = std::max(_counters.videoQueuePeakDepth, int(_videoQueue.size()));
  _kickSendDispatcher();
}

// The running marks are left alone: a suspended coroutine still owns its mark, and clearing it
// would let a second loop start beside the first.
void QuicMediaSendPath::reset() {
  ++_audioGeneration;
  ++_videoGeneration;
  _audioQueue.clear();
  _videoQueue.clear();
  _lastAudioSendUs.reset();
  _videoSendDueUs.reset();
}

void QuicMediaSendPath::_kickSendDispatcher() {
  if (_dispatcherRunning) return;
  // Set before the call because a QCoro task starts at once and may finish before the call
  // returns; set afterwards, the mark would stay on with no dispatcher running.
  _dispatcherRunning = true;
  // Runs on by itself; it clears the mark when both queues are empty or the service stops.
  _runSendDispatcher(QPointer<QuicMediaSendPath>(this));
}

QCoro::Task<void> QuicMediaSendPath::_runSendDispatcher(QPointer<QuicMediaSendPath> self) {
  Clock& clock = self->_clock;
  try {
    while (self && self->_run.active && (!self->_audioQueue.empty() || !self->_videoQueue.empty())) {
      // A send that waited (a path that stalled) leaves the queues holding media too old to play.
      self->_dropStaleSends();
      if (self->_audioQueue.empty() && self->_videoQueue.empty()) break;
      const bool audio = !self->_audioQueue.empty();
      if (!audio && self->_videoSendDueUs) {
        // Video keeps one datagram per spacing on average: a wake-up later than due sends what the
        // time overslept allows, up to a burst, instead of one datagram per wake-up, which on a busy
        // machine fell behind until every key frame aged out half sent.
        const int64_t now = self->_nowUs();
        const int64_t floor = now - kVideoSendBurst * kVideoSendSpacingUs;
        // The debt is capped at 16 * 1,500 us, or 24 ms. A wake-up 20 ms late is within it and
        // sends 14 datagrams before the due time passes now again.
        if (*self->_videoSendDueUs < floor) self->_videoSendDueUs = floor;
        if (*self->_videoSendDueUs > now) {
          // Waits out the spacing and looks again; audio queued meanwhile does not wait for it.
          const int64_t waitMs = std::max<int64_t>(1, (*self->_videoSendDueUs - now + 999) / 1000);
          // Tells _enqueueAudioSend() to send audio through _sendAudioAhead() for as long as this
          // sleep lasts.
          self->_videoSpacingWait = true;
          co_await clock.sleep(std::chrono::milliseconds(waitMs));
          if (self) self->_videoSpacingWait = false;
          continue;
        }
      }
      const bool alive = co_await _sendFront(self, audio);
      // The object is gone, so there is no mark left to clear.
      if (!alive) co_return;
    }
  } catch (...) {
    // A step that threw ends this run; the next queued item starts another.
  }
  if (self) self->_dispatcherRunning = false;
}

QCoro::Task<bool> QuicMediaSendPath::_sendFront(QPointer<QuicMediaSendPath> self, bool audio) {
  std::deque<PendingSend>& queue = audio ? self->_audioQueue : self->_videoQueue;
  PendingSend item = std::move(queue.front());
  // Removed before the send is awaited, so the other coroutine takes the next item and not this
  // one again. A failed send is not put back.
  queue.pop_front();
  if (item.generation != (audio ? self->_audioGeneration : self->_videoGeneration)) co_return true;
  QByteArray wire = item.datagram;
  if (item.encryptor) {
    std::optional<QByteArray> sealed = item.encryptor->encryptFrame(item.datagram);
    // An item that cannot be sealed is dropped; it does not go out plain.
    if (!sealed) co_return true;
    wire = std::move(*sealed);
  }
  co_await _sendDatagram(self, std::move(wire));
  if (!self) co_return false;

  const int64_t now = self->_nowUs();
  if (audio) {
    // Counts items that went through _sendDatagram(), including those it skipped or failed to
    // send; txCount holds those the handle accepted.
    ++self->_counters.audioSentTotal;
    if (self->_lastAudioSendUs)
      self->_audioSendGapMaxUs = std::max(self->_audioSendGapMaxUs, now - *self->_lastAudioSendUs);
    self->_lastAudioSendUs = now;
  } else {
    ++self->_counters.videoSentTotal;
    // Counted from the previous due time, not from now, which keeps the average. With sends on
    // time from 10 ms, the due times are 11.5, 13 and 14.5 ms, and the millisecond clock lets them
    // leave at 12, 13 and 15.
    self->_videoSendDueUs = (self->_videoSendDueUs ? *self->_videoSendDueUs : now) + kVideoSendSpacingUs;
  }
  co_return true;
}

QCoro::Task<void> QuicMediaSendPath::_sendAudioAhead(QPointer<QuicMediaSendPath> self) {
  self->_audioAheadRunning = true;
  try {
    while (self && self->_run.active && !self->_audioQueue.empty()) {
      const bool alive = co_await _sendFront(self, true);
      if (!alive) co_return;
    }
  } catch (...) {
    // As in the dispatcher: what is left goes with the next queued item.
  }
  if (self) self->_audioAheadRunning = false;
}

// Expects sendErrors to be raised already: errors 1 to 5 are warned of, then the 20th, 40th and so
// on.
bool QuicMediaSendPath::_sendWarningDue() const { return _counters.sendErrors <= 5 || _counters.sendErrors % 20 == 0; }

QCoro::Task<void> QuicMediaSendPath::_sendDatagram(QPointer<QuicMediaSendPath> self, QByteArray datagram) {
  // While the host runs its own QUIC audio path, it sends the call's media itself.
  if (!self->_connection.hasConnection() || self->_audio.nativeQuicConnected()) co_return;
  QuicMediaCounters& c = self->_counters;
  ++c.sendAttempts;
  std::exception_ptr failure;
  try {
    self->_connection.ensureHandles(false);
    if (!self->_connection.capabilitiesLearned()) {
      co_await self->_connection.bootstrap();
      if (!self) co_return;
    }
    if (self->_connection.sendHandle().isNull()) throw QuicException(QStringLiteral("QUIC send handle is not ready"));
    // Still unknown after the bootstrap: the datagram is given up and counted, but not thrown, so
    // the handles are not renewed for it.
    if (!self->_connection.capabilitiesLearned()) {
      ++c.sendErrors;
      if (self->_sendWarningDue()) {
        self->_log.warning(QStringLiteral("Datagram send skipped: capabilities unavailable (max=%1 buffer=%2 "
                                          "attempts=%3 ok=%4 errors=%5)")
                               .arg(self->_connection.maxDatagramSize())
                               .arg(self->_connection.sendBufferSpace())
                               .arg(c.sendAttempts)
                               .arg(c.txCount)
                               .arg(c.sendErrors));
      }
      co_return;
    }
    const int length = int(datagram.size());
    // A datagram of 1,152 bytes counts as 1,139; one of 13 bytes or fewer counts in full.
    const int payload = length > kCountedHeaderBytes ? length - kCountedHeaderBytes : length;
    // Tested at send time, since the limit may have changed after queueing and audio is not
    // fragmented at all. This is no fault of the handle, so it also returns without renewing it.
    if (length > self->_connection.maxDatagramSize()) {
      ++c.sendErrors;
      if (self->_sendWarningDue()) {
        self->_log.warning(QStringLiteral("Datagram larger than negotiated max: len=%1 payload=%2 max=%3 (attempts=%4 "
                                          "ok=%5 errors=%6)")
                               .arg(length)
                               .arg(payload)
                               .arg(self->_connection.maxDatagramSize())
                               .arg(c.sendAttempts)
                               .arg(c.txCount)
                               .arg(c.sendErrors));
      }
      co_return;
    }
    if (!self->_connection.sendHandle().sendDatagram(datagram)) {
      throw QuicException(QStringLiteral("QUIC datagram send buffer full (space=%1)")
                              .arg(self->_connection.sendHandle().datagramSendBufferSpace()));
    }
    ++c.txCount;
    c.txBytes += payload;
    if (c.queuedFrames > 0) --c.queuedFrames;
  } catch (...) {
    failure = std::current_exception();
  }
  // The object is tested first, because it may have gone during the bootstrap that threw.
  if (!self || !failure) co_return;
  self->_onSendFailure(failure);
}

void QuicMediaSendPath::_onSendFailure(const std::exception_ptr& failure) {
  ++_counters.sendErrors;
  // A disposed connection cannot be repaired by renewing, so its handles go without a warning; the
  // error is still counted.
  if (QuicMediaConnection::isDisposedError(failure)) {
    _connection.dropHandles();
    _connection.forgetRefresh();
    return;
  }
  if (_run.active && _sendWarningDue()) {
    _log.warning(QStringLiteral("Datagram send error: %1 (attempts=%2 ok=%3 errors=%4)")
                     .arg(sendErrorText(failure))
                     .arg(_counters.sendAttempts)
                     .arg(_counters.txCount)
                     .arg(_counters.sendErrors));
  }
  _connection.renewAfterSendFailure();
}

}  // namespace tamrix
