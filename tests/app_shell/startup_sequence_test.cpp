/*
 * Runs the whole start-up sequence against services rooted in a temporary directory, replacing
 * just the steps a test needs to control. The captured log gives the order of the steps, and the
 * services and process-wide singletons show what they left behind. A failing QUIC library must not
 * stop the sequence, while a box store that cannot open must end it. Some of the state is static
 * and outlives a test, so the tests have to allow for what ran before them.
 */
#include "app_shell/startup_sequence.h"

#include "app_shell/process_services.h"
#include "app_shell/ui_error_handler.h"
#include "config/quic_routing_config.h"
#include "core/errors/app_exception.h"
#include "logging/perf_trace.h"
#include "platform/box_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_cache.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/storage/local_cache_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tamrix::ProcessServices;
using tamrix::StartupSequence;
using tamrix::testing::runTask;
using tamrix::testing::StderrCapture;

std::unique_ptr<ProcessServices> makeServices(const QString& root) {
  ProcessServices::Options options;
  options.appSupportRoot = root;
  // Secrets stay in memory, so a run does not touch the user's keyring.
  options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
  options.installRemoteLoggerContext = false;
  // Options owns the secure store through a unique_ptr, so it can only be moved.
  return std::make_unique<ProcessServices>(std::move(options));
}

// The shared optional tells three outcomes apart: empty means the availability hook was not
// called, otherwise it holds the value reported.
StartupSequence::Steps failingQuic(std::shared_ptr<std::optional<bool>> availability) {
  StartupSequence::Steps steps;
  steps.quicLibrary = []() -> QCoro::Task<void> {
    // The unreachable co_return after the throw makes this a coroutine, so the exception is
    // carried by the task and appears when it is awaited. Without it the call itself would throw.
    throw tamrix::AppException(QStringLiteral("libngtcp2 symbols missing"));
    co_return;
  };
  steps.quicAvailability = [availability](bool available) { *availability = available; };
  steps.appConfig = []() -> QCoro::Task<void> { co_return; };
  steps.installErrorHandler = [] { tamrix::UiErrorHandler::install(tamrix::UiErrorHandler()); };
  return steps;
}

TEST(StartupSequence, RunsItsStepsInOrderAndGoesOnWithoutQuic) {
  tamrix::testing::TempDir root;
  auto services = makeServices(root.path());
  auto availability = std::make_shared<std::optional<bool>>();
  StartupSequence sequence(*services, R"({"route":"/chat/5?title=A&type=direct"})", failingQuic(availability));

  tamrix::testing::LogCapture log;
  StderrCapture err(root.path() + "/stderr.txt");
  const tamrix::StartupRoute route = runTask(sequence.run());
  // Standard error is restored before the first check, so that failure messages are not written to
  // the capture file.
  const QString stderrText = err.restore();

  EXPECT_EQ(log.infosStartingWith("🚀 STARTUP: "),
            QStringList({"🚀 STARTUP: image_cache", "🚀 STARTUP: ttff", "🚀 STARTUP: quic_init",
                         "🚀 STARTUP: app_config_init", "🚀 STARTUP: hive_init", "🚀 STARTUP: keychain_acl_migration",
                         "🚀 STARTUP: local_cache_init", "🚀 STARTUP: avatar_cache_init", "🚀 STARTUP: error_handler", "🚀 STARTUP: window_arguments"}));
  EXPECT_EQ(route.initialRoute, "/splash?target=%2Fchat%2F5%3Ftitle%3DA%26type%3Ddirect");
  EXPECT_FALSE(route.isMainWindow);

  // QUIC: reported on the console and standard error, the flag false, start-up went on.
  EXPECT_FALSE(sequence.quicAvailable());
  // Ends the test if the hook was not called, because the next line dereferences the optional.
  ASSERT_TRUE(availability->has_value());
  EXPECT_FALSE(**availability);
  EXPECT_EQ(log.warningsWith("macos").filter("libngtcp2 symbols missing").size(), 1);
  const QStringList lines = stderrText.split('\n');
  const auto marker = std::find_if(lines.begin(), lines.end(),
                                   [](const QString& line) { return line.startsWith("[QUIC_NATIVE_INIT_FAILURE] "); });
  // Both iterator checks are ASSERTs because the lines after them dereference the iterator.
  // Splitting text that ends in a newline leaves an empty last element, so finding a line after
  // the marker is not enough; it must also have content.
  ASSERT_NE(marker, lines.end()) << stderrText.toStdString();
  EXPECT_EQ(*marker,
            "[QUIC_NATIVE_INIT_FAILURE] QUIC native library initialisation failed on macos: libngtcp2 symbols missing");
  ASSERT_NE(marker + 1, lines.end());
  EXPECT_FALSE((marker + 1)->isEmpty());  // the stack line

  // The stored initialiser is the one a later lazy retry runs (and it still fails).
  EXPECT_FALSE(runTask(tamrix::QuicRoutingConfig::ensureQuicLibraryInitialized()));

  // The box store and what lives in it are ready; limits and error handler are in place.
  ASSERT_NE(services->boxStore(), nullptr);
  EXPECT_EQ(services->boxStore()->directory(), root.path() + "/tamrix_data/hive");
  EXPECT_EQ(tamrix::LocalCacheService::instance(), services->localCache());
  EXPECT_EQ(tamrix::InAppNotificationService::instance(), services->inAppNotifications());
  // The avatar cache stands in the global folder until a slot is active.
  EXPECT_EQ(services->avatarCache().cacheDir(), root.path() + "/tamrix_data/cache/avatar_cache/global");
  EXPECT_EQ(tamrix::ImageCache::instance().maximumSize(), 500);
  // 150 × 1024 × 1024 bytes.
  EXPECT_EQ(tamrix::ImageCache::instance().maximumSizeBytes(), 157'286'400);
  EXPECT_TRUE(tamrix::UiErrorHandler::isInstalled());

  // The timed steps, each a span of its own, in the same order.
  QStringList ended;
  // The records are process-wide and may hold the same step more than once, for example from
  // another test. Keeping the first end of a name leaves a list that can be compared with the
  // expected order.
  for (const auto& record : tamrix::PerfTrace::recentRecords()) {
    if (record.type == "end") ended.push_back(record.name);
  }
  const QStringList timed = {"app_config_init", "hive_init", "keychain_acl_migration", "local_cache_init",
                             "avatar_cache_init"};
  QStringList seen;
  for (const QString& name : ended) {
    if (timed.contains(name) && !seen.contains(name)) seen.push_back(name);
  }
  EXPECT_EQ(seen, timed);
}

