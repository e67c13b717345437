#include "logging/console_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tamrix {
namespace {

// Past this much unwritten text the caller writes it out itself: a console that takes nothing
// cannot grow the program's memory.
constexpr size_t kMaxQueued = 1 << 20;
// Once woken, the writer lets this long pass before it writes: the dozen lines of a request, and
// the next requests', go out in one write and cost one wake-up instead of one each.
constexpr std::chrono::milliseconds kGather{2};

struct Queue {
  // Held by whoever takes a batch, from the taking to the end of its write, so that batches reach
  // the console in the order they were taken. Taken before `lock`, never after it.
  std::mutex writing;
  std::mutex lock;
  std::condition_variable wake;
  std::string pending;
  bool started = false;
  // The writer waits on `wake` for a first line; only then does a new line wake it.
  bool writerWaiting = false;
};

Queue& queue() {
  // Never destroyed: the writer thread and the exit hook use it to the process's last moment.
  static Queue* q = new Queue();
  return *q;
}

void writeOut(const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A closed or broken console: the lines have nowhere to go.
    if (n <= 0) return;
    p += n;
    left -= size_t(n);
  }
}

// Whole lines at a time, at most PIPE_BUF bytes each where the lines allow: a pipe takes such a
// write in one piece, so another writer of the same pipe (standard output merged into it, say)
// never lands inside one of these lines.
void writeAll(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size()) {
      const size_t lineEnd = text.find('\n', end);
      const size_t next = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
      if (next - start > PIPE_BUF && end > start) break;
      end = next;
    }
    writeOut(text.data() + start, end - start);
    start = end;
  }
}

// Takes what is queued and writes it; `writing` is held by the caller.
void drainLocked(Queue& q) {
  std::string batch;
  {
    std::lock_guard lock(q.lock);
    batch.swap(q.pending);
  }
  writeAll(batch);
}

void flushAll() {
  Queue& q = queue();
  std::lock_guard writing(q.writing);
  drainLocked(q);
}

void runWriter() {
  Queue& q = queue();
  for (;;) {
    {
      std::unique_lock lock(q.lock);
      while (q.pending.empty()) {
        q.writerWaiting = true;
        q.wake.wait(lock);
      }
      q.writerWaiting = false;
    }
    std::this_thread::sleep_for(kGather);
    std::lock_guard writing(q.writing);
    drainLocked(q);
  }
}

// Queues `text` and its line end; true when the queue has outgrown its bound.
bool enqueue(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  Queue& q = queue();
  bool wake = false;
  bool full = false;
  {
    std::lock_guard lock(q.lock);
    if (!q.started) {
      q.started = true;
      std::atexit(flushAll);
      std::thread(runWriter).detach();
    }
    q.pending.append(utf8.constData(), size_t(utf8.size()));
    q.pending.push_back('\n');
    full = q.pending.size() > kMaxQueued;
    wake = q.writerWaiting;
    q.writerWaiting = false;
  }
  if (wake) q.wake.notify_one();
  return full;
}

}  // namespace

void ConsoleWriter::line(const QString& text) {
  if (enqueue(text)) flushAll();
}

void ConsoleWriter::lineNow(const QString& text) {
  enqueue(text);
  flushAll();
}

void ConsoleWriter::flush() { flushAll(); }

}  // namespace tamrix
