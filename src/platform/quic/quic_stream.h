#pragma once

#include "platform/quic/quic_stream_state.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace tamrix {

class QuicConnectionHandle;

// One bidirectional stream of a connection. Copies share the stream; the stream holds its
// connection as a user. When the last copy goes, a send side that was not finished is reset and
// a receive side that was not read to its end is stopped.
class QuicStream {
public:
  QuicStream() = default;

  bool isNull() const { return !_hold; }
  int64_t id() const;

  // Queues every byte and waits until the transport took them, at most `timeout`: the call
  // returns while less than a bounded window of them is still unacknowledged, so a writer that
  // awaits each piece keeps its memory flat.
  QCoro::Task<void> writeAll(QByteArray data, std::chrono::milliseconds timeout) const;
  // Ends the send side (FIN) and waits until it went out.
  QCoro::Task<void> finish(std::chrono::milliseconds timeout) const;
  // `writeAll` then `finish` in one: the FIN rides on the last packet of the data instead of a
  // packet of its own. Waits until both went out, at most `timeout`.
  QCoro::Task<void> writeAllAndFinish(QByteArray data, std::chrono::milliseconds timeout) const;
  // At most `maxBytes` of what arrived, waiting at most `timeout` for something; none at the end
  // of the stream. Throws `QuicStreamClosedException` when the peer reset it.
  QCoro::Task<std::optional<QByteArray>> read(qsizetype maxBytes, std::chrono::milliseconds timeout) const;
  // Ends a read waiting on this stream at once, and fails every later one, with
  // `QuicStreamClosedException`; nothing goes to the peer. For an owner that lets go of the stream
  // while a read loop of its own still waits on it: that wait would otherwise keep the stream, its
  // connection and endpoint until its deadline. The stream is stopped, as ever, when its last copy goes.
  void abandonRead() const;
  // Abandons both directions with an application error code.
  void reset(uint64_t code = 0) const;

  // How far the send side is: bytes queued and acknowledged.
  uint64_t bytesQueued() const;
  uint64_t bytesAcknowledged() const;

private:
  friend class QuicConnectionHandle;
  struct Hold;
  QuicStream(const QuicConnectionHandle& connection, std::shared_ptr<QuicStreamState> state);

  static QCoro::Task<void> _writeAll(QuicStream self, QByteArray data, std::chrono::milliseconds timeout);
  static QCoro::Task<void> _finish(QuicStream self, std::chrono::milliseconds timeout);
  static QCoro::Task<void> _writeAllAndFinish(QuicStream self, QByteArray data, std::chrono::milliseconds timeout);
  static QCoro::Task<std::optional<QByteArray>> _read(QuicStream self, qsizetype maxBytes,
                                                      std::chrono::milliseconds timeout);

  std::shared_ptr<Hold> _hold;
};

}  // namespace tamrix
