// The album grouping and the image viewer's paging against their floors. Grouping: 10,000
// messages (runs of photos from two senders among texts, some without a URL) grouped, against one
// loop that reads the same fields of every message (the floor); the grouping should stay within 3×
// of it. Paging: 50 pictures of 12 MP paged through by the viewer's page pictures (each decoded
// on the pool at the view's size), against the same files decoded with `QImageReader::
// setScaledSize` one after another; within 1.2×, and the main loop never stalls over 16 ms.
#include "bench_event_loop.h"
#include "features/media_viewer/controllers/image_viewer_state.h"
#include "features/media_viewer/controllers/media_album_groups.h"
#include "features/media_viewer/screens/viewer_page_images.h"
#include "main_loop_gap.h"
#include "utils/map_readers.h"

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

using namespace tamrix;

namespace {

// The fastest pass of each, so a loaded machine skews the ratios less.
struct Figures {
  double groupsUs = std::numeric_limits<double>::max();
  double groupsFloorUs = std::numeric_limits<double>::max();
  double pagingMs = std::numeric_limits<double>::max();
  double decodeFloorMs = std::numeric_limits<double>::max();
  double worstGapMs = 0;
} gFigures;

double sinceUs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

QList<Message> conversation() {
  QList<Message> list;
  const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC);
  for (int i = 0; i < 10'000; ++i) {
    Message m;
    m.id = i + 1;
    m.senderId = (i / 6) % 2 ? 7 : 9;
    m.timestamp = start.addSecs(i * 20);
    const bool photo = i % 6 < 4;
    m.type = photo ? MessageType::image : MessageType::text;
    if (photo && i % 17 != 0) {
      Json meta{{"file", {{"url", "/api/v1/files/" + std::to_string(i) + "/download"}, {"mime", "image/jpeg"}}}};
      if (i % 9 == 0) meta["encrypted_payload"] = true, meta["nonce"] = "n", meta["mac"] = "m";
      // As the message mapper makes them: the metadata with its reading.
      m.setMetadata(std::make_shared<const Json>(std::move(meta)));
    }
    list << m;
  }
  return list;
}

void BM_ComputeMediaGroups(benchmark::State& state) {
  const QList<Message> messages = conversation();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(MediaAlbumGroups::computeMediaGroups(messages));
    gFigures.groupsUs = std::min(gFigures.groupsUs, sinceUs(start));
  }
}
BENCHMARK(BM_ComputeMediaGroups)->Unit(benchmark::kMicrosecond);

// The floor: every field the grouping reads, read once.
void BM_GroupingFloor(benchmark::State& state) {
  const QList<Message> messages = conversation();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (const Message& m : messages) {
      sum += int(m.type) + m.senderId + m.timestamp.toMSecsSinceEpoch() + m.attachments.size() + m.id;
      if (m.metadata) {
        if (const Json* file = mapread::present(*m.metadata, "file"))
          sum += mapread::textOr(mapread::present(*file, "url")).size();
      }
    }
    benchmark::DoNotOptimize(sum);
    gFigures.groupsFloorUs = std::min(gFigures.groupsFloorUs, sinceUs(start));
  }
}
BENCHMARK(BM_GroupingFloor)->Unit(benchmark::kMicrosecond);

struct Pictures {
  QTemporaryDir dir;
  QStringList files;
  Pictures() {
    QImage image(4000, 3000, QImage::Format_RGB32);
    for (int k = 0; k < 50; ++k) {
      image.fill(QColor::fromHsv(k * 7 % 360, 120, 200));
      QPainter p(&image);
      p.setBrush(Qt::white);
      p.drawEllipse(QRect(500 + k * 20, 500, 2000, 2000));
      p.end();
      const QString path = dir.filePath(QString("p%1.jpg").arg(k));
      QImageWriter writer(path, "jpeg");
      writer.setQuality(85);
      writer.write(image);
      files << path;
    }
  }
};

Pictures& pictures() {
  static Pictures shared;
  return shared;
}

constexpr int kViewSide = 1600;  // a 1600-wide view at ratio 1

void BM_ViewerPaging(benchmark::State& state) {
  bench::app();
  std::vector<MediaGalleryItem> items;
  for (const QString& file : pictures().files) {
    MediaGalleryItem item;
    item.url = file;
    items.push_back(item);
  }
  double worstGap = 0;
  for (auto _ : state) {
    ImageViewerState::Inputs inputs;
    inputs.items = items;
    ImageViewerState viewer(inputs);
    ImageViewerServices services;
    ViewerPageImages pages(viewer, services);
    const auto start = std::chrono::steady_clock::now();
    bench::MainLoopGap gap;
    gap.start();
    for (int k = 0; k < int(items.size()); ++k) {
      viewer.setCurrentIndex(k);
      pages.request(k, kViewSide);
      pages.request(k + 1, kViewSide);
      pages.keepAround(k);
      QEventLoop loop;
      QObject::connect(&pages, &ViewerPageImages::changed, &loop, [&] {
        if (!pages.page(k).image.isNull()) loop.quit();
      });
      if (pages.page(k).image.isNull()) loop.exec();
    }
    gap.stop();
    gFigures.pagingMs = std::min(gFigures.pagingMs, sinceUs(start) / 1000.0);
    worstGap = std::max(worstGap, gap.maxMs());
  }
  state.counters["worst_main_loop_gap_ms"] = worstGap;
  gFigures.worstGapMs = std::max(gFigures.worstGapMs, worstGap);
}
BENCHMARK(BM_ViewerPaging)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScaledDecodeFloor(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const QString& file : pictures().files) {
      QImageReader reader(file);
      reader.setScaledSize(reader.size().scaled(kViewSide, kViewSide, Qt::KeepAspectRatio));
      benchmark::DoNotOptimize(reader.read());
    }
    gFigures.decodeFloorMs = std::min(gFigures.decodeFloorMs, sinceUs(start) / 1000.0);
  }
}
BENCHMARK(BM_ScaledDecodeFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = gFigures;
  if (f.groupsUs < std::numeric_limits<double>::max() && f.groupsFloorUs < std::numeric_limits<double>::max())
    std::printf("media-groups-10000/field-reads-10000 = %.2fx (%.0f us vs %.0f us)\n", f.groupsUs / f.groupsFloorUs,
                f.groupsUs, f.groupsFloorUs);
  if (f.pagingMs < std::numeric_limits<double>::max() && f.decodeFloorMs < std::numeric_limits<double>::max())
    std::printf("viewer-paging-50/scaled-decodes-50 = %.2fx (%.0f ms vs %.0f ms), longest main-loop gap %.1f ms\n",
                f.pagingMs / f.decodeFloorMs, f.pagingMs, f.decodeFloorMs, f.worstGapMs);
  return 0;
}
