// The avatar cache's start against its floor: `init` over a folder of 600 records (it prewarms
// 500 of them) against reading 500 picture and record pairs raw. Start-up waits for it, so the
// target is within 1.5× of the raw reads and under 50 ms. The ratio is printed at the end.
#include "bench_event_loop.h"
#include "core/clock.h"
#include "core/json.h"
#include "services/media/avatar_cache_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tamrix;

namespace {

// Lowest time of each benchmark in milliseconds. `BM_AvatarCacheInit600` is registered first, so
// `gInitMs` is already filled when the raw benchmark prints both. Either value stays 0 if its
// benchmark is filtered out.
double gInitMs = 0, gRawMs = 0;

QString folderWith600Records(const QTemporaryDir& root) {
  const QString dir = root.path() + "/tamrix_data/cache/avatar_cache/global/";
  QDir().mkpath(dir);
  const QByteArray picture(6 * 1024, 'p');
  const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-ddTHH:mm:ss.zzz");
  for (int i = 0; i < 600; ++i) {
    const QString url = QString("https://h.example/avatars/%1.png").arg(i);
    // Picture and record share this stem, and the raw benchmark depends on that to get from one
    // name to the other.
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(("global|" + url).toUtf8(), QCryptographicHash::Md5).toHex());
    QFile jpg(dir + key + ".jpg");
    jpg.open(QIODevice::WriteOnly);
    jpg.write(picture);
    QFile meta(dir + key + ".meta");
    meta.open(QIODevice::WriteOnly);
    meta.write(dumpJson(Json{
        {"url", url.toStdString()}, {"etag", "\"e\""}, {"lastModified", nullptr}, {"timestamp", stamp.toStdString()}}));
  }
  return dir;
}

QCoro::Task<bool> initOnce(AvatarCacheService* cache) {
  co_await cache->init();
  co_return true;
}

void BM_AvatarCacheInit600(benchmark::State& state) {
  bench::app();
  QTemporaryDir root;
  folderWith600Records(root);
  double best = 1e9;
  for (auto _ : state) {
    // A new service for each pass, so one pass can't reuse pictures the previous one holds in
    // memory. Its construction falls outside `timer`.
    AvatarCacheService cache(root.path(), Clock::system());
    QElapsedTimer timer;
    timer.start();
    bench::run(initOnce(&cache));
    // The lowest pass is kept, which drops passes slowed by other work on the machine; nanoseconds
    // / 1e6 gives milliseconds.
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    benchmark::DoNotOptimize(cache.memoryCount());
  }
  gInitMs = best;
}
BENCHMARK(BM_AvatarCacheInit600)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Read500PairsRaw(benchmark::State& state) {
  QTemporaryDir root;
  const QString dir = folderWith600Records(root);
  double best = 1e9;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    // The listing is timed as well, since the names have to be found before any pair can be read.
    // Unsorted spares the floor a sort it doesn't need.
    const QStringList names = QDir(dir).entryList({"*.meta"}, QDir::Files, QDir::Unsorted);
    qint64 bytes = 0;
    for (int i = 0; i < 500 && i < names.size(); ++i) {
      QFile meta(dir + names[i]);
      meta.open(QIODevice::ReadOnly);
      bytes += meta.readAll().size();
      // `chopped(5)` drops ".meta", so "ab12.meta" leads to "ab12.jpg".
      QFile jpg(dir + names[i].chopped(5) + ".jpg");
      jpg.open(QIODevice::ReadOnly);
      bytes += jpg.readAll().size();
    }
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    benchmark::DoNotOptimize(bytes);
  }
  gRawMs = best;
  std::printf("avatar cache init: %.2f ms, raw reads: %.2f ms, ratio %.2f (target <= 1.5, init < 50 ms)\n", gInitMs,
              gRawMs, gRawMs > 0 ? gInitMs / gRawMs : 0.0);
}
BENCHMARK(BM_Read500PairsRaw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
