// One frame of 60 cached avatars of 50 px (a screenful of chat rows or contacts) against its
// floor: the same 60 pictures pre-scaled and drawn into the same circles. The pictures are in the
// avatar cache's memory and decoded in the image cache before the first frame, so a frame only
// paints; the target is within 1.2× of the floor with no decode while painting (the image cache
// gains nothing across the frames). Ratio and decode count are printed at the end. Run by hand:
//   build/bench/cached_avatar_frame_bench
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_cache.h"
#include "support/fake_service.h"
#include "widgets/avatars/cached_avatar.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace tamrix;

namespace {

constexpr int kCount = 60;
constexpr int kSize = 50;

QApplication& app() {
  static int argc = 1;
  static char name[] = "cached_avatar_frame_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto created = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();
    return created;
  }();
  return *instance;
}

QByteArray png(int n) {
  QImage image(96, 96, QImage::Format_ARGB32);
  image.fill(QColor::fromHsv((n * 37) % 360, 160, 220));
  QPainter p(&image);
  p.fillRect(20, 20, 40, 30, Qt::white);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool waitFor(const std::function<bool()>& done) {
  QDeadlineTimer deadline(10000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The 60 avatar views in a grid, their pictures loaded over the loopback service and decoded.
struct Scene {
  QTemporaryDir dir;
  testing::FakeService service;
  AvatarCacheService cache{dir.path(), Clock::system()};
  GlassThemeHost host{GlassStyle::darkStyle()};
  std::vector<CachedAvatar*> views;
  std::vector<QImage> prescaled;
  QImage frame{QSize(10 * 60, 6 * 60), QImage::Format_ARGB32_Premultiplied};

  Scene() {
    app();
    service.on("GET", "/avatars/*", [](const testing::RecordedRequest& r) {
      return testing::FakeResponse::text(png(r.path.section('/', -1).section('.', 0, 0).toInt()), 200, "image/png");
    });
    service.start();
    host.resize(frame.size());
    auto* grid = new QGridLayout(&host);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(10);
    for (int i = 0; i < kCount; ++i) {
      CachedAvatarParams params;
      params.avatarUrl = service.baseUrl() + QString("/avatars/%1.png").arg(i);
      params.name = QString("Avatar %1").arg(i);
      params.size = kSize;
      auto* view = new CachedAvatar(params, cache, &host);
      grid->addWidget(view, i / 10, i % 10);
      views.push_back(view);
      QImage decoded;
      decoded.loadFromData(png(i));
      prescaled.push_back(decoded.scaled(kSize, kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    host.show();
    ready = waitFor([this] {
      for (auto* v : views)
        if (!v->showsPicture()) return false;
      return true;
    });
  }
  bool ready = false;
};

double gWidgetsUs = 0, gFloorUs = 0, gWidgetsCpuUs = 0, gFloorCpuUs = 0;
int gDecodesDuringFrames = -1;

Scene& sharedScene() {
  static Scene scene;
  return scene;
}

void BM_SixtyCachedAvatars(benchmark::State& state) {
  Scene& scene = sharedScene();
  if (!scene.ready) {
    state.SkipWithError("the pictures did not load");
    return;
  }
  const int before = ImageCache::instance().currentSize();
  for (auto _ : state) {
    scene.frame.fill(Qt::transparent);
    scene.host.render(&scene.frame);
    benchmark::DoNotOptimize(scene.frame.constBits());
  }
  gDecodesDuringFrames = ImageCache::instance().currentSize() - before;
}
BENCHMARK(BM_SixtyCachedAvatars)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_SixtyPrescaledImages(benchmark::State& state) {
  Scene* scene = &sharedScene();
  const QPalette palette = scene->host.palette();
  for (auto _ : state) {
    scene->frame.fill(Qt::transparent);
    QPainter p(&scene->frame);
    p.fillRect(scene->frame.rect(), palette.color(QPalette::Window));
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kCount; ++i) {
      const QRectF box(5 + (i % 10) * 60, 5 + (i / 10) * 60, kSize, kSize);
      QPainterPath circle;
      circle.addEllipse(box);
      p.save();
      p.setClipPath(circle);
      p.fillPath(circle, palette.color(QPalette::Button));
      p.drawImage(box, scene->prescaled[static_cast<size_t>(i)]);
      p.restore();
    }
    p.end();
    benchmark::DoNotOptimize(scene->frame.constBits());
  }
}
BENCHMARK(BM_SixtyPrescaledImages)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Reads the two timings back from the reporter and prints the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const double us = run.GetAdjustedRealTime();
      const double cpu = run.GetAdjustedCPUTime();
      if (run.benchmark_name().find("SixtyCachedAvatars") != std::string::npos) {
        gWidgetsUs = us;
        gWidgetsCpuUs = cpu;
      }
      if (run.benchmark_name().find("SixtyPrescaledImages") != std::string::npos) {
        gFloorUs = us;
        gFloorCpuUs = cpu;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // CPU time as well: on a shared machine the wall time also counts the waits for a core.
    std::printf(
        "60 cached avatars: %.1f us a frame (%.1f us CPU), pre-scaled floor: %.1f us (%.1f us CPU), "
        "ratio %.2f (CPU %.2f; target <= 1.2); decodes while painting: %d (target 0)\n",
        gWidgetsUs, gWidgetsCpuUs, gFloorUs, gFloorCpuUs, gFloorUs > 0 ? gWidgetsUs / gFloorUs : 0.0,
        gFloorCpuUs > 0 ? gWidgetsCpuUs / gFloorCpuUs : 0.0, gDecodesDuringFrames);
  }
};

}  // namespace

int main(int argc, char** argv) {
  app();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
