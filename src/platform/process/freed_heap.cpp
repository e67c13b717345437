#include "platform/process/freed_heap.h"

#include <QFile>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamrix::platform {

int64_t FreedHeap::residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  // "size resident shared ...", in pages.
  const QList<QByteArray> fields = statm.readAll().split(' ');
  if (fields.size() < 2) return 0;
  bool ok = false;
  const qint64 pages = fields[1].toLongLong(&ok);
  return ok ? pages * static_cast<int64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

int64_t FreedHeap::release() {
#if defined(__GLIBC__)
  const int64_t before = residentBytes();
  malloc_trim(0);
  const int64_t after = residentBytes();
  return before > after ? before - after : 0;
#else
  return 0;
#endif
}

bool FreedHeap::mapLargeBlocksApart() {
#if defined(__GLIBC__)
  // Setting it fixes the bound: the allocator no longer moves it. 128 KiB is its own first bound.
  constexpr int kLargeBlockBytes = 128 * 1024;
  return mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes) == 1;
#else
  return false;
#endif
}

}  // namespace tamrix::platform
