#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <optional>

namespace tamrix {

// The buffers and flags of one stream, shared by the connection (while the stream is open in the
// transport) and the `QuicStream` handles. Bytes handed to the transport stay here until the
// peer acknowledged them, because the transport may have to send them again.
struct QuicStreamState {
  int64_t id = -1;

  // Send side. Offsets count bytes from the start of the stream.
  std::deque<QByteArray> chunks;  // unacknowledged bytes, the first starting at `chunksBase`
  uint64_t chunksBase = 0;
  uint64_t writeOffset = 0;  // bytes queued by the application
  uint64_t sentOffset = 0;   // bytes handed to the transport at least once
  uint64_t ackedOffset = 0;
  bool finQueued = false;
  bool finSent = false;
  bool sendShut = false;  // reset by us or stopped by the peer
  std::optional<uint64_t> stopSendingCode;

  // Receive side: bytes arrive in order; `recvPos` is how far the application read.
  QByteArray recv;
  qsizetype recvPos = 0;
  bool recvFin = false;
  std::optional<uint64_t> resetCode;  // the peer reset its send side
  bool readAbandoned = false;         // our side gave up reading (`QuicStream::abandonRead`)

  bool closed = false;  // the transport forgot the stream
  int handles = 0;

  qsizetype readable() const { return recv.size() - recvPos; }
  uint64_t unacknowledged() const { return writeOffset - ackedOffset; }
};

}  // namespace tamrix
