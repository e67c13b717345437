// The realtime channel's decoding: the QUIC stream's line decoder fed the input in chunks cut at
// random points, and the WebSocket frame decoder on the same text. Where the cuts fall must not
// change what comes out, and one event cut into any two chunks comes out once.

#include "core/errors/app_exception.h"
#include "fuzz_support.h"
#include "services/realtime/realtime_line_decoder.h"
#include "services/realtime/websocket_frame.h"

#include <QStringList>

namespace {

using tamrix::Json;
using tamrix::RealtimeLineDecoder;

// What the decoder gives for a stream: "type payload" per event, "!error" per failed line. A
// failed line is consumed, so reading goes on after it the way a reconnect starts afresh.
QStringList decodeAll(const std::vector<QByteArray>& chunks) {
  RealtimeLineDecoder decoder;
  QStringList out;
  for (const QByteArray& chunk : chunks) {
    decoder.append(chunk);
    for (;;) {
      try {
        const std::optional<RealtimeLineDecoder::Line> line = decoder.next();
        if (!line) break;
        TAMRIX_FUZZ_CHECK(!line->type.isEmpty());
        TAMRIX_FUZZ_CHECK(line->object.is_object());
        QString payload;
        try {
          payload = QString::fromUtf8(tamrix::dumpJson(RealtimeLineDecoder::payloadOf(line->object)));
        } catch (const tamrix::AppException& error) {
          payload = QStringLiteral("!") + error.message();
        }
        out << line->type + QLatin1Char(' ') + payload;
      } catch (const tamrix::AppException& error) {
        out << QStringLiteral("!") + error.message();
      }
    }
  }
  return out;
}

void decodeFrame(const QString& text) {
  try {
    const tamrix::WebSocketFrame frame = tamrix::WebSocketFrame::decode(text);
    TAMRIX_FUZZ_CHECK(frame.object.is_object());
    TAMRIX_FUZZ_CHECK(tamrix::WebSocketFrame::dataOf(frame.object).is_object());
  } catch (const tamrix::AppException&) {
  }
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray stream = tamrix::fuzz::bytesOf(data, size);
  const QStringList whole = decodeAll({stream});
  TAMRIX_FUZZ_CHECK(decodeAll(tamrix::fuzz::randomChunks(stream)) == whole);
  for (const QByteArray& frame : stream.split('\n')) decodeFrame(QString::fromUtf8(frame));

  // One event built from the input's first bytes (a short one: every cut is decoded), its type and
  // data taken from them, then cut into every pair of chunks.
  const QByteArray head = stream.left(8);
  const Json event{{"type", "message:" + head.left(4).toHex().toStdString()},
                   {"data", Json{{"text", tamrix::toStd(QString::fromUtf8(head))}, {"chat_id", int(size)}}}};
  const QByteArray line = tamrix::dumpJson(event) + '\n';
  const QStringList expected = decodeAll({line});
  TAMRIX_FUZZ_CHECK(expected.size() == 1);
  TAMRIX_FUZZ_CHECK(expected.front().startsWith(tamrix::toQString(event["type"].get<std::string>()) + ' '));
  for (qsizetype cut = 0; cut <= line.size(); ++cut) {
    TAMRIX_FUZZ_CHECK(decodeAll({line.left(cut), line.mid(cut)}) == expected);
  }
  return 0;
}
