#pragma once

#include "core/errors/app_exception.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Failures of the QUIC transport layer. Callers classify them by type; the texts also carry a
// stable mark ("QuicDisposedError", "ConnectionLost", "ApplicationClosed", "stream closed",
// "timed out") for code that only sees the text of an error, such as logs.
class QuicException : public AppException {
public:
  explicit QuicException(QString message) : AppException(std::move(message)) {}
};

// A handle (endpoint, connection, stream) was used after it was disposed.
class QuicDisposedException : public QuicException {
public:
  explicit QuicDisposedException(const QString& what)
      : QuicException(QStringLiteral("QuicDisposedError: %1 used after it was disposed").arg(what)) {}
};

// The connection went away without an application close: idle time-out, stateless reset, a
// transport error of either side, or the local socket failing.
class QuicConnectionLostException : public QuicException {
public:
  explicit QuicConnectionLostException(const QString& detail)
      : QuicException(QStringLiteral("ConnectionLost: %1").arg(detail)) {}
};

// The peer closed the connection with an application error code (CONNECTION_CLOSE of type 0x1d),
// or this side closed it on purpose while the operation ran.
class QuicApplicationClosedException : public QuicException {
public:
  QuicApplicationClosedException(uint64_t code, const QString& reason, bool byPeer)
      : QuicException(QStringLiteral("ApplicationClosed: code=%1 reason=%2%3")
                          .arg(code)
                          .arg(reason, byPeer ? QString() : QStringLiteral(" (local)"))),
        _code(code),
        _reason(reason),
        _byPeer(byPeer) {}
  uint64_t code() const { return _code; }
  const QString& reason() const { return _reason; }
  bool byPeer() const { return _byPeer; }

private:
  uint64_t _code;
  QString _reason;
  bool _byPeer;
};

// The stream was reset by the peer, stopped, or its send side is already finished.
class QuicStreamClosedException : public QuicException {
public:
  QuicStreamClosedException(const QString& detail, std::optional<uint64_t> code = std::nullopt)
      : QuicException(QStringLiteral("stream closed: %1").arg(detail)), _code(code) {}
  std::optional<uint64_t> code() const { return _code; }

private:
  std::optional<uint64_t> _code;
};

// An operation did not complete within its time-out.
class QuicTimeoutException : public QuicException {
public:
  explicit QuicTimeoutException(const QString& operation)
      : QuicException(QStringLiteral("QUIC %1 timed out").arg(operation)) {}
};

// The TLS handshake failed: certificate not trusted, wrong server name, no common ALPN.
class QuicTlsException : public QuicException {
public:
  explicit QuicTlsException(const QString& detail)
      : QuicException(QStringLiteral("QUIC TLS failure: %1").arg(detail)) {}
};

// An I/O failure of an exchange carried over a stream, with the exchange's own message
// ("QUIC API stream closed before header", "QUIC file upload connect failed (...)").
class QuicIoException : public QuicException {
public:
  explicit QuicIoException(QString message) : QuicException(std::move(message)) {}
};

// Bytes of an exchange that are not what the framing says (bad UTF-8, bad JSON, a header line
// that is not an object).
class QuicFormatException : public QuicException {
public:
  explicit QuicFormatException(QString message) : QuicException(std::move(message)) {}
};

// An exchange that cannot start in the state it was asked in (no bearer token, for one).
class QuicStateException : public QuicException {
public:
  explicit QuicStateException(QString message) : QuicException(std::move(message)) {}
};

}  // namespace tamrix
