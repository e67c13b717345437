#include "logging/console_writer.h"

#include "support/event_loop.h"
#include "support/stderr_capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

using tamrix::ConsoleWriter;
using tamrix::testing::StderrCapture;
using tamrix::testing::waitUntil;

namespace {

QByteArray contents(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Lines queued and lines written at once reach the console whole and in the order given;
// non-ASCII text stays as it was.
TEST(ConsoleWriter, WritesEveryLineWholeInTheOrderGiven) {
  QTemporaryDir dir;
  const QString path = dir.filePath("stderr.txt");
  QByteArray expected;
  {
    StderrCapture capture(path);
    for (int i = 0; i < 3000; ++i) {
      const QString text = QStringLiteral("строка %1 %2").arg(i).arg(QString(i % 50, QLatin1Char('x')));
      if (i % 97 == 0)
        ConsoleWriter::lineNow(text);
      else
        ConsoleWriter::line(text);
      expected += text.toUtf8() + '\n';
    }
    capture.restore();
  }
  EXPECT_EQ(contents(path), expected);
}

// `lineNow` is on the console when it returns, after the lines queued before it; a queued line
// gets there without anyone flushing.
TEST(ConsoleWriter, WritesAtOnceOnRequestAndQueuedLinesByItself) {
  QTemporaryDir dir;
  const QString path = dir.filePath("stderr.txt");
  StderrCapture capture(path);
  ConsoleWriter::line(QStringLiteral("queued first"));
  ConsoleWriter::lineNow(QStringLiteral("❌ at once"));
  EXPECT_EQ(contents(path), QByteArray("queued first\n❌ at once\n"));

  ConsoleWriter::line(QStringLiteral("queued alone"));
  EXPECT_TRUE(waitUntil([&] { return contents(path).endsWith("queued alone\n"); }));
  capture.restore();
}

// The console is a pipe that standard output may share: every write is whole lines and fits in
// one piece of a pipe (PIPE_BUF), or is one line too long for that. A packet socket in place of
// the console shows each write as it was made.
TEST(ConsoleWriter, WritesWholeLinesInPiecesAPipeTakesAtOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  ConsoleWriter::flush();
  const int saved = ::dup(2);
  ::dup2(pair[0], 2);
  QByteArray expected;
  const QString longLine(3 * PIPE_BUF, QLatin1Char('L'));
  for (int i = 0; i < 200; ++i) {
    const QString text = i == 120 ? longLine : QStringLiteral("line %1 ").arg(i) + QString(90, QLatin1Char('y'));
    ConsoleWriter::line(text);
    expected += text.toUtf8() + '\n';
  }
  ConsoleWriter::flush();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(pair[0]);

  QByteArray written;
  std::vector<char> packet(size_t(longLine.size()) + 2);
  for (;;) {
    const ssize_t n = ::recv(pair[1], packet.data(), packet.size(), 0);
    if (n <= 0) break;
    const QByteArray piece(packet.data(), int(n));
    EXPECT_TRUE(piece.endsWith('\n')) << piece.left(40).constData();
    if (piece.size() > PIPE_BUF) {
      EXPECT_EQ(piece.count('\n'), 1) << "a long write of several lines";
    }
    written += piece;
  }
  ::close(pair[1]);
  EXPECT_EQ(written, expected);
}

// What is still queued when the program exits normally is written on the way out.
TEST(ConsoleWriterDeathTest, WritesWhatIsQueuedWhenTheProgramExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2000; ++i) ConsoleWriter::line(QStringLiteral("line %1").arg(i));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "line 1998\nline 1999\n");
}

}  // namespace
