#pragma once

#include "core/json.h"
#include "platform/quic/quic_stream.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <optional>

namespace tamrix {

// The framing of one HTTP-style exchange on one bidirectional QUIC stream: an auth line, a
// request line, optional request bytes and FIN from the client; a response header line and the
// body up to the server's FIN back. A line is compact JSON (keys in the order written here) and
// one line feed.
class QuicHttpWire {
public:
  // The texts of the failures, per client: "<prefix> stream closed before header" and so on.
  struct Messages {
    QString prefix;  // "QUIC API", "QUIC file upload", "QUIC file download"
    QString streamClosedBeforeHeader() const { return prefix + QStringLiteral(" stream closed before header"); }
    QString headerExceededLimit() const { return prefix + QStringLiteral(" header exceeded buffer limit"); }
    QString headerNotObject() const { return prefix + QStringLiteral(" header is not an object"); }
    QString bodyExceededLimit() const { return prefix + QStringLiteral(" body exceeded buffer limit"); }
  };
  static const Messages apiMessages;
  static const Messages uploadMessages;
  static const Messages downloadMessages;

  static constexpr qsizetype kReadPiece = 65536;
  static constexpr qsizetype kHeaderLimit = 65536;
  static constexpr qsizetype kApiBodyLimit = 16 * 1024 * 1024;
  static constexpr qsizetype kUploadBodyLimit = 2 * 1024 * 1024;

  // {"type":"auth","service":…,"token":…,"debug_session_id":… or null} and a line feed.
  static QByteArray authLine(const QString& service, const QString& token,
                             const std::optional<QString>& debugSessionId);
  // {"type":"request","method":…,"path":…[,"body":"<JSON text>"]} and a line feed.
  static QByteArray apiRequestLine(const QString& method, const QString& path, const std::optional<Json>& body);
  // {"type":"request","path":…,"filename":…,"content_type":…,"content_length":…[,"fields":{…}]}.
  static QByteArray uploadRequestLine(const QString& path, const QString& filename, const QString& contentType,
                                      int64_t contentLength, const std::map<QString, QString>& fields);
  // {"type":"request","path":…[,"range_start":…]}; the offset is sent only when above 0.
  static QByteArray downloadRequestLine(const QString& path, int64_t rangeStart);

  // "/api/v1" + endpoint + the query map ("?" or "&" as the endpoint needs).
  static QString apiPath(const QString& endpoint, const std::optional<Json>& queryParams);
  // A URL query component: UTF-8, upper-case %XX for everything but letters, digits and
  // -_.!~*'(), a space as "+".
  static QString encodeQueryComponent(const QString& text);
  // A JSON value as the text the query and header readers take: strings as they are, the
  // rest in JSON form.
  static QString valueText(const Json& value);

  struct ResponseHeader {
    QuicStream stream;
    int status = 502;
    std::map<QString, QString> headers;  // lower-cased keys
    QByteArray firstBodyBytes;
  };
  // Reads up to the first line feed (pieces of 64 KiB, each waiting at most `timeout`).
  static QCoro::Task<ResponseHeader> readResponseHeader(QuicStream stream, std::chrono::milliseconds timeout,
                                                        Messages messages);
  // Parses the bytes of a header line (without its line feed).
  static ResponseHeader parseHeaderLine(const QByteArray& line, const Messages& messages);
  // The header once the bytes read so far hold its line feed, the bytes after it as the first
  // body bytes; none while it is still coming. Throws when the header outgrew `kHeaderLimit`.
  static std::optional<ResponseHeader> takeResponseHeader(const QByteArray& buffer, const Messages& messages);
  // Adds one piece of the body; throws once the body outgrew `limit`.
  static void appendBodyPiece(QByteArray& body, const QByteArray& piece, qsizetype limit, const Messages& messages);
  // Everything after the header line up to the end of the stream, at most `limit` bytes.
  static QCoro::Task<QByteArray> readResponseBody(QuicStream stream, QByteArray firstBodyBytes, qsizetype limit,
                                                  std::chrono::milliseconds timeout, Messages messages);
};

}  // namespace tamrix
