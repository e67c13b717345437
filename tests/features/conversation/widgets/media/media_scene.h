#pragma once
// The real media cache of one signed-in account over the loopback service, for the views that
// draw chat media: the fixture videos and PDFs are made in the tests and served by `own`.
#include "config/api_config.h"
#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/media/file_not_found_cache.h"
#include "services/media/media_cache_service.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tamrix::testing {

struct MediaScene {
  TempDir dir;
  QString app = dir.file("app");
  ManualClock clock;
  FakeService own;
  std::shared_ptr<platform::BoxStore> store;
  std::shared_ptr<platform::Preferences> prefs;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  platform::HostChannel host;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<VideoPlaybackPositionStore> positions;

  // `initialise` false leaves the media cache as it is before the first frame: it finds nothing.
  explicit MediaScene(bool initialise = true) {
    ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    ApiConfig::configure(hosts);
    EXPECT_TRUE(own.start());
    store = platform::BoxStore::open(dir.file("hive"));
    prefs = platform::Preferences::open(dir.file("prefs"));
    activeSlot = std::make_unique<ActiveSlot>(*prefs, storage, host);
    media = std::make_unique<MediaCacheService>(app, store.get(), clock);
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(own.baseUrl());
    runTask(activeSlot->setActive(QString("AB12CD")));
    if (initialise) runTask(media->initialize([] { return std::optional<QString>("T0K"); }));
    positions = std::make_unique<VideoPlaybackPositionStore>(prefs.get(), clock);
  }
  ~MediaScene() {
    media.reset();
    ApiConfig::configure(ServerHostSettings{});
  }
  QByteArray read(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Serves the file's bytes at `path` and counts the requests.
  void serve(const QString& path, const QByteArray& bytes, const QByteArray& type = "video/mp4") {
    own.on("GET", path, [bytes, type](const RecordedRequest&) { return FakeResponse::text(bytes, 200, type); });
  }
};

}  // namespace tamrix::testing
