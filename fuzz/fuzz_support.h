#pragma once

// What every fuzz target shares: a Qt application object for the classes that want one, a check
// that stops the run with a readable report, and the cutting of input into chunks.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tamrix::fuzz {

// A property of the code under test that failed: printed, then abort() so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

// The run's own folder, in memory where the system has a memory file system: the remote log's
// buffer file is locked and rewritten with a sync to disk, which on a busy disk took longer than
// an input may, so inputs that log timed out.
inline QString runFolderTemplate() {
  if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) return QStringLiteral("/dev/shm/tamrix-fuzz-XXXXXX");
  return QDir::tempPath() + QStringLiteral("/tamrix-fuzz-XXXXXX");
}

// One application object for the whole run, made before the first input. What the code under
// test writes to the standard folders (the remote log's buffer file) goes to a folder of the run
// that is removed at its end, never to the user's own.
inline void initQt(int* argc, char*** argv) {
  static QTemporaryDir home(runFolderTemplate());
  static QCoreApplication* app = nullptr;
  if (app) return;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    qputenv(name, home.path().toLocal8Bit());
  app = new QCoreApplication(*argc, *argv);
}

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The stream cut into chunks of 0 to 64 bytes, the way reads of a socket hand them over. The cuts
// follow from the stream's own bytes, so that an input replays the same way and the corpus stays
// plain wire text.
inline std::vector<QByteArray> randomChunks(const QByteArray& stream) {
  uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(stream.size());
  for (const char c : stream) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  std::vector<QByteArray> chunks;
  qsizetype at = 0;
  while (at < stream.size()) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const qsizetype take = std::min<qsizetype>(static_cast<qsizetype>(state % 65), stream.size() - at);
    chunks.push_back(stream.mid(at, take));
    at += take;
  }
  return chunks;
}

}  // namespace tamrix::fuzz

#define TAMRIX_FUZZ_CHECK(condition)                                        \
  do {                                                                      \
    if (!(condition)) ::tamrix::fuzz::fail(__FILE__, __LINE__, #condition); \
  } while (0)

// Every target that touches Qt starts its application object here.
#define TAMRIX_FUZZ_QT_INIT                                      \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
    ::tamrix::fuzz::initQt(argc, argv);                          \
    return 0;                                                    \
  }
