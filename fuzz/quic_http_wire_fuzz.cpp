// `QuicHttpWire`'s response readers: the input is what a server sends on a stream (a header line,
// then the body), handed over in chunks cut at random points. The header either parses or fails
// with a QUIC exception; where the cuts fall changes neither the header nor the body.

#include "fuzz_support.h"
#include "platform/quic/quic_exception.h"
#include "services/quic/quic_http_wire.h"

namespace {

using tamrix::QuicHttpWire;

struct Response {
  bool headerRead = false;
  int status = 0;
  std::map<QString, QString> headers;
  QByteArray body;
  QString error;
  bool operator==(const Response&) const = default;
};

Response readResponse(const std::vector<QByteArray>& chunks, qsizetype bodyLimit) {
  const QuicHttpWire::Messages& messages = QuicHttpWire::apiMessages;
  Response response;
  QByteArray buffer;
  try {
    size_t next = 0;
    std::optional<QuicHttpWire::ResponseHeader> header;
    while (!header) {
      if (next == chunks.size()) throw tamrix::QuicIoException(messages.streamClosedBeforeHeader());
      buffer += chunks[next++];
      header = QuicHttpWire::takeResponseHeader(buffer, messages);
    }
    response.headerRead = true;
    response.status = header->status;
    response.headers = header->headers;
    for (const auto& [key, value] : header->headers) TAMRIX_FUZZ_CHECK(key == key.toLower());
    QByteArray body = header->firstBodyBytes;
    if (body.size() > bodyLimit) throw tamrix::QuicIoException(messages.bodyExceededLimit());
    while (next < chunks.size()) QuicHttpWire::appendBodyPiece(body, chunks[next++], bodyLimit, messages);
    TAMRIX_FUZZ_CHECK(body.size() <= bodyLimit);
    response.body = body;
  } catch (const tamrix::QuicException& error) {
    response.error = error.message();
  }
  return response;
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray stream = tamrix::fuzz::bytesOf(data, size);
  // A small body limit as well, so that inputs reach the limit's failure.
  for (const qsizetype limit : {QuicHttpWire::kUploadBodyLimit, qsizetype(64)}) {
    const Response whole = readResponse({stream}, limit);
    TAMRIX_FUZZ_CHECK(readResponse(tamrix::fuzz::randomChunks(stream), limit) == whole);
  }
  const qsizetype lf = stream.indexOf('\n');
  try {
    (void)QuicHttpWire::parseHeaderLine(lf < 0 ? stream : stream.left(lf), QuicHttpWire::downloadMessages);
  } catch (const tamrix::QuicException&) {
  }
  return 0;
}
