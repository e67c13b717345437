/*
 * Collects bytes until a line end and decodes the whole line at once, so a character split between
 * two pieces is complete by then. The first undecodable line sets a lasting failure, after which
 * `feed` and `finish` return nothing.
 */
#include "services/realtime/sse_line_splitter.h"

#include <QStringDecoder>

namespace tamrix {

bool SseLineSplitter::_appendLine(const QByteArray& bytes, Output& out) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) {
    _failed = true;
    out.error = QStringLiteral("FormatException: Invalid UTF-8 byte in event stream");
    return false;
  }
  out.lines.append(text);
  return true;
}

SseLineSplitter::Output SseLineSplitter::feed(const QByteArray& bytes) {
  Output out;
  if (_failed) return out;
  qsizetype start = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (_skipLf) {
      _skipLf = false;
      if (c == '\n') {
        start = i + 1;
        continue;
      }
    }
    if (c != '\n' && c != '\r') continue;
    _pending.append(bytes.constData() + start, i - start);
    const QByteArray line = std::move(_pending);
    _pending.clear();
    start = i + 1;
    // The flag outlives the call: for "a" CR, then LF "b" LF, the first LF is skipped and the
    // lines are "a" and "b" with no blank one between.
    if (c == '\r') _skipLf = true;
    if (!_appendLine(line, out)) return out;
  }
  _pending.append(bytes.constData() + start, bytes.size() - start);
  return out;
}

SseLineSplitter::Output SseLineSplitter::finish() {
  Output out;
  if (_failed || _pending.isEmpty()) return out;
  const QByteArray line = std::move(_pending);
  _pending.clear();
  _appendLine(line, out);
  return out;
}

}  // namespace tamrix
