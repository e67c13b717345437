// The notification event stream's parser: the line splitter fed the input in chunks cut at random
// points, and every line read as the service reads it. Where the cuts fall must not change the
// lines, the error or the events.

#include "fuzz_support.h"
#include "services/realtime/sse_data_line.h"
#include "services/realtime/sse_line_splitter.h"

#include <QStringList>

namespace {

struct Read {
  QStringList lines;
  std::optional<QString> error;
  bool operator==(const Read&) const = default;
};

Read readStream(const std::vector<QByteArray>& chunks) {
  tamrix::SseLineSplitter splitter;
  Read read;
  auto take = [&read](const tamrix::SseLineSplitter::Output& out) {
    read.lines += out.lines;
    if (out.error) {
      TAMRIX_FUZZ_CHECK(!read.error);  // after the first error the splitter gives nothing more
      read.error = out.error;
    }
  };
  for (const QByteArray& chunk : chunks) take(splitter.feed(chunk));
  take(splitter.finish());
  return read;
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray stream = tamrix::fuzz::bytesOf(data, size);
  const Read whole = readStream({stream});
  TAMRIX_FUZZ_CHECK(readStream(tamrix::fuzz::randomChunks(stream)) == whole);
  // Byte by byte: every CR LF pair is cut in two.
  std::vector<QByteArray> bytes;
  for (const char c : stream) bytes.emplace_back(1, c);
  TAMRIX_FUZZ_CHECK(readStream(bytes) == whole);

  for (const QString& line : whole.lines) {
    TAMRIX_FUZZ_CHECK(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')));
    const tamrix::SseDataLine read = tamrix::SseDataLine::read(line);
    if (read.kind == tamrix::SseDataLine::Kind::event) TAMRIX_FUZZ_CHECK(read.event.is_object());
  }
  return 0;
}
