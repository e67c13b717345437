/*
 * Builds the lines that a client sends over a QUIC stream for an HTTP-style exchange, and reads
 * the answer back from that stream. The request builders fill a JSON object and pass it to one
 * helper that ends it with a line feed. On the way back, readResponseHeader collects pieces until
 * a line feed shows up and hands over the parsed header with the body bytes that came along. Those
 * bytes must then go into readResponseBody as its start, or the beginning of the body is lost. The
 * text for a failure comes from the Messages value the caller passes in.
 */
#include "services/quic/quic_http_wire.h"

#include "platform/quic/quic_exception.h"

#include <QStringDecoder>

namespace tamrix {

const QuicHttpWire::Messages QuicHttpWire::apiMessages{QStringLiteral("QUIC API")};
const QuicHttpWire::Messages QuicHttpWire::uploadMessages{QStringLiteral("QUIC file upload")};
const QuicHttpWire::Messages QuicHttpWire::downloadMessages{QStringLiteral("QUIC file download")};

namespace {

// The compact dump escapes a line feed inside a string as backslash and n, so the one raw line
// feed is the terminator appended here and the receiver can split on it. With the strict handler,
// text that is not valid UTF-8 makes the dump throw instead of being altered.
QByteArray line(const Json& object) {
  QByteArray bytes = QByteArray::fromStdString(object.dump(-1, ' ', false, Json::error_handler_t::strict));
  bytes.append('\n');
  return bytes;
}

}  // namespace

QByteArray QuicHttpWire::authLine(const QString& service, const QString& token,
                                  const std::optional<QString>& debugSessionId) {
  Json j = Json::object();
  j["type"] = "auth";
  j["service"] = service.toStdString();
  j["token"] = token.toStdString();
  // The key is present even without a session, with null as its value.
  j["debug_session_id"] = debugSessionId ? Json(debugSessionId->toStdString()) : Json(nullptr);
  return line(j);
}

QByteArray QuicHttpWire::apiRequestLine(const QString& method, const QString& path, const std::optional<Json>& body) {
  Json j = Json::object();
  j["type"] = "request";
  j["method"] = method.toUpper().toStdString();
  j["path"] = path.toStdString();
  // The body travels as its JSON text inside a string, never as an embedded object.
  if (body) j["body"] = body->dump(-1, ' ', false, Json::error_handler_t::strict);
  return line(j);
}

QByteArray QuicHttpWire::uploadRequestLine(const QString& path, const QString& filename, const QString& contentType,
                                           int64_t contentLength, const std::map<QString, QString>& fields) {
  Json j = Json::object();
  j["type"] = "request";
  j["path"] = path.toStdString();
  j["filename"] = filename.toStdString();
  j["content_type"] = contentType.toStdString();
  j["content_length"] = contentLength;
  // Without form fields the "fields" key is left out rather than sent as an empty object.
  if (!fields.empty()) {
    Json f = Json::object();
    for (const auto& [k, v] : fields) f[k.toStdString()] = v.toStdString();
    j["fields"] = f;
  }
  return line(j);
}

QByteArray QuicHttpWire::downloadRequestLine(const QString& path, int64_t rangeStart) {
  Json j = Json::object();
  j["type"] = "request";
  j["path"] = path.toStdString();
  // An offset of 0 or below leaves the key out, which asks for the file from its start.
  if (rangeStart > 0) j["range_start"] = rangeStart;
  return line(j);
}

QString QuicHttpWire::valueText(const Json& value) {
  // A string is taken without its JSON quotes, since dump() would add them. Other values keep
  // their JSON form: 404 gives "404", true gives "true" and null gives "null".
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// Works on the UTF-8 bytes, not on the characters, so one character can give several escapes: "é
// b" is the bytes C3 A9 20 62 and becomes "%C3%A9+b".
QString QuicHttpWire::encodeQueryComponent(const QString& text) {
  static const char* hex = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QString out;
  // Three characters per byte is the worst case, where each byte turns into %XX.
  out.reserve(utf8.size() * 3);
  for (char ch : utf8) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 could be negative, and the
    // shift below would index outside the digit table.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')') {
      out.append(QChar(c));
    } else if (c == ' ') {
      out.append('+');
    } else {
      out.append('%');
      // The high four bits come first: 0xC3 gives index 12, "C", and then index 3, "3".
      out.append(QChar(hex[c >> 4]));
      out.append(QChar(hex[c & 0xF]));
    }
  }
  return out;
}

QString QuicHttpWire::apiPath(const QString& endpoint, const std::optional<Json>& queryParams) {
  QString path = QStringLiteral("/api/v1") + endpoint;
  // Parameters that are absent, empty or not a JSON object add nothing, not even a bare "?".
  if (!queryParams || !queryParams->is_object() || queryParams->empty()) return path;
  QStringList parts;
  for (const auto& [key, value] : queryParams->items()) {
    parts << encodeQueryComponent(QString::fromStdString(key)) + '=' + encodeQueryComponent(valueText(value));
  }
  // An endpoint that already has a query is continued: "/a?x=1" with {"q":"b c"} gives
  // "/api/v1/a?x=1&q=b+c".
  path += endpoint.contains('?') ? QStringLiteral("&") : QStringLiteral("?");
  return path + parts.join('&');
}

