/*
 * Checks the reset between tests with an ordered pair. The first test changes each piece of
 * process-wide state and asserts that the change took hold, and the second expects the starting
 * values. No reset is called here: it has to come from the listener, so the pair passes only in a
 * binary that registers it. The function-local statics carry the clock and the file path from one
 * test to the other.
 */
#include "config/api_config.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "platform/app_lifecycle.h"
#include "services/media/file_not_found_cache.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/text_file_preview.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;

// Outlive the tests: the first test hands them to process-wide state and the second reads them.
ManualClock& leftClock() {
  static ManualClock clock;
  return clock;
}
tamrix::testing::TempDir& leftFiles() {
  static tamrix::testing::TempDir dir;
  return dir;
}
QString leftText() { return leftFiles().path() + QStringLiteral("/left.txt"); }

// The two run in this order in one process: what the first leaves behind, the second must not see.
TEST(GlobalStateReset, ATestLeavesEveryProcessWideStateChanged) {
  AppConfig::setServerUrlOverride(QStringLiteral("http://127.0.0.1:8787"));
  ASSERT_TRUE(AppConfig::serverUrlOverride());
  ASSERT_TRUE(ApiConfig::pinnedToBaseUrl());

  QuicRoutingConfig::setQuicLibraryReady(true);
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::api, QuicTransportKind::quic, QStringLiteral("QUIC active"));
  // Without this check the second test's comparison with the initial status could pass although
  // nothing had ever changed.
  ASSERT_NE(QuicRoutingConfig::runtimeStatus(QuicServiceKind::api), QuicRuntimeStatus::initial(QuicServiceKind::api));

  LinkPreviewFetchSettings settings;
  settings.siteAddress = QStringLiteral("https://left.example");
  LinkPreviewService::setFetchSettings(settings);

  QFile file(leftText());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("одна строка\n");
  file.close();
  ASSERT_TRUE(tamrix::testing::runTask(TextFilePreview::loadText(leftText(), {}, 6, 2048, {})));
  // The second test asks with the same path, 6 and 2048, so its empty answer there means the entry
  // is gone, not that other arguments missed it.
  ASSERT_TRUE(TextFilePreview::cachedText(leftText(), 6, 2048));

  // The cache gets the clock before F1 is marked, so the mark is made on the manual clock.
  FileNotFoundCache::instance().setClock(leftClock());
  FileNotFoundCache::instance().markMissing(QStringLiteral("F1"));
  ASSERT_TRUE(FileNotFoundCache::instance().isMissing(QStringLiteral("F1")));

  AppLifecycle::instance().setState(AppLifecycleState::paused);
}

TEST(GlobalStateReset, TheNextTestStartsAsAFreshProcessDoes) {
  EXPECT_EQ(AppConfig::serverUrlOverride(), std::nullopt);
  EXPECT_FALSE(ApiConfig::pinnedToBaseUrl());

  EXPECT_FALSE(QuicRoutingConfig::quicLibraryReady());
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::api), QuicRuntimeStatus::initial(QuicServiceKind::api));

  EXPECT_EQ(LinkPreviewService::fetchSettings().siteAddress, LinkPreviewFetchSettings{}.siteAddress);

  EXPECT_EQ(TextFilePreview::cachedText(leftText(), 6, 2048), std::nullopt);

  EXPECT_FALSE(FileNotFoundCache::instance().isMissing(QStringLiteral("F1")));
  // Marked now, a file stays gone however far the clock the first test gave the cache moves.
  FileNotFoundCache::instance().markMissing(QStringLiteral("F2"));
  // Twice the missing period is enough to outlast a mark on this clock, so F2 would look expired
  // if the cache still read it.
  leftClock().advance(std::chrono::milliseconds(2 * FileNotFoundCache::kMissingForMs));
  EXPECT_TRUE(FileNotFoundCache::instance().isMissing(QStringLiteral("F2")));

  EXPECT_EQ(AppLifecycle::instance().state(), AppLifecycleState::resumed);
}

}  // namespace
