// The media plumbing against its floors: 10,000 synchronous media cache lookups over 10,000
// records against a hash lookup plus stat() of the same files (target at most 2×); decoding 200
// 12-megapixel JPEGs for 320 px tiles with the codec told the size against decoding them whole and
// scaling after; a 500 MB loopback download through the media cache against a bare QNetworkReply
// written to a file (target at least 90 % of its throughput, with flat memory). The ratios are
// printed at the end, from the best iteration of each (resident memory: the largest growth).
#include "core/clock.h"
#include "core/scaled_image_decoder.h"
#include "platform/box_store.h"
#include "services/media/media_cache_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace tamrix;

namespace {

// The benchmarks write here and `main` prints from it once they have all run. Zero means "not
// measured": `best` takes the first time over it, and `printRatio` prints nothing for a pair with
// a zero in it, so a filtered run leaves out the ratios it has no figures for.
struct Figures {
  double syncLookupMs = 0, hashStatMs = 0;
  double scaledDecodeMs = 0, fullDecodeMs = 0;
  double cacheMBps = 0, bareMBps = 0;
  double cacheRssGrowthMB = 0, bareRssGrowthMB = 0;
} gFigures;

// Runs one awaited call to its end in a nested event loop (the application is the GUI one made in
// `main`, which the image codecs need).
template <typename T>
T runTask(QCoro::Task<T> task) {
  // Doubles as the completion flag: it stays empty until the task has delivered its result.
  std::optional<T> value;
  QEventLoop loop;
  // The lambda captures nothing. Its arguments are stored in the coroutine's own frame, so the
  // moved task lives as long as the coroutine that awaits it.
  auto runner = [](QCoro::Task<T> t, std::optional<T>* out, QEventLoop* l) -> QCoro::Task<void> {
    *out = co_await std::move(t);
    l->quit();
  };
  auto started = runner(std::move(task), &value, &loop);
  // A task that never suspends has already finished here, and its `quit()` came before the loop
  // was running and had no effect. Calling `exec()` then would wait forever.
  if (!value) loop.exec();
  return std::move(*value);
}

void runTask(QCoro::Task<void> task) {
  // There is no result to test, so a separate flag tells whether the task finished before the loop
  // started.
  bool done = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<void> t, bool* out, QEventLoop* l) -> QCoro::Task<void> {
    co_await std::move(t);
    *out = true;
    l->quit();
  };
  auto started = runner(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

// The best iteration: the machine is shared, and the other work on it only ever slows a run down.
double best(double kept, double ms) { return kept <= 0 ? ms : std::min(kept, ms); }

// Reads the process's resident size from Linux procfs: the second number in `statm`, counted in
// pages. With 4,096-byte pages, 25,600 resident pages give 100 MB.
double rssMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// --- 10,000 lookups -----------------------------------------------------------------------------

constexpr int kRecords = 10'000;

// Members are destroyed in reverse order, so the cache goes before the store it was given, and the
// directory holding the files goes last.
struct LookupFixture {
  QTemporaryDir dir;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<MediaCacheService> cache;
  QStringList urls;
  QHash<QString, QString> paths;  // the floor's own index: URL -> file

  LookupFixture() {
    store = platform::BoxStore::open(dir.filePath("hive"));
    cache = std::make_unique<MediaCacheService>(dir.path(), store.get(), Clock::system());
    cache->setDefaultBaseUrl(QStringLiteral("https://media.example"));
    // Has to finish before `cacheDir()` is dereferenced below.
    runTask(cache->initialize([] { return std::optional<QString>(); }));
    platform::Box* box = store->box(cache->metaBoxName());
    if (!box) box = store->openBox(cache->metaBoxName());
    const QString folder = *cache->cacheDir();
    for (int i = 0; i < kRecords; ++i) {
      // The number in the path makes each URL distinct, while the query only cycles through 0 to
      // 6: record 10 is `files/10/photo.jpg?w=3`.
      const QString url = QStringLiteral("https://media.example/api/v1/files/%1/photo.jpg?w=%2").arg(i).arg(i % 7);
      // Record and file are both named with the cache's own key for the URL, so the setup does not
      // depend on how keys are formed.
      const QString key = cache->urlToKey(url);
      const QString path = folder + QLatin1Char('/') + key + QStringLiteral(".jpg");
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write("x");
      f.close();
      // Records go straight into the box, so the setup needs no downloads. `sizeBytes` matches the
      // single byte written above; keep the two in step.
      box->put(key, Json{{"key", key.toStdString()},
                         {"url", cache->canonicalizeUrl(url).toStdString()},
                         {"path", path.toStdString()},
                         {"fileName", "photo.jpg"},
                         {"sizeBytes", 1},
                         {"contentType", "image/jpeg"},
                         {"mediaType", "image"}});
      urls << url;
      paths.insert(url, path);
    }
  }
};

// Built on first use and shared by both lookup benchmarks, so they ask for the same files in the
// same order. Each calls it before its timer starts, which keeps the setup out of the figures.
LookupFixture& lookups() {
  static LookupFixture fixture;
  return fixture;
}

void BM_GetCachedFileSync10k(benchmark::State& state) {
  LookupFixture& f = lookups();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    int found = 0;
    for (const QString& url : f.urls) found += f.cache->getCachedFileSync(url).has_value();
    const double ms = t.nsecsElapsed() / 1e6;
    // Checked after the clock is read. A miss could take a different path from a hit, so a time is
    // only meaningful when all 10,000 were found.
    if (found != kRecords) state.SkipWithError("a record was not found");
    // Manual time is given in seconds: 12,500,000 ns is 12.5 ms, passed on as 0.0125.
    state.SetIterationTime(ms / 1e3);
    gFigures.syncLookupMs = best(gFigures.syncLookupMs, ms);
  }
}
BENCHMARK(BM_GetCachedFileSync10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HashLookupPlusStat10k(benchmark::State& state) {
  LookupFixture& f = lookups();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    int found = 0;
    for (const QString& url : f.urls) {
      auto it = f.paths.constFind(url);
      struct stat info {};
      // `stat` runs only when the hash has the URL. Encoding the path for the system call is part
      // of the floor's cost.
      found += it != f.paths.constEnd() && ::stat(QFile::encodeName(*it).constData(), &info) == 0;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    if (found != kRecords) state.SkipWithError("a file was not found");
    state.SetIterationTime(ms / 1e3);
    gFigures.hashStatMs = best(gFigures.hashStatMs, ms);
  }
}
BENCHMARK(BM_HashLookupPlusStat10k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// --- 200 12-MP JPEGs for 320 px tiles -------------------------------------------------------------

constexpr int kPictures = 200;
constexpr int kDistinctFiles = 8;  // written once; the 200 decodes go round them
const QSize kTile(320, 320);

struct JpegFixture {
  QTemporaryDir dir;
  QStringList files;
  JpegFixture() {
    for (int n = 0; n < kDistinctFiles; ++n) {
      // A photo-like picture: gradients and noise, so the codec has real work.
      QImage image(4000, 3000, QImage::Format_RGB32);
      QPainter p(&image);
      QLinearGradient g(0, 0, 4000, 3000);
      g.setColorAt(0, QColor::fromHsv((n * 40) % 360, 180, 220));
      // Hues wrap at 360: for the last picture, n = 7, the end hue is 280 + 120 = 400, which
      // becomes 40.
      g.setColorAt(1, QColor::fromHsv((n * 40 + 120) % 360, 160, 90));
      p.fillRect(image.rect(), g);
      // Painting ends before the pixels are changed directly through `scanLine`.
      p.end();
      auto* rng = QRandomGenerator::global();
      for (int y = 0; y < image.height(); y += 2) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Touches every third pixel of every second row, about two million in all. The random
        // number stays below 0x202020, so the XOR leaves the top byte alone and moves red by at
        // most 32.
        for (int x = 0; x < image.width(); x += 3) line[x] ^= rng->bounded(0x202020);
      }
      const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(n));
      image.save(path, "JPG", 88);
      files << path;
    }
  }
};

// Encoded once on first use, so both decode benchmarks read the same eight files, each 25 times
// per iteration.
JpegFixture& jpegs() {
  static JpegFixture fixture;
  return fixture;
}

void BM_Decode200JpegsScaledInTheCodec(benchmark::State& state) {
  JpegFixture& f = jpegs();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kPictures; ++i) {
      auto image = ScaledImageDecoder::decode(f.files[i % kDistinctFiles], kTile);
      // The pictures are wider than tall, so a tile is covered once its height reaches 320; the
      // width is then about 426.
      if (!image || image->height() < kTile.height()) state.SkipWithError("a tile was not decoded");
    }
    const double ms = t.nsecsElapsed() / 1e6;
    state.SetIterationTime(ms / 1e3);
    gFigures.scaledDecodeMs = best(gFigures.scaledDecodeMs, ms);
  }
}
BENCHMARK(BM_Decode200JpegsScaledInTheCodec)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Decode200JpegsWholeThenScale(benchmark::State& state) {
  JpegFixture& f = jpegs();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kPictures; ++i) {
      QImageReader reader(f.files[i % kDistinctFiles]);
      // The whole picture is held in memory before scaling: 4000 × 3000 pixels at 4 bytes is 48 MB
      // each time.
      const QImage whole = reader.read();
      // Expanding fills the tile instead of fitting inside it: 4000 × 3000 becomes about 426 ×
      // 320, not 320 × 240. A failed read gives a null image, which stays null through scaling and
      // is caught below.
      const QImage tile = whole.scaled(kTile, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      if (tile.isNull()) state.SkipWithError("a tile was not decoded");
    }
    const double ms = t.nsecsElapsed() / 1e6;
    state.SetIterationTime(ms / 1e3);
    gFigures.fullDecodeMs = best(gFigures.fullDecodeMs, ms);
  }
}
BENCHMARK(BM_Decode200JpegsWholeThenScale)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// --- 500 MB over loopback ------------------------------------------------------------------------