TEST(StartupSequence, QuicLibraryOfTheProgramIsReadyForItsTransports) {
  tamrix::testing::TempDir root;
  auto services = makeServices(root.path());
  // The initialiser is kept in static state, so a failing one stored by another test would
  // otherwise still be in place here.
  tamrix::QuicRoutingConfig::resetForTests();
  tamrix::StartupSequence::Steps steps;
  // Only the configuration step is replaced; with the QUIC step left unset, the program's own
  // library initialisation runs.
  steps.appConfig = []() -> QCoro::Task<void> { co_return; };
  StartupSequence sequence(*services, "", steps);
  const tamrix::StartupRoute route = runTask(sequence.run());
  EXPECT_EQ(route, (tamrix::StartupRoute{"/splash", true}));
  EXPECT_TRUE(sequence.quicAvailable());
  EXPECT_TRUE(tamrix::QuicRoutingConfig::quicLibraryReady());
  EXPECT_TRUE(runTask(tamrix::QuicRoutingConfig::ensureQuicLibraryInitialized()));
}

TEST(StartupSequence, BoxStoreThatCannotOpenEndsTheSequenceBeforeTheRoot) {
  tamrix::testing::TempDir root;
  auto services = makeServices(root.path());
  // A file where the store's directory should be.
  QFile blocker(root.path() + "/tamrix_data/hive");
  // QFile creates no directories, so this works only once tamrix_data exists; the services
  // therefore have to be made first.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto availability = std::make_shared<std::optional<bool>>();
  // QUIC fails here as well, but that is not fatal, so the exception expected below comes from the
  // store.
  StartupSequence sequence(*services, "", failingQuic(availability));

  tamrix::testing::LogCapture log;
  EXPECT_THROW(runTask(sequence.run()), tamrix::AppException);
  const QStringList steps = log.infosStartingWith("🚀 STARTUP: ");
  ASSERT_FALSE(steps.isEmpty());
  // A step's name is logged before its work is done, so the failing step is the last one listed
  // and the migration and cache steps after it were not reached.
  EXPECT_EQ(steps.last(), "🚀 STARTUP: hive_init");
  EXPECT_EQ(services->boxStore(), nullptr);
  EXPECT_EQ(services->localCache(), nullptr);
}

}  // namespace
