#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// Cuts a byte stream that arrives in pieces into text lines ending in LF, CR LF or CR, each decoded
// as strict UTF-8. A CR at the end of one piece and an LF at the start of the next end one line.
class SseLineSplitter {
public:
  struct Output {
    QStringList lines;
    // Set when the bytes were not valid UTF-8; the lines before the bad one are still given.
    std::optional<QString> error;
  };

  Output feed(const QByteArray& bytes);
  // End of the stream: the last line when it had no line end.
  Output finish();

private:
  bool _appendLine(const QByteArray& bytes, Output& out);

  QByteArray _pending;
  bool _skipLf = false;
  bool _failed = false;
};

}  // namespace tamrix