constexpr qint64 kDownloadBytes = 500LL * 1024 * 1024;

// Serves `kDownloadBytes` to every GET, generated as the socket drains (the server holds at most a
// few megabytes, so the memory figures are the client's).
class StreamingServer : public QTcpServer {
public:
  StreamingServer() {
    // Port 0 lets the system pick a free port, which `url()` then reads back.
    listen(QHostAddress::LocalHost, 0);
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) _serve(socket);
    });
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

private:
  void _serve(QTcpSocket* socket) {
    // The request text and the count of bytes sent are on the heap because the handlers below
    // share them after `_serve` returns. The `disconnected` handler frees both.
    auto* head = new QByteArray;
    auto* sent = new qint64(0);
    const QByteArray chunk(1 << 20, 'm');
    auto pump = [socket, sent, chunk] {
      // Tops the socket up while less than 4 MB is waiting, so one more 1 MB chunk leaves just
      // under 5 MB queued at most. Without this limit the whole body would pile up in this process
      // and spoil the memory figures.
      while (*sent < kDownloadBytes && socket->bytesToWrite() < 4 * chunk.size()) {
        const qint64 n = std::min<qint64>(chunk.size(), kDownloadBytes - *sent);
        socket->write(chunk.constData(), n);
        *sent += n;
      }
    };
    // A request may arrive in pieces, so the text is collected until the blank line that ends the
    // headers. The "DONE" prefix then marks it as answered, and later data cannot start a second
    // response.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, head, pump] {
      head->append(socket->readAll());
      if (!head->contains("\r\n\r\n") || head->startsWith("DONE")) return;
      head->prepend("DONE");
      // The client knows from `Content-Length` when the body is complete.
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(kDownloadBytes) + "\r\nConnection: close\r\n\r\n");
      pump();
    });
    // Each time the socket hands bytes on, the queue is refilled; once everything has been sent,
    // `pump` does nothing.
    connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { pump(); });
    connect(socket, &QTcpSocket::disconnected, socket, [socket, head, sent] {
      delete head;
      delete sent;
      // Deferred because this runs inside the socket's own signal.
      socket->deleteLater();
    });
  }
};