QuicHttpWire::ResponseHeader QuicHttpWire::parseHeaderLine(const QByteArray& bytes, const Messages& messages) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder(bytes);
  // The decoding happens when the result is converted to the QString above, so the error flag
  // means something only from here on. The stateless flag makes a sequence cut off at the end of
  // the line count as an error too.
  if (decoder.hasError()) throw QuicFormatException(QStringLiteral("FormatException: Invalid UTF-8 byte"));
  Json j;
  try {
    j = Json::parse(text.toStdString());
  } catch (const Json::exception& e) {
    // The JSON library's exception is turned into the QUIC format exception, so callers handle one
    // type for a malformed header.
    throw QuicFormatException(QStringLiteral("FormatException: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!j.is_object()) throw QuicFormatException(messages.headerNotObject());
  ResponseHeader out;
  // 502 stands unless a usable status is found. Both 204 and "204" are accepted, while a missing,
  // null or non-integer status such as 204.5 leaves 502 in place.
  out.status = 502;
  if (j.contains("status") && !j["status"].is_null()) {
    bool ok = false;
    const int status = valueText(j["status"]).toInt(&ok, 10);
    if (ok) out.status = status;
  }
  if (j.contains("headers") && j["headers"].is_object()) {
    for (const auto& [key, value] : j["headers"].items()) {
      // Lower-casing can make two keys equal; the one visited later then overwrites the earlier
      // value.
      out.headers[QString::fromStdString(key).toLower()] = valueText(value);
    }
  }
  return out;
}

std::optional<QuicHttpWire::ResponseHeader> QuicHttpWire::takeResponseHeader(const QByteArray& buffer,
                                                                            const Messages& messages) {
  // For the bytes "{}", line feed, "abc" the index is 2: the first two bytes are parsed and "abc"
  // becomes the first body bytes.
  const qsizetype lf = buffer.indexOf('\n');
  if (lf >= 0) {
    ResponseHeader header = parseHeaderLine(buffer.left(lf), messages);
    header.firstBodyBytes = buffer.mid(lf + 1);
    return header;
  }
  // The limit applies only while no line feed has been found, so body bytes that arrive together
  // with the header do not count against it. Exactly 65536 bytes may still wait for more; 65537
  // throw.
  if (buffer.size() > kHeaderLimit) throw QuicIoException(messages.headerExceededLimit());
  return std::nullopt;
}

void QuicHttpWire::appendBodyPiece(QByteArray& body, const QByteArray& piece, qsizetype limit,
                                   const Messages& messages) {
  body += piece;
  if (body.size() > limit) throw QuicIoException(messages.bodyExceededLimit());
}

// The stream and the messages are taken by value because a coroutine keeps its parameters in its
// frame; a reference could dangle across the waits.
QCoro::Task<QuicHttpWire::ResponseHeader> QuicHttpWire::readResponseHeader(QuicStream stream,
                                                                           std::chrono::milliseconds timeout,
                                                                           Messages messages) {
  QByteArray buffer;
  while (true) {
    auto pieceTask = stream.read(kReadPiece, timeout);
    std::optional<QByteArray> piece = co_await pieceTask;
    if (!piece) throw QuicIoException(messages.streamClosedBeforeHeader());
    // An empty piece is not the end of the stream, which is signalled by an empty optional.
    if (piece->isEmpty()) continue;
    buffer += *piece;
    std::optional<ResponseHeader> header = takeResponseHeader(buffer, messages);
    if (header) {
      // Parsing knows nothing of the stream, so it is put into the header here for the caller to
      // read the body from.
      header->stream = stream;
      co_return std::move(*header);
    }
  }
}

QCoro::Task<QByteArray> QuicHttpWire::readResponseBody(QuicStream stream, QByteArray firstBodyBytes, qsizetype limit,
                                                       std::chrono::milliseconds timeout, Messages messages) {
  QByteArray body = std::move(firstBodyBytes);
  // The bytes that came with the header never pass through appendBodyPiece, so they need a check
  // of their own.
  if (body.size() > limit) throw QuicIoException(messages.bodyExceededLimit());
  while (true) {
    auto pieceTask = stream.read(kReadPiece, timeout);
    std::optional<QByteArray> piece = co_await pieceTask;
    // The end of the stream is the normal end of the body. The timeout counts for a single read,
    // so a long body may take longer than that in total.
    if (!piece) co_return body;
    if (piece->isEmpty()) continue;
    appendBodyPiece(body, *piece, limit, messages);
  }
}

}  // namespace tamrix
