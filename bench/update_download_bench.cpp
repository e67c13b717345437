// The updater's image download over the loopback feed against a bare QNetworkReply written to a
// file, and its SHA-256 against `sha256sum`, on a 200 MB image. Counters: progress reports per
// second and the growth of the peak resident size (the image is streamed, never held).
#include "bench_event_loop.h"
#include "providers/update_provider_impl.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_service_simple.h"
#include "support/fake_service.h"
#include "support/fake_update_feed.h"
#include "support/update_signing_key.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

namespace {

constexpr qint64 kImageBytes = 200LL * 1024 * 1024;
// The aim for the progress notifications of a transfer, a second.
constexpr double kProgressAimPerS = 9.0;
double gProgressPerS = 0;

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One image on disk, signed beside it, and the feed that serves it, made once for every benchmark.
struct Fixture {
  QTemporaryDir dir;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeUpdateFeed feed;
  tamrix::testing::UpdateSigningKey key;
  QString image;

  Fixture() {
    tamrix::bench::app();
    image = dir.filePath("tamrix-linux-x86_64-v1.6.0.tar.gz");
    QFile file(image);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (qint64 written = 0; written < kImageBytes; written += block.size()) file.write(block);
    file.close();
    service.start();
    feed.install(service);
    key.signFile(image, "tamrix-linux-x86_64-v1.6.0.tar.gz");
    tamrix::testing::FakeUpdateFeed::Release release;
    release.version = "1.6.0";
    release.path = image;
    feed.addRelease(release);
  }
  QString url() const { return service.baseUrl() + "/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz"; }
  static Fixture& get() {
    static Fixture* fixture = new Fixture;
    return *fixture;
  }
};

// Through the provider, as the window sees it: the listener notifications it sends while the
// image streams in are what the screens redraw on.
void BM_UpdaterDownload(benchmark::State& state) {
  Fixture& f = Fixture::get();
  tamrix::ApiServiceOptions apiOptions;
  apiOptions.baseUrl = f.service.baseUrl();
  tamrix::ApiService api(apiOptions);
  tamrix::LinuxUpdateService::Options options;
  options.updateDir = f.dir.filePath("updates");
  options.publicBaseUrl = [&f] { return f.service.baseUrl(); };
  options.trustedKeys = f.key.publicPem();
  tamrix::LinuxUpdateService downloads(api, options);
  tamrix::UpdateServiceSimple::Options checks;
  checks.updateDir = options.updateDir;
  tamrix::UpdateDownloadCoordinator coordinator(downloads, std::make_unique<tamrix::UpdateServiceSimple>(api, checks));
  tamrix::UpdateProviderImpl provider(coordinator, {});
  int notifications = 0;
  // The progress notifications apart: the transfer's own rate, which the 120 ms rule bounds
  // (about 8.3 a second). A download of a few tenths of a second also carries the five or so of
  // its phases (preparing, the last progress, ready, the install), which the count of all makes
  // look like a rate.
  int progressNotifications = 0;
  qint64 firstProgressNs = -1, lastProgressNs = -1;
  double progressSeconds = 0;
  int progressIntervals = 0;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&provider, &tamrix::UpdateProvider::changed, [&] {
    ++notifications;
    if (provider.phase() != tamrix::UpdateDownloadPhase::downloading) return;
    ++progressNotifications;
    lastProgressNs = clock.nsecsElapsed();
    if (firstProgressNs < 0) firstProgressNs = lastProgressNs;
  });
  double seconds = 0;
  const long before = peakKb();
  for (auto _ : state) {
    // The check (the feed hashes the image for its catalog) is not part of the transfer.
    state.PauseTiming();
    QDir(options.updateDir).removeRecursively();
    tamrix::bench::run([](tamrix::UpdateProviderImpl* p) -> QCoro::Task<bool> {
      co_await p->checkForUpdates();
      co_return true;
    }(&provider));
    notifications = 0;
    progressNotifications = 0;
    firstProgressNs = lastProgressNs = -1;
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    provider.startDownload();
    QEventLoop loop;
    auto done = QObject::connect(&provider, &tamrix::UpdateProvider::changed, [&] {
      if (provider.phase() == tamrix::UpdateDownloadPhase::readyToInstall && !provider.isDownloading()) loop.quit();
    });
    loop.exec();
    QObject::disconnect(done);
    seconds += timer.elapsed() / 1000.0;
    if (progressNotifications > 1) {
      progressSeconds += (lastProgressNs - firstProgressNs) / 1e9;
      progressIntervals += progressNotifications - 1;
    }
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  state.counters["notifications_per_s"] = seconds > 0 ? notifications / (seconds / state.iterations()) : 0;
  gProgressPerS = progressSeconds > 0 ? progressIntervals / progressSeconds : 0;
  state.counters["progress_notifications_per_s"] = gProgressPerS;
  state.counters["peak_growth_mb"] = (peakKb() - before) / 1024.0;
}
BENCHMARK(BM_UpdaterDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareReplyToFile(benchmark::State& state) {
  Fixture& f = Fixture::get();
  QNetworkAccessManager network;
  const QString target = f.dir.filePath("bare.dmg");
  for (auto _ : state) {
    QFile out(target);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(f.url())));
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    out.write(reply->readAll());
    reply->deleteLater();
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_BareReplyToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpdaterSha256(benchmark::State& state) {
  Fixture& f = Fixture::get();
  for (auto _ : state) benchmark::DoNotOptimize(tamrix::UpdateFileHasher::sha256HexNow(f.image));
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_UpdaterSha256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  Fixture& f = Fixture::get();
  for (auto _ : state) {
    QProcess process;
    process.start("sha256sum", {f.image});
    process.waitForFinished(-1);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gProgressPerS > 0)
    std::printf(
        "update progress: %.2f notifications a second while the image streams in, ratio %.2f to the aim of %.0f\n",
        gProgressPerS, gProgressPerS / kProgressAimPerS, kProgressAimPerS);
  return 0;
}