// Returns the size of the written file, which callers compare with the expected size. `peak` is
// only ever raised, so the caller sets its starting value.
qint64 bareDownload(const QString& url, const QString& path, double* peak) {
  QNetworkAccessManager network;
  QFile out(path);
  out.open(QIODevice::WriteOnly);
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &out, peak] {
    // Emptying the reply at every signal keeps the body from gathering in memory.
    out.write(reply->readAll());
    *peak = std::max(*peak, rssMB());
  });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  // Picks up whatever is still buffered when the reply finishes.
  out.write(reply->readAll());
  out.close();
  reply->deleteLater();
  // Read after closing, so buffered writes have reached the file and are counted.
  return out.size();
}

void BM_Download500MBThroughTheMediaCache(benchmark::State& state) {
  // The server lives in this thread, so its handlers run in the same nested event loops that wait
  // for the download. A blocking wait here would stop the server too.
  StreamingServer server;
  {
    // The first 500 MB written in a run make the kernel prepare fresh pages for its file cache,
    // which costs whichever download comes first about as much as the download itself; one
    // unmeasured download first lets both sides meet recycled pages.
    QTemporaryDir warm;
    double ignored = 0;
    bareDownload(server.url(QStringLiteral("/big.bin")), warm.filePath("warm.bin"), &ignored);
  }
  for (auto _ : state) {
    // A new directory and store for each iteration, so no earlier download is there to be found.
    QTemporaryDir dir;
    auto store = platform::BoxStore::open(dir.filePath("hive"));
    MediaCacheService cache(dir.path(), store.get(), Clock::system());
    cache.setDefaultBaseUrl(server.url(QString()));
    runTask(cache.initialize([] { return std::optional<QString>(); }));
    // Taken after the store and cache are set up, so only growth during the download counts.
    const double before = rssMB();
    double peak = before;
    QElapsedTimer t;
    t.start();
    auto file = runTask(cache.downloadAndCacheWithProgress(
        server.url(QStringLiteral("/big.bin")), QStringLiteral("big.bin"), std::nullopt,
        [&peak](int64_t, std::optional<int64_t>) { peak = std::max(peak, rssMB()); }));
    const double seconds = t.nsecsElapsed() / 1e9;
    if (!file || file->size() != kDownloadBytes) state.SkipWithError("the download did not complete");
    state.SetIterationTime(seconds);
    // 500 is `kDownloadBytes` in MB, so 2 seconds give 250 MB/s. Speed keeps its best iteration,
    // while memory growth below keeps its worst.
    gFigures.cacheMBps = std::max(gFigures.cacheMBps, 500.0 / seconds);
    gFigures.cacheRssGrowthMB = std::max(gFigures.cacheRssGrowthMB, peak - before);
  }
}
BENCHMARK(BM_Download500MBThroughTheMediaCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Download500MBBareReplyToFile(benchmark::State& state) {
  StreamingServer server;
  for (auto _ : state) {
    QTemporaryDir dir;
    const double before = rssMB();
    double peak = before;
    QElapsedTimer t;
    t.start();
    // Memory is sampled inside the timed part here, as it is in the cache's progress callback, so
    // both sides pay for reading it.
    const qint64 size = bareDownload(server.url(QStringLiteral("/big.bin")), dir.filePath("big.bin"), &peak);
    const double seconds = t.nsecsElapsed() / 1e9;
    if (size != kDownloadBytes) state.SkipWithError("the download did not complete");
    state.SetIterationTime(seconds);
    gFigures.bareMBps = std::max(gFigures.bareMBps, 500.0 / seconds);
    gFigures.bareRssGrowthMB = std::max(gFigures.bareRssGrowthMB, peak - before);
  }
}
BENCHMARK(BM_Download500MBBareReplyToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void printRatio(const char* name, double value, double floor, const char* unit) {
  if (floor <= 0 || value <= 0) return;
  std::printf("%s = %.2fx (%.3f %s vs %.3f %s)\n", name, value / floor, value, unit, floor, unit);
}

}  // namespace

int main(int argc, char** argv) {
  // A GUI application for the image codecs; no window is shown.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  // Created before any benchmark runs, since the nested event loops and sockets need an
  // application object.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatio("getCachedFileSync-10k/hash-plus-stat-10k", gFigures.syncLookupMs, gFigures.hashStatMs, "ms");
  // The slow way is the numerator here, so a larger ratio is better, unlike the lookup line above:
  // 4,000 ms against 500 ms prints 8.00x.
  printRatio("whole-decode-then-scale/scaled-in-codec (200 x 12 MP -> 320 px)", gFigures.fullDecodeMs,
             gFigures.scaledDecodeMs, "ms");
  // Throughput is shown as a share of the floor, so higher is better: 450 MB/s against 500 MB/s
  // prints 90.0 %. Both downloads must have run.
  if (gFigures.bareMBps > 0 && gFigures.cacheMBps > 0) {
    std::printf("media-cache-download/bare-reply = %.1f %% (%.0f MB/s vs %.0f MB/s)\n",
                100.0 * gFigures.cacheMBps / gFigures.bareMBps, gFigures.cacheMBps, gFigures.bareMBps);
    std::printf("resident memory growth during 500 MB: media cache %.1f MB, bare reply %.1f MB\n",
                gFigures.cacheRssGrowthMB, gFigures.bareRssGrowthMB);
  }
  return 0;
}
