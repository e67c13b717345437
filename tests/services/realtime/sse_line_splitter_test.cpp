#include "services/realtime/sse_line_splitter.h"

#include <gtest/gtest.h>

namespace {

using tamrix::SseLineSplitter;

QStringList feedAll(const QList<QByteArray>& chunks, std::optional<QString>* error = nullptr) {
  SseLineSplitter splitter;
  QStringList lines;
  for (const QByteArray& chunk : chunks) {
    const auto out = splitter.feed(chunk);
    lines += out.lines;
    if (out.error && error) *error = out.error;
  }
  const auto last = splitter.finish();
  lines += last.lines;
  if (last.error && error) *error = last.error;
  return lines;
}

TEST(SseLineSplitter, EndsLinesAtLfCrLfAndCrWhereverThePiecesAreCut) {
  struct Case {
    const char* name;
    QList<QByteArray> chunks;
    QStringList lines;
  };
  const QByteArray ru = QStringLiteral("привет").toUtf8();
  const Case cases[] = {
      {"lf", {"a\nb\n"}, {"a", "b"}},
      {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
      {"cr", {"a\rb\r"}, {"a", "b"}},
      {"crlf cut between cr and lf", {"a\r", "\nb\n"}, {"a", "b"}},
      {"cr then a new line in the next piece", {"a\r", "b\n"}, {"a", "b"}},
      {"blank lines stay", {"a\n\n\r\n\rb\n"}, {"a", "", "", "", "b"}},
      {"a line over three pieces", {"da", "ta: ", "x\n"}, {"data: x"}},
      {"multi-byte text cut inside a character", {ru.left(3), ru.mid(3) + "\n"}, {QStringLiteral("привет")}},
      {"last line without an end", {"a\nrest"}, {"a", "rest"}},
  };
  for (const Case& c : cases) {
    std::optional<QString> error;
    EXPECT_EQ(feedAll(c.chunks, &error), c.lines) << c.name;
    EXPECT_FALSE(error) << c.name;
  }
}

TEST(SseLineSplitter, MalformedUtf8IsAnErrorAfterTheGoodLines) {
  SseLineSplitter splitter;
  const auto out = splitter.feed(QByteArray("good\n\xC3\x28 bad\nnever\n"));
  EXPECT_EQ(out.lines, QStringList{"good"});
  ASSERT_TRUE(out.error);
  // Nothing more comes out of a failed stream.
  EXPECT_TRUE(splitter.feed("more\n").lines.isEmpty());
}

}  // namespace
